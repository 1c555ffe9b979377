#include "platform/profile_file.h"

#include <windows.h>
// The system's WriteProfileString (the win.ini one) is a macro that would rename ours.
#undef WriteProfileString

#include <vector>

#include "platform/error.h"
#include "platform/win_text.h"

namespace zumbrela {

// Windows: the profile functions themselves, whose behaviour the POSIX build copies.

namespace {

// The profile functions write a new file in the ANSI code page, which holds few of the
// world's folder names (on most systems no Chinese at all), so the remembered folder would
// come back as question marks. They keep a file that starts with the UTF-16LE mark in UTF-16,
// so a file that does not exist yet is made as just that mark. An existing file keeps its
// encoding. True when this call made the file.
bool CreateUnicodeProfile(const std::wstring& file) {
    const HANDLE handle = ::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;  // there already, or the write will say
    constexpr unsigned char kMark[] = {0xFF, 0xFE};
    DWORD done = 0;
    const bool whole = ::WriteFile(handle, kMark, sizeof kMark, &done, nullptr) && done == 2;
    ::CloseHandle(handle);
    if (!whole) ::DeleteFileW(file.c_str());
    return whole;
}

}  // namespace

std::string ReadProfileString(const std::string& path, std::string_view section,
                              std::string_view key, std::string_view default_value) {
    std::vector<wchar_t> buffer(kProfileValueLimit + 1, L'\0');
    ::GetPrivateProfileStringW(WideFromUtf8(std::string(section)).c_str(),
                               WideFromUtf8(std::string(key)).c_str(),
                               WideFromUtf8(std::string(default_value)).c_str(), buffer.data(),
                               static_cast<DWORD>(buffer.size()), WideFromUtf8(path).c_str());
    return Utf8FromWide(buffer.data());
}

void WriteProfileString(const std::string& path, std::string_view section, std::string_view key,
                        std::string_view value) {
    // A line break would split the key line into other keys and sections.
    for (const std::string_view text : {section, key, value}) {
        if (text.find_first_of("\r\n") != std::string_view::npos)
            throw Error("Unable to write to " + path);
    }
    const std::wstring file = WideFromUtf8(path);
    const bool made = CreateUnicodeProfile(file);
    const BOOL written = ::WritePrivateProfileStringW(
        WideFromUtf8(std::string(section)).c_str(), WideFromUtf8(std::string(key)).c_str(),
        WideFromUtf8(std::string(value)).c_str(), file.c_str());
    // All nulls: flush the system's cache of this file to disk now.
    ::WritePrivateProfileStringW(nullptr, nullptr, nullptr, file.c_str());
    if (!written) {
        if (made) ::DeleteFileW(file.c_str());
        throw Error("Unable to write to " + path);
    }
}

}  // namespace zumbrela
