#pragma once

// Hexadecimal digits to bytes. Header-only and standard C++ alone, so that the configure
// step's check of a key setting reads the digits exactly as the program does.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace zumbrela {

// The value of one hexadecimal digit (either case), or -1 for any other character.
constexpr int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The N bytes written as exactly 2*N hexadecimal digits, high digit first; nullopt for any
// other length and for anything that is not a digit (blanks and separators included).
template <std::size_t N>
constexpr std::optional<std::array<std::uint8_t, N>> ParseHexBytes(std::string_view hex) {
    if (hex.size() != 2 * N) return std::nullopt;
    std::array<std::uint8_t, N> bytes{};
    for (std::size_t i = 0; i < N; ++i) {
        const int high = HexDigitValue(hex[2 * i]);
        const int low = HexDigitValue(hex[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return bytes;
}

}  // namespace zumbrela
