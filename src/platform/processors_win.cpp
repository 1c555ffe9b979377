#include "platform/processors.h"

#include <thread>

namespace zumbrela {

// A process's affinity mask covers one processor group only, so on a machine of several
// groups it would undercount: every processor is counted, as before.
unsigned UsableProcessors() noexcept {
    const unsigned found = std::thread::hardware_concurrency();
    return found ? found : 1;
}

}  // namespace zumbrela
