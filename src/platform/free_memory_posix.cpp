#include "platform/free_memory.h"

#include <cstdlib>  // defines __GLIBC__ where the C library is glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace zumbrela {

void GiveBackFreeMemory() noexcept {
#if defined(__GLIBC__)
    // Every arena, the threads' ones included; free pages inside them go too, not only the top.
    malloc_trim(0);
#endif
}

}  // namespace zumbrela
