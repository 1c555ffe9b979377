// Run by the configure step: exit 0 when argv[1] (64 hexadecimal digits) encodes a point on
// the Ed25519 curve, 1 when it does not, 2 when it is not 64 hexadecimal digits.
#include <array>
#include <cstdint>
#include <cstring>

#include "update/signing/curve_point.h"

int main(int argc, char** argv) {
    if (argc != 2 || std::strlen(argv[1]) != 64) return 2;
    std::array<std::uint8_t, 32> key{};
    for (std::size_t i = 0; i < 64; ++i) {
        const char c = argv[1][i];
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0) return 2;
        key[i / 2] = static_cast<std::uint8_t>(key[i / 2] * 16 + digit);
    }
    return zumbrela::IsEd25519Point(key) ? 0 : 1;
}
