#include "platform/thread_name.h"

#include <pthread.h>

namespace zumbrela {

void NameThisThread(const char* name) noexcept { pthread_setname_np(pthread_self(), name); }

}  // namespace zumbrela
