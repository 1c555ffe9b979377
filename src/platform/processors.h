#pragma once

#include <string>

namespace zumbrela {

// The most workers a pass starts, asked for or by default: more only cost memory, since each
// holds a whole picture.
constexpr unsigned kMaxWorkers = 64;

// How many processors this process may keep busy: on Linux those of its affinity mask, which
// taskset, a container's CPU set or a batch system's allotment narrows, where
// std::thread::hardware_concurrency counts every processor the machine has, and no more than
// the processor time its control groups allot (cpu.max on cgroup v2, cpu.cfs_quota_us over
// cpu.cfs_period_us on v1; on Windows a hard cap on its job object's processor time), a
// part of a processor counting as a whole one; at least 1.
unsigned UsableProcessors() noexcept;

namespace detail {
// `processors` narrowed by the quotas found with `root` before every path read (for tests).
unsigned UnderQuota(unsigned processors, const std::string& root);
}  // namespace detail

}  // namespace zumbrela
