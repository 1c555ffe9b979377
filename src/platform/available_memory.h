#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace zumbrela {

// The bytes this process can still take before the system must refuse it or kill it: the
// memory the machine has available (on Linux MemAvailable, which counts the file cache that
// can be dropped), and no more than the limits on the process itself leave, those of every
// control group it runs in (memory.max on cgroup v2, memory.limit_in_bytes on v1, less what
// the group holds that cannot be dropped) and on Windows its job object's. Read afresh at
// every call; nullopt where the system tells nothing.
std::optional<std::size_t> AvailableMemory() noexcept;

namespace detail {
// The same, with `root` before every path read (for tests).
std::optional<std::size_t> AvailableMemoryUnder(const std::string& root);
}  // namespace detail

}  // namespace zumbrela
