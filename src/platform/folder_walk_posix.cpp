#include "platform/folder_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

namespace zumbrela {
namespace {

// A tree may be deeper than the descriptors a process may hold open: beyond this many open
// folders the shallowest ones are closed, and opened again from their parents if the walk comes
// back to them with subfolders still to go.
constexpr std::size_t kMaxOpenFolders = 64;

// O_NONBLOCK: should a name turn into a FIFO between the look and the open, the open fails at
// once instead of waiting for a writer.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK;

std::string MessageOf(int error) { return std::generic_category().message(error); }

struct Entry {
    std::string name;
    unsigned char type;  // d_type: DT_UNKNOWN where the file system does not say
};

struct Folder {
    DIR* dir = nullptr;  // closed (nullptr) when the walk went too deep to keep it open
    dev_t device = 0;
    ino_t inode = 0;
    std::string name;         // below its parent; for the first folder, the path as given
    std::size_t path_length;  // of the walk's path up to this folder
    std::vector<Entry> entries;
    std::size_t next = 0;
};

// The entries of `dir`, in the order of the bytes of their names; false with errno set when
// the folder cannot be read to its end.
bool ReadEntries(DIR* dir, std::vector<Entry>& entries) {
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) break;
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        entries.push_back({std::string(name), entry->d_type});
    }
    if (errno != 0) return false;
    std::ranges::sort(entries, {}, &Entry::name);
    return true;
}

class Walker {
public:
    Walker(std::string path, std::set<std::pair<std::uint64_t, std::uint64_t>>& walked,
           const FolderWalk::FileFound& file, const FolderWalk::FolderUnreadable& unreadable,
           const std::atomic<bool>& stop)
        : path_(std::move(path)),
          walked_(walked),
          file_(file),
          unreadable_(unreadable),
          stop_(stop) {}

    ~Walker() {
        for (Folder& folder : folders_)
            if (folder.dir) ::closedir(folder.dir);
    }

    Walker(const Walker&) = delete;
    Walker& operator=(const Walker&) = delete;

    WalkStep Run() {
        const std::string root = path_;
        const int fd = ::open(root.c_str(), kFolderFlags);
        if (fd < 0) return unreadable_(path_, MessageOf(errno));
        if (Enter(fd, root) == WalkStep::kStop) return WalkStep::kStop;
        while (!folders_.empty()) {
            if (halted_ || stop_.load(std::memory_order_relaxed)) return WalkStep::kStop;
            Folder& folder = folders_.back();
            path_.resize(folder.path_length);
            if (folder.next == folder.entries.size()) {
                Leave();
                continue;
            }
            // Moved out: entering a subfolder may move the folders' storage.
            const Entry entry = std::move(folder.entries[folder.next++]);
            if (!path_.empty() && path_.back() != '/') path_ += '/';
            path_ += entry.name;
            if (Visit(entry) == WalkStep::kStop || halted_) return WalkStep::kStop;
        }
        return WalkStep::kGoOn;
    }

private:
    // The entry named at the end of path_, in the innermost folder.
    WalkStep Visit(const Entry& entry) {
        unsigned char type = entry.type;
        if (type == DT_LNK || type == DT_UNKNOWN) {
            const int parent = DescriptorOf(folders_.size() - 1);
            if (parent < 0) return WalkStep::kGoOn;
            struct stat status;
            // A broken link, or a name gone since the listing: nothing to take.
            if (::fstatat(parent, entry.name.c_str(), &status, 0) != 0) return WalkStep::kGoOn;
            type = S_ISDIR(status.st_mode) ? DT_DIR : S_ISREG(status.st_mode) ? DT_REG : DT_FIFO;
        }
        if (type == DT_REG) return file_(path_, entry.name);
        if (type != DT_DIR) return WalkStep::kGoOn;

        const int parent = DescriptorOf(folders_.size() - 1);
        if (parent < 0) return WalkStep::kGoOn;
        const int fd = ::openat(parent, entry.name.c_str(), kFolderFlags);
        if (fd < 0) {
            // Gone, or no longer a folder, since the listing: as if it had never been there.
            if (errno == ENOENT || errno == ENOTDIR) return WalkStep::kGoOn;
            return unreadable_(path_, MessageOf(errno));
        }
        return Enter(fd, entry.name);
    }

    // Takes the open folder `fd` (named `name` below the innermost folder) as the new innermost
    // one, unless it was walked before.
    WalkStep Enter(int fd, const std::string& name) {
        struct stat status;
        if (::fstat(fd, &status) != 0) {
            const int error = errno;
            ::close(fd);
            return unreadable_(path_, MessageOf(error));
        }
        if (!walked_.insert({status.st_dev, status.st_ino}).second) {
            ::close(fd);
            return WalkStep::kGoOn;
        }
        DIR* dir = ::fdopendir(fd);
        if (!dir) {
            const int error = errno;
            ::close(fd);
            return unreadable_(path_, MessageOf(error));
        }
        Folder folder;
        folder.dir = dir;
        folder.device = status.st_dev;
        folder.inode = status.st_ino;
        folder.name = name;
        folder.path_length = path_.size();
        if (!ReadEntries(dir, folder.entries)) {
            const int error = errno;
            ::closedir(dir);
            return unreadable_(path_, MessageOf(error));
        }
        folders_.push_back(std::move(folder));
        if (++open_ > kMaxOpenFolders) {
            for (Folder& shallow : folders_)
                if (shallow.dir) {
                    ::closedir(shallow.dir);
                    shallow.dir = nullptr;
                    --open_;
                    break;
                }
        }
        return WalkStep::kGoOn;
    }

    void Leave() {
        Folder& folder = folders_.back();
        if (folder.dir) {
            // Coming back to a folder that was closed for depth, with entries still to go: its
            // ".." is one open away, where going down again from the nearest open folder above
            // would cost one open per level. Through a link, ".." is another folder, and
            // DescriptorOf goes down instead.
            if (folders_.size() > 1) {
                Folder& parent = folders_[folders_.size() - 2];
                if (!parent.dir && parent.next < parent.entries.size()) {
                    const int fd = ::openat(::dirfd(folder.dir), "..", kFolderFlags);
                    if (fd >= 0 && Same(fd, parent) && (parent.dir = ::fdopendir(fd)))
                        ++open_;
                    else if (fd >= 0)
                        ::close(fd);
                }
            }
            ::closedir(folder.dir);
            --open_;
        }
        folders_.pop_back();
    }

    // The open descriptor of folders_[index], opened again from the nearest open folder above
    // it if the walk had closed it; -1 (with the folder's remaining entries dropped, and said)
    // when it can no longer be reached as the same folder.
    int DescriptorOf(std::size_t index) {
        if (folders_[index].dir) return ::dirfd(folders_[index].dir);
        std::size_t at = index;
        while (at > 0 && !folders_[at].dir) --at;
        int fd = -1;
        bool owned = false;  // whether fd is ours to close, not an open folder's own
        if (folders_[at].dir) {
            fd = ::dirfd(folders_[at].dir);
        } else {
            // Even the first folder was closed: open it again by the path it was given by.
            fd = ::open(folders_[0].name.c_str(), kFolderFlags);
            owned = true;
            if (fd >= 0 && !Same(fd, folders_[0])) {
                ::close(fd);
                fd = -1;
            }
        }
        while (fd >= 0 && at < index) {
            ++at;
            const int inner = ::openat(fd, folders_[at].name.c_str(), kFolderFlags);
            if (owned) ::close(fd);
            fd = inner;
            owned = true;
            if (fd >= 0 && !Same(fd, folders_[at])) {
                ::close(fd);
                fd = -1;
            }
        }
        if (fd >= 0) folders_[index].dir = ::fdopendir(fd);
        if (!folders_[index].dir) {
            if (fd >= 0) ::close(fd);
            Folder& lost = folders_[index];
            lost.next = lost.entries.size();
            if (unreadable_(path_.substr(0, lost.path_length),
                            "moved or replaced while it was walked") == WalkStep::kStop)
                halted_ = true;
            return -1;
        }
        ++open_;
        return ::dirfd(folders_[index].dir);
    }

    static bool Same(int fd, const Folder& folder) {
        struct stat status;
        return ::fstat(fd, &status) == 0 && status.st_dev == folder.device &&
               status.st_ino == folder.inode;
    }

    std::string path_;
    std::set<std::pair<std::uint64_t, std::uint64_t>>& walked_;
    const FolderWalk::FileFound& file_;
    const FolderWalk::FolderUnreadable& unreadable_;
    const std::atomic<bool>& stop_;
    std::vector<Folder> folders_;
    std::size_t open_ = 0;
    bool halted_ = false;  // a callback asked to stop where no step could return it
};

}  // namespace

WalkStep FolderWalk::Walk(const std::string& folder) {
    if (Stopped()) return WalkStep::kStop;
    Walker walker(folder, walked_, file_, unreadable_, stop_);
    return walker.Run();
}

}  // namespace zumbrela
