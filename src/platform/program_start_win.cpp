#include "platform/program_start_win.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include "platform/error.h"
#include "platform/win_text.h"

namespace zumbrela {
void StartProgram(const std::string& path, Elevation elevation) {
    const std::wstring file = WideFromUtf8(path);
    SHELLEXECUTEINFOW start{};
    start.cbSize = sizeof start;
    // Synchronous, so the program has started (or failed to) when this returns, and the
    // caller's reason is the only report: the shell shows no box of its own.
    start.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    start.lpVerb = elevation == Elevation::kAsAdministrator ? L"runas" : L"open";
    start.lpFile = file.c_str();
    start.nShow = SW_SHOWNORMAL;
    if (!::ShellExecuteExW(&start)) {
        const DWORD error = ::GetLastError();
        throw Error("Cannot start \"" + path + "\". " + WindowsErrorText(error));
    }
}

}  // namespace zumbrela
