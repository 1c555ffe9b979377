#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace zumbrela::test {

// The system's own text for an error code, as FormatMessageW gives it, without its closing
// line break; in UTF-8.
inline std::string WindowsText(DWORD code) {
    wchar_t buffer[512] = {};
    DWORD length =
        ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                         MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), buffer, 512, nullptr);
    while (length > 0 && (buffer[length - 1] == L'\r' || buffer[length - 1] == L'\n' ||
                          buffer[length - 1] == L' '))
        --length;
    return Utf8Of(std::filesystem::path(std::wstring(buffer, length)));
}

}  // namespace zumbrela::test
