#pragma once

// Whether 32 bytes are the encoding of a point on the Ed25519 curve (RFC 8032, 5.1.3).
// Header-only, OpenSSL alone, so that the build can check its key setting with the very code
// the program uses, before anything is compiled.

#include <openssl/bn.h>

#include <array>
#include <cstdint>
#include <memory>

namespace zumbrela {

inline bool IsEd25519Point(const std::array<std::uint8_t, 32>& encoded) {
    struct BnFree {
        void operator()(BIGNUM* n) const { BN_free(n); }
    };
    struct CtxFree {
        void operator()(BN_CTX* c) const { BN_CTX_free(c); }
    };
    using Bn = std::unique_ptr<BIGNUM, BnFree>;
    const std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
    Bn p(BN_new()), y(BN_new()), y2(BN_new()), d(BN_new()), u(BN_new()), v(BN_new()), w(BN_new()),
        e(BN_new()), t(BN_new()), one(BN_new());
    if (!ctx || !p || !y || !y2 || !d || !u || !v || !w || !e || !t || !one) return false;

    // p = 2^255 - 19; d = -121665 / 121666 mod p.
    BN_one(one.get());
    BN_lshift(p.get(), one.get(), 255);
    BN_sub_word(p.get(), 19);
    BN_set_word(t.get(), 121666);
    if (!BN_mod_inverse(d.get(), t.get(), p.get(), ctx.get())) return false;
    BN_set_word(t.get(), 121665);
    BN_sub(t.get(), p.get(), t.get());
    BN_mod_mul(d.get(), d.get(), t.get(), p.get(), ctx.get());

    // y is the little-endian number without its top bit, which is the sign of x.
    std::array<std::uint8_t, 32> bytes = encoded;
    const bool x_sign = (bytes[31] & 0x80) != 0;
    bytes[31] &= 0x7F;
    if (!BN_lebin2bn(bytes.data(), static_cast<int>(bytes.size()), y.get())) return false;
    if (BN_cmp(y.get(), p.get()) >= 0) return false;

    // x^2 = (y^2 - 1) / (d y^2 + 1): a point exists when that is a square modulo p.
    BN_mod_sqr(y2.get(), y.get(), p.get(), ctx.get());
    BN_mod_sub(u.get(), y2.get(), one.get(), p.get(), ctx.get());
    BN_mod_mul(v.get(), d.get(), y2.get(), p.get(), ctx.get());
    BN_mod_add(v.get(), v.get(), one.get(), p.get(), ctx.get());
    if (!BN_mod_inverse(t.get(), v.get(), p.get(), ctx.get())) return false;
    BN_mod_mul(w.get(), u.get(), t.get(), p.get(), ctx.get());
    if (BN_is_zero(w.get())) return !x_sign;  // x = 0 has no negative
    // Euler's criterion: w^((p-1)/2) is 1 exactly for a non-zero square.
    BN_sub(e.get(), p.get(), one.get());
    BN_rshift1(e.get(), e.get());
    BN_mod_exp(t.get(), w.get(), e.get(), p.get(), ctx.get());
    return BN_is_one(t.get());
}

}  // namespace zumbrela
