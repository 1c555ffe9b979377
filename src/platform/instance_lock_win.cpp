#include "platform/instance_lock.h"

#include <windows.h>

#include "platform/win_text.h"

namespace zumbrela {

// Mutexes live in the namespace of the logon; there is no folder to choose.
std::string PrivateFolder(const std::string&) { return {}; }
std::string UserLockFolder() { return {}; }

InstanceLock::InstanceLock(const std::string& name) { Take({}, name); }

InstanceLock::InstanceLock(const std::string&, const std::string& name) { Take({}, name); }

InstanceLock::~InstanceLock() {
    Release();
    if (handle_ != nullptr) ::CloseHandle(static_cast<HANDLE>(handle_));
}

void InstanceLock::Take(const std::string&, const std::string& name) {
    // No "Global\" or "Local\" prefix: the name lives in this logon's namespace, so a copy
    // under another logon is not stopped. The handle is kept even when it is null: the wait
    // then fails and this copy runs unguarded.
    HANDLE mutex = ::CreateMutexW(nullptr, FALSE, WideFromUtf8(name).c_str());
    handle_ = mutex;
    switch (::WaitForSingleObject(mutex, 0)) {
        case WAIT_TIMEOUT: state_ = InstanceState::kHeldByAnother; break;
        case WAIT_OBJECT_0:
        case WAIT_ABANDONED:  // the last owner died holding it; it is ours now
            state_ = InstanceState::kOwned;
            break;
        default: state_ = InstanceState::kUnguarded; break;
    }
}

void InstanceLock::Release() {
    if (released_) return;
    released_ = true;
    // Fails harmlessly when this copy does not own the mutex.
    if (handle_ != nullptr) ::ReleaseMutex(static_cast<HANDLE>(handle_));
}

}  // namespace zumbrela
