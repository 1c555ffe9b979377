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
// The same, with `root` before every path read (for tests). Each system has its own.
std::optional<std::size_t> AvailableMemoryUnder(const std::string& root);

// The smaller of two readings, either of which may be missing.
std::optional<unsigned long long> Least(std::optional<unsigned long long> a,
                                        std::optional<unsigned long long> b) noexcept;
// A reading as a size, the largest one a size can hold where it holds more.
std::optional<std::size_t> AsSize(std::optional<unsigned long long> room) noexcept;
}  // namespace detail

}  // namespace zumbrela
