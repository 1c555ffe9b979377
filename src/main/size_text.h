#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zumbrela {

// The size column of the picture list: kilobytes with exactly one decimal, rounded half away
// from zero on the exact quotient bytes / 1024, no group separators. Integer arithmetic
// only, so no byte count (4 GiB and more included) is ever shown a tenth off.
inline std::string KilobyteText(std::uint64_t bytes, std::string_view decimal_point = ".") {
    std::uint64_t whole = bytes / 1024;
    // remainder * 10 < 10240, so the tenth is (remainder * 10 / 1024) rounded half up.
    std::uint64_t tenth = ((bytes % 1024) * 10 + 512) / 1024;
    if (tenth == 10) {
        ++whole;
        tenth = 0;
    }
    std::string text = std::to_string(whole);
    text += decimal_point;
    text += static_cast<char>('0' + tenth);
    return text;
}

}  // namespace zumbrela
