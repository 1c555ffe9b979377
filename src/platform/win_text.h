/*
 * Converts strings between UTF-8 and the wide API's UTF-16 by calling the system conversion twice,
 * once to measure and once to fill, and turns system error codes into UTF-8 messages.
 */
#pragma once

// Windows only: the UTF-8 texts of the platform layer to and from the wide API.
#include <windows.h>

#include <string>

namespace zumbrela {

inline std::wstring WideFromUtf8(const std::string& text) {
    // The system call fails on a length of zero, so empty text is answered before it.
    if (text.empty()) return {};
    // The length is passed explicitly, so the count includes no terminator and a NUL inside the
    // text is converted like any other character.
    const int length =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                          length);
    return wide;
}

inline std::string Utf8FromWide(const std::wstring& wide) {
    if (wide.empty()) return {};
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                             nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(),
                          length, nullptr, nullptr);
    return text;
}

// The system's own text for an error code (FormatMessageW), without its closing line break.
inline std::string WindowsErrorText(DWORD code) {
    wchar_t* buffer = nullptr;
    // The system allocates the buffer and stores its address through the cast pointer; inserts
    // such as %1 stay as they are, since no arguments are passed.
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
        reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = length != 0 ? std::wstring(buffer, length) : std::wstring();
    if (buffer != nullptr) ::LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
        text.pop_back();
    // Reached when the lookup failed or left only blanks.
    if (text.empty()) return "System error " + std::to_string(code);
    return Utf8FromWide(text);
}

}  // namespace zumbrela
