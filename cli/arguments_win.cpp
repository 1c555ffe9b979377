/*
 * Splits the process's own UTF-16 command line and converts each argument after the first.
 */
#include "arguments.h"

#include <windows.h>
#include <shellapi.h>

#include "platform/win_text.h"

namespace zumbrela::cli {

std::vector<std::string> CommandLineArguments(int, char**) {
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 1; wide != nullptr && i < count; ++i) args.push_back(Utf8FromWide(wide[i]));
    // One LocalFree releases the pointer array and its strings together.
    if (wide != nullptr) ::LocalFree(wide);
    return args;
}

}  // namespace zumbrela::cli
