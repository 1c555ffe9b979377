#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zumbrela {

// UTF-8, the text of the whole program, to and from UTF-16, the text of Windows and of
// UTF-16 files. Broken input becomes U+FFFD, never a dropped character, so a damaged name
// still shows where it was damaged.
std::u16string Utf16FromUtf8(std::string_view text);
std::string Utf8FromUtf16(std::u16string_view text);

// The length of the well-formed UTF-8 sequence at `at`, with its code point in `code`; 0 for
// a stray or broken byte.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t at, char32_t& code);

}  // namespace zumbrela
