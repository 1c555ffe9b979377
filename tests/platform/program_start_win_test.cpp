// Starting another program through the shell: a program under a UTF-8 name really runs, and a
// start that fails says why instead of passing in silence.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/error.h"
#include "platform/program_start_win.h"
#include "platform/win_text.h"
#include "support/error_message.h"
#include "support/temp_dir.h"
#include "support/windows_text_win.h"

namespace zumbrela {
namespace {

using test::MessageOf;
using test::WindowsText;

constexpr wchar_t kMarkVariable[] = L"ZUMBRELA_TEST_STARTED_MARK";

// When started as the other program: leaves the file named in the environment as its sign
// of life and ends, before gtest ever runs.
[[maybe_unused]] const bool kIsStarted = [] {
    wchar_t mark[MAX_PATH];
    if (::GetEnvironmentVariableW(kMarkVariable, mark, MAX_PATH) == 0) return false;
    const HANDLE file =
        ::CreateFileW(mark, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
    ::ExitProcess(0);
}();

// Waits for `file` to appear, woken by the system whenever a name changes in its folder
// instead of looking again and again; false after a minute.
bool WaitFor(const std::filesystem::path& file) {
    const HANDLE change = ::FindFirstChangeNotificationW(file.parent_path().wstring().c_str(),
                                                         FALSE, FILE_NOTIFY_CHANGE_FILE_NAME);
    if (change == INVALID_HANDLE_VALUE) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    bool found = false;
    // Looked at once the watch is set, so a file made before it is not missed.
    while (!(found = std::filesystem::exists(file))) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0 || ::WaitForSingleObject(change, static_cast<DWORD>(left)) != WAIT_OBJECT_0 ||
            !::FindNextChangeNotification(change))
            break;
    }
    ::FindCloseChangeNotification(change);
    return found;
}

TEST(StartProgram, StartsTheProgramOrSaysWhyNot) {
    test::TempDir folder;
    wchar_t self[MAX_PATH];
    ASSERT_NE(::GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    const std::filesystem::path sub = test::PathOf(folder.file("启动 测试"));
    std::filesystem::create_directories(sub);
    const std::string copy = test::Utf8Of(sub / test::PathOf("更新程序.exe"));
    std::filesystem::copy_file(self, test::PathOf(copy));
    const std::string missing = test::Utf8Of(sub / test::PathOf("没有.exe"));

    const struct {
        const char* name;
        std::string program;
        std::string error;  // empty: it runs
    } cases[] = {
        {"program_named_in_chinese", copy, ""},
        {"no_such_program", missing,
         "Cannot start \"" + missing + "\". " + WindowsText(ERROR_FILE_NOT_FOUND)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path mark = test::PathOf(folder.file(std::string(c.name) + ".mark"));
        ASSERT_TRUE(::SetEnvironmentVariableW(kMarkVariable, mark.wstring().c_str()));
        const std::string error = MessageOf([&] { StartProgram(c.program); });
        ::SetEnvironmentVariableW(kMarkVariable, nullptr);
        EXPECT_EQ(error, c.error);
        if (c.error.empty()) {
            EXPECT_TRUE(WaitFor(mark));
        }
    }
}

}  // namespace
}  // namespace zumbrela
