#include "platform/instance_lock.h"

#include <windows.h>

#include "platform/win_text.h"

namespace zumbrela {

// The named mutex of the logon's namespace; there is no folder to choose.
struct InstanceLock::Mechanism {
    InstanceState state = InstanceState::kUnguarded;
    HANDLE handle = nullptr;
    bool released = false;

    void Take(const std::string& name) {
        // No "Global\" or "Local\" prefix: the name lives in this logon's namespace, so a copy
        // under another logon is not stopped. The handle is kept even when it is null: the
        // wait then fails and this copy runs unguarded.
        handle = ::CreateMutexW(nullptr, FALSE, WideFromUtf8(name).c_str());
        switch (::WaitForSingleObject(handle, 0)) {
            case WAIT_TIMEOUT: state = InstanceState::kHeldByAnother; break;
            case WAIT_OBJECT_0:
            case WAIT_ABANDONED:  // the last owner died holding it; it is ours now
                state = InstanceState::kOwned;
                break;
            default: state = InstanceState::kUnguarded; break;
        }
    }

    void Release() {
        if (released) return;
        released = true;
        // Fails harmlessly when this copy does not own the mutex.
        if (handle != nullptr) ::ReleaseMutex(handle);
    }
};

InstanceLock::InstanceLock(const std::string& name) : d_(std::make_unique<Mechanism>()) {
    d_->Take(name);
}

InstanceLock::InstanceLock(const std::string&, const std::string& name) : InstanceLock(name) {}

InstanceLock::~InstanceLock() {
    d_->Release();
    if (d_->handle != nullptr) ::CloseHandle(d_->handle);
}

InstanceState InstanceLock::state() const noexcept { return d_->state; }

void InstanceLock::Release() { d_->Release(); }

}  // namespace zumbrela
