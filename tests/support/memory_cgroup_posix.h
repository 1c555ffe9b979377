#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "support/run_process.h"

namespace zumbrela::test {

// A control group of its own under the one this process runs in, its memory capped, for
// running a program the way a batch system or a container with less memory than the
// machine runs it. cgroup v1 (memory.limit_in_bytes, and swap capped with it where the
// kernel accounts swap) or v2 (memory.max, memory.swap.max). Removed when it ends.
class MemoryCappedGroup {
public:
    explicit MemoryCappedGroup(std::size_t limit);
    ~MemoryCappedGroup();
    MemoryCappedGroup(const MemoryCappedGroup&) = delete;
    MemoryCappedGroup& operator=(const MemoryCappedGroup&) = delete;

    // Empty when no group could be made; `reason()` then says why.
    const std::string& folder() const { return folder_; }
    const std::string& reason() const { return reason_; }

    struct Run {
        ProcessResult result;
        int signal = 0;  // the signal that ended it, 0 when it exited
    };
    // Runs `program` with `args` inside the group (as uid and gid `uid` unless it is -1),
    // waits for it and collects what it printed.
    Run Start(const std::string& program, const std::vector<std::string>& args, int uid = -1) const;

    // The most the group has held since it was made (v1), or nothing known (0).
    std::size_t Peak() const;

private:
    std::string folder_;
    std::string reason_;
    bool v2_ = false;
};

}  // namespace zumbrela::test
