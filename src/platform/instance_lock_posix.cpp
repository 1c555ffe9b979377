#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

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

InstanceLock::InstanceLock(const std::string& name) { Take(UserLockFolder(), name); }

InstanceLock::InstanceLock(const std::string& folder, const std::string& name) {
    Take(folder, name);
}

InstanceLock::~InstanceLock() { Release(); }

void InstanceLock::Take(const std::string& folder, const std::string& name) {
    if (folder.empty()) return;
    const std::string path = folder + "/" + name;
    // The file is never removed: removing a lock file lets two copies lock two different
    // files of the same name. O_CLOEXEC keeps an updater we start from inheriting the lock.
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) return;
    int result;
    do {
        result = ::flock(fd_, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result == 0) {
        state_ = InstanceState::kOwned;
        return;
    }
    if (errno == EWOULDBLOCK) state_ = InstanceState::kHeldByAnother;
    ::close(fd_);
    fd_ = -1;
}

void InstanceLock::Release() {
    if (fd_ < 0) return;
    // Unlock before closing: a descriptor that was shared through fork would keep it otherwise.
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
}

}  // namespace zumbrela
