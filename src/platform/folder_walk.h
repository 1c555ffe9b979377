#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace zumbrela {

enum class WalkStep { kGoOn, kStop };

// The regular files under folders, depth first, each folder's entries in the order of the bytes
// of their names and each subfolder walked where it stands among them: the order a sorted
// listing shows, the same on every run. Links are followed; a folder reached again (a link back
// up the tree, a folder given twice, a bind mount) is walked only the first time, known by its
// device and file number rather than by its path, so no loop runs for ever. FIFOs, devices,
// sockets and broken links are left out: nothing in them is a picture, and opening a FIFO
// would wait for a writer. Each folder is read relative to its parent's open handle, so the
// depth of a tree is not limited by the longest path the system takes.
//
// The walk is streamed: `file` is called for each file as it is found, `unreadable` for each
// folder that cannot be listed, with the system's message; either may return kStop, and
// RequestStop (from any thread) stops the walk before its next entry. One walk object is used by
// one thread at a time, and it remembers the folders it walked across calls, so a run that
// walks several folders lists each file once.
class FolderWalk {
public:
    using FileFound = std::function<WalkStep(const std::string& path, std::string_view name)>;
    using FolderUnreadable =
        std::function<WalkStep(const std::string& path, const std::string& message)>;

    FolderWalk(FileFound file, FolderUnreadable unreadable)
        : file_(std::move(file)), unreadable_(std::move(unreadable)) {}

    // Walks `folder` (UTF-8; on POSIX any bytes). The paths handed to `file` are `folder`
    // joined with the names below it by the system's separator. Returns kStop when a callback
    // or RequestStop stopped it, else kGoOn.
    WalkStep Walk(const std::string& folder);

    void RequestStop() noexcept { stop_.store(true, std::memory_order_relaxed); }

private:
    bool Stopped() const noexcept { return stop_.load(std::memory_order_relaxed); }

    FileFound file_;
    FolderUnreadable unreadable_;
    std::atomic<bool> stop_{false};
    // Device (volume) and file number of each folder walked.
    std::set<std::pair<std::uint64_t, std::uint64_t>> walked_;
};

}  // namespace zumbrela
