// Run by the configure step: exit 0 when argv[1] (64 hexadecimal digits) encodes a key that
// can be trusted, 1 when it encodes no point on the Ed25519 curve, 2 when it is not 64
// hexadecimal digits, 3 when its point has small order.
#include "platform/hex.h"
#include "update/signing/curve_point.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const auto key = zumbrela::ParseHexBytes<32>(argv[1]);
    if (!key) return 2;
    if (!zumbrela::IsEd25519Point(*key)) return 1;
    return zumbrela::HasSmallOrder(*key) ? 3 : 0;
}
