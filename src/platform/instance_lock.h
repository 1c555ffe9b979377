#pragma once

#include <string>

namespace zumbrela {

enum class InstanceState {
    kOwned,          // this copy holds the lock
    kHeldByAnother,  // a running copy holds it
    kUnguarded,      // no lock could be made; this copy runs without the protection
};

// One running copy per user: a named lock taken at once, without waiting. Windows: the
// mutex of that name in the logon's namespace. POSIX: an exclusive flock on a file of that
// name in the user's runtime folder. Either way the system drops the lock when its process
// ends, however it ends, so a crashed copy never blocks the next one; and the lock is not
// handed down to programs this one starts.
class InstanceLock {
public:
    // Takes the lock `name` in the user's own place (see UserLockFolder on POSIX).
    explicit InstanceLock(const std::string& name);
    // POSIX: takes the lock `name` in `folder`. Windows has no folders for mutexes and uses
    // the name alone.
    InstanceLock(const std::string& folder, const std::string& name);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    InstanceState state() const { return state_; }
    // Lets the next copy start; the state stays what it was. Safe to call again.
    void Release();

private:
    void Take(const std::string& folder, const std::string& name);

    InstanceState state_ = InstanceState::kUnguarded;
    [[maybe_unused]] void* handle_ = nullptr;  // Windows: the mutex
    [[maybe_unused]] bool released_ = false;   // Windows: ReleaseMutex was called
    int fd_ = -1;                              // POSIX: the locked file
};

// POSIX: the folder for the user's lock files: $XDG_RUNTIME_DIR when it names a folder of
// ours, otherwise PrivateFolder("/tmp"); empty when neither is safe to use.
std::string UserLockFolder();
// POSIX: `parent`/zumbrela-<uid>, created with mode 0700 when missing, and given back only if
// it is a real folder (not a link), ours and closed to everyone else; empty otherwise, since
// a folder someone else prepared could fake or steal the lock.
std::string PrivateFolder(const std::string& parent);

}  // namespace zumbrela
