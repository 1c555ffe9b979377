#pragma once

#include <memory>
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
    // Takes the lock `name` in the user's own place (on POSIX, see UserLockFolder).
    explicit InstanceLock(const std::string& name);
    // POSIX: takes the lock `name` in `folder`. Windows has no folders for mutexes and uses
    // the name alone.
    InstanceLock(const std::string& folder, const std::string& name);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    InstanceState state() const noexcept;
    // Lets the next copy start; the state stays what it was. Safe to call again.
    void Release();

private:
    struct Mechanism;  // the system's lock, one per system
    std::unique_ptr<Mechanism> d_;
};

}  // namespace zumbrela
