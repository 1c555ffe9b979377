#include "platform/processors.h"

#include <sched.h>

#include <thread>

namespace zumbrela {

unsigned UsableProcessors() noexcept {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    // A mask too small for a machine of more than CPU_SETSIZE processors fails: count them all.
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        const int count = CPU_COUNT(&allowed);
        if (count > 0) return static_cast<unsigned>(count);
    }
    const unsigned found = std::thread::hardware_concurrency();
    return found ? found : 1;
}

}  // namespace zumbrela
