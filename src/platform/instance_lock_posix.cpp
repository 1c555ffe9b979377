#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/user_folders_posix.h"

namespace zumbrela {
namespace {

bool IsPrivateFolderOfOurs(const struct stat& info) {
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

}  // namespace

std::string PrivateFolder(const std::string& parent) {
    const std::string folder = parent + "/zumbrela-" + std::to_string(::geteuid());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
    struct stat info {};
    // lstat: a link planted under the name must not lead us into someone else's folder.
    if (::lstat(folder.c_str(), &info) != 0 || !IsPrivateFolderOfOurs(info)) return {};
    return folder;
}

std::string UserLockFolder() {
    // The session manager makes this folder for the user alone; we only make sure of it.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
        struct stat info {};
        if (::stat(runtime, &info) == 0 && IsPrivateFolderOfOurs(info)) return runtime;
    }
    return PrivateFolder("/tmp");
}

// An exclusive flock on a file in the user's private folder.
struct InstanceLock::Mechanism {
    InstanceState state = InstanceState::kUnguarded;
    int fd = -1;

    void Take(const std::string& folder, const std::string& name) {
        if (folder.empty()) return;
        const std::string path = folder + "/" + name;
        // The file is never removed: removing a lock file lets two copies lock two different
        // files of the same name. O_CLOEXEC keeps an updater we start from inheriting the lock.
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return;
        int result;
        do {
            result = ::flock(fd, LOCK_EX | LOCK_NB);
        } while (result != 0 && errno == EINTR);
        if (result == 0) {
            state = InstanceState::kOwned;
            return;
        }
        if (errno == EWOULDBLOCK) state = InstanceState::kHeldByAnother;
        ::close(fd);
        fd = -1;
    }

    void Release() {
        if (fd < 0) return;
        // Unlock before closing: a descriptor shared through fork would keep it otherwise.
        ::flock(fd, LOCK_UN);
        ::close(fd);
        fd = -1;
    }
};

InstanceLock::InstanceLock(const std::string& name) : InstanceLock(UserLockFolder(), name) {}

InstanceLock::InstanceLock(const std::string& folder, const std::string& name)
    : d_(std::make_unique<Mechanism>()) {
    d_->Take(folder, name);
}

InstanceLock::~InstanceLock() { d_->Release(); }

InstanceState InstanceLock::state() const noexcept { return d_->state; }

void InstanceLock::Release() { d_->Release(); }

}  // namespace zumbrela
