#include "platform/thread_name.h"

namespace zumbrela {

// Windows keeps a thread's description apart from anything a look from outside here reads.
void NameThisThread(const char*) noexcept {}

}  // namespace zumbrela
