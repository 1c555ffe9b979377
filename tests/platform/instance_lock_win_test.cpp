// The named mutex between real processes: a second copy sees the first, a released or
// killed first copy lets the next one in, and the mutex is not handed down to children.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/instance_lock.h"
#include "platform/win_text.h"
#include "support/instance_state_print.h"

namespace zumbrela {
namespace {

constexpr wchar_t kHoldVariable[] = L"ZUMBRELA_TEST_HOLD_LOCK";

// When started as the other copy: takes the lock named in the environment, writes its state
// as one digit to stdout and waits to be ended, before gtest ever runs.
[[maybe_unused]] const bool kIsHolder = [] {
    wchar_t name[256];
    if (::GetEnvironmentVariableW(kHoldVariable, name, 256) == 0) return false;
    InstanceLock lock(Utf8FromWide(name));
    const char report = static_cast<char>('0' + static_cast<int>(lock.state()));
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), &report, 1, &written, nullptr);
    ::Sleep(INFINITE);
    return true;
}();

// Another copy of this test program holding the lock `name`.
class Holder {
public:
    explicit Holder(const std::string& name) {
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        HANDLE write_end = nullptr;
        if (!::CreatePipe(&read_end_, &write_end, &inherit, 0)) throw std::runtime_error("pipe");
        ::SetHandleInformation(read_end_, HANDLE_FLAG_INHERIT, 0);
        wchar_t self[MAX_PATH];
        ::GetModuleFileNameW(nullptr, self, MAX_PATH);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = write_end;
        startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
        startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
        ::SetEnvironmentVariableW(kHoldVariable, WideFromUtf8(name).c_str());
        std::wstring command = L"\"" + std::wstring(self) + L"\"";
        const BOOL started = ::CreateProcessW(self, command.data(), nullptr, nullptr, TRUE, 0,
                                              nullptr, nullptr, &startup, &process_);
        ::SetEnvironmentVariableW(kHoldVariable, nullptr);
        ::CloseHandle(write_end);
        if (!started) throw std::runtime_error("cannot start the holder");
        char report = 0;
        DWORD got = 0;
        if (!::ReadFile(read_end_, &report, 1, &got, nullptr) || got != 1)
            throw std::runtime_error("the holder did not report");
        state_ = static_cast<InstanceState>(report - '0');
    }
    ~Holder() {
        Kill();
        ::CloseHandle(read_end_);
    }
    InstanceState state() const { return state_; }
    // As a crash or the task manager would: no clean-up of any kind runs.
    void Kill() {
        if (process_.hProcess == nullptr) return;
        ::TerminateProcess(process_.hProcess, 9);
        ::WaitForSingleObject(process_.hProcess, INFINITE);
        ::CloseHandle(process_.hThread);
        ::CloseHandle(process_.hProcess);
        process_ = {};
    }

private:
    HANDLE read_end_ = nullptr;
    PROCESS_INFORMATION process_{};
    InstanceState state_ = InstanceState::kUnguarded;
};

std::string UniqueName(const char* test) {
    return std::string("Zumbrela.exe-") + test + "-" + std::to_string(::GetCurrentProcessId());
}

TEST(WindowsInstanceLock, ASecondProcessSeesTheFirst) {
    const std::string name = UniqueName("second");
    Holder first(name);
    ASSERT_EQ(first.state(), InstanceState::kOwned);
    InstanceLock second(name);
    EXPECT_EQ(second.state(), InstanceState::kHeldByAnother);
}

TEST(WindowsInstanceLock, AKilledHolderLetsTheNextCopyIn) {
    const std::string name = UniqueName("killed");
    Holder first(name);
    ASSERT_EQ(first.state(), InstanceState::kOwned);
    first.Kill();
    InstanceLock next(name);
    EXPECT_EQ(next.state(), InstanceState::kOwned);
}

TEST(WindowsInstanceLock, ReleaseLetsTheNextCopyInAndKeepsTheState) {
    const std::string name = UniqueName("release");
    InstanceLock lock(name);
    ASSERT_EQ(lock.state(), InstanceState::kOwned);
    {
        Holder blocked(name);
        EXPECT_EQ(blocked.state(), InstanceState::kHeldByAnother);
    }
    lock.Release();
    lock.Release();  // safe to call again
    EXPECT_EQ(lock.state(), InstanceState::kOwned);
    Holder next(name);
    EXPECT_EQ(next.state(), InstanceState::kOwned);
}

TEST(WindowsInstanceLock, AChildProcessDoesNotInheritTheLock) {
    // The holder is started with inheritable handles, as a launched updater would be; the
    // mutex must still be free once this copy lets go of it.
    const std::string name = UniqueName("inherit");
    auto lock = std::make_unique<InstanceLock>(name);
    ASSERT_EQ(lock->state(), InstanceState::kOwned);
    Holder child(UniqueName("other"));
    lock.reset();
    Holder next(name);
    EXPECT_EQ(next.state(), InstanceState::kOwned);
}

}  // namespace
}  // namespace zumbrela
