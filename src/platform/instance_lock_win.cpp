#include "platform/instance_lock.h"

#include <windows.h>

namespace zumbrela {
namespace {

std::wstring Wide(const std::string& text) {
    if (text.empty()) return {};
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(),
                                             static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                          length);
    return wide;
}

}  // namespace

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
    HANDLE mutex = ::CreateMutexW(nullptr, FALSE, Wide(name).c_str());
    handle_ = mutex;
    switch (::WaitForSingleObject(mutex, 0)) {
    case WAIT_TIMEOUT:
        state_ = InstanceState::HeldByAnother;
        break;
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED:  // the last owner died holding it; it is ours now
        state_ = InstanceState::Owned;
        break;
    default:
        state_ = InstanceState::Unguarded;
        break;
    }
}

void InstanceLock::Release() {
    if (released_) return;
    released_ = true;
    // Fails harmlessly when this copy does not own the mutex.
    if (handle_ != nullptr) ::ReleaseMutex(static_cast<HANDLE>(handle_));
}

}  // namespace zumbrela
