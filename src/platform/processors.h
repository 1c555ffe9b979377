#pragma once

namespace zumbrela {

// How many processors this process may run its threads on: on Linux those of its affinity
// mask, which taskset, a container's CPU set or a batch system's allotment narrows, where
// std::thread::hardware_concurrency counts every processor the machine has; at least 1.
unsigned UsableProcessors() noexcept;

}  // namespace zumbrela
