#pragma once

// Ed25519 points (RFC 8032, 5.1): decoding, adding, multiplying by a number, encoding, over
// OpenSSL's big numbers. Header-only, OpenSSL alone, so that the build can check its key
// setting with the very code the program uses, before anything is compiled. It only ever
// handles public values (keys, signatures), so it need not take the same time for every input.

#include <openssl/bn.h>

#include <array>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>

namespace zumbrela {

using CurveBytes = std::array<std::uint8_t, 32>;

class Ed25519Curve {
public:
    struct BnFree {
        void operator()(BIGNUM* n) const { BN_free(n); }
    };
    using Bn = std::unique_ptr<BIGNUM, BnFree>;

    // Extended coordinates: x = X/Z, y = Y/Z, x*y = T/Z.
    struct Point {
        Bn x, y, z, t;
    };

    Ed25519Curve() : context_(BN_CTX_new()) {
        if (!context_) throw std::bad_alloc();
        p_ = New();
        BN_set_word(p_.get(), 1);
        BN_lshift(p_.get(), p_.get(), 255);
        BN_sub_word(p_.get(), 19);
        // d = -121665 / 121666.
        Bn denominator = Word(121666);
        Bn inverse = New();
        if (!BN_mod_inverse(inverse.get(), denominator.get(), p_.get(), context_.get()))
            throw std::bad_alloc();
        d_ = Mul(Sub(Word(0), Word(121665)), inverse);
        two_d_ = Add(d_, d_);
        // sqrt(-1) = 2^((p - 1) / 4).
        Bn exponent = Copy(p_);
        BN_sub_word(exponent.get(), 1);
        BN_rshift(exponent.get(), exponent.get(), 2);
        sqrt_minus_one_ = Power(Word(2), exponent);
    }

    // The point `encoded` names, or nullopt when it names none: y (the number without the top
    // bit) must be below p, and x, whose parity the top bit gives, must exist; x = 0 has no odd
    // form, so 0 with the top bit set is refused too. Every point thus has one encoding.
    std::optional<Point> Decode(const CurveBytes& encoded) const {
        CurveBytes bytes = encoded;
        const bool x_odd = (bytes[31] & 0x80) != 0;
        bytes[31] &= 0x7F;
        Bn y = New();
        if (!BN_lebin2bn(bytes.data(), static_cast<int>(bytes.size()), y.get()))
            throw std::bad_alloc();
        if (BN_cmp(y.get(), p_.get()) >= 0) return std::nullopt;

        // x^2 = u / v with u = y^2 - 1, v = d y^2 + 1; the candidate root u v^3 (u v^7)^((p-5)/8)
        // is a root, or one times sqrt(-1), or u / v is no square at all.
        const Bn y2 = Mul(y, y);
        const Bn u = Sub(y2, Word(1));
        const Bn v = Add(Mul(d_, y2), Word(1));
        const Bn v3 = Mul(Mul(v, v), v);
        Bn exponent = Copy(p_);
        BN_sub_word(exponent.get(), 5);
        BN_rshift(exponent.get(), exponent.get(), 3);
        Bn x = Mul(Mul(u, v3), Power(Mul(Mul(u, v3), Mul(v3, v)), exponent));
        const Bn vx2 = Mul(v, Mul(x, x));
        if (BN_cmp(vx2.get(), u.get()) != 0) {
            if (BN_cmp(vx2.get(), Sub(Word(0), u).get()) != 0) return std::nullopt;
            x = Mul(x, sqrt_minus_one_);
        }
        if (BN_is_zero(x.get()) && x_odd) return std::nullopt;
        if ((BN_is_odd(x.get()) != 0) != x_odd) x = Sub(Word(0), x);
        Bn t = Mul(x, y);
        return Point{std::move(x), std::move(y), Word(1), std::move(t)};
    }

    CurveBytes Encode(const Point& point) const {
        Bn inverse = New();
        if (!BN_mod_inverse(inverse.get(), point.z.get(), p_.get(), context_.get()))
            throw std::bad_alloc();
        const Bn x = Mul(point.x, inverse);
        const Bn y = Mul(point.y, inverse);
        CurveBytes bytes{};
        if (BN_bn2lebinpad(y.get(), bytes.data(), static_cast<int>(bytes.size())) < 0)
            throw std::bad_alloc();
        if (BN_is_odd(x.get())) bytes[31] |= 0x80;
        return bytes;
    }

    Point Neutral() const { return {Word(0), Word(1), Word(1), Word(0)}; }

    bool IsNeutral(const Point& point) const {
        return BN_is_zero(point.x.get()) && BN_cmp(point.y.get(), point.z.get()) == 0;
    }

    Point Negate(const Point& point) const {
        return {Sub(Word(0), point.x), Copy(point.y), Copy(point.z), Sub(Word(0), point.t)};
    }

    // a + b for a = -1 (RFC 8032, 5.1.4); the formulas hold for every pair of points, a point
    // and itself included.
    Point Sum(const Point& a, const Point& b) const {
        const Bn pa = Mul(Sub(a.y, a.x), Sub(b.y, b.x));
        const Bn pb = Mul(Add(a.y, a.x), Add(b.y, b.x));
        const Bn pc = Mul(Mul(a.t, two_d_), b.t);
        const Bn pd = Mul(Add(a.z, a.z), b.z);
        const Bn e = Sub(pb, pa), f = Sub(pd, pc), g = Add(pd, pc), h = Add(pb, pa);
        return {Mul(e, f), Mul(g, h), Mul(f, g), Mul(e, h)};
    }

    // scalar * point, for a scalar of any size.
    Point Times(const BIGNUM* scalar, const Point& point) const {
        Point result = Neutral();
        for (int bit = BN_num_bits(scalar) - 1; bit >= 0; --bit) {
            result = Sum(result, result);
            if (BN_is_bit_set(scalar, bit)) result = Sum(result, point);
        }
        return result;
    }

private:
    struct CtxFree {
        void operator()(BN_CTX* c) const { BN_CTX_free(c); }
    };

    static Bn New() {
        Bn n(BN_new());
        if (!n) throw std::bad_alloc();
        return n;
    }
    static Bn Word(BN_ULONG value) {
        Bn n = New();
        if (!BN_set_word(n.get(), value)) throw std::bad_alloc();
        return n;
    }
    static Bn Copy(const Bn& value) {
        Bn n(BN_dup(value.get()));
        if (!n) throw std::bad_alloc();
        return n;
    }
    Bn Mul(const Bn& a, const Bn& b) const {
        Bn r = New();
        if (!BN_mod_mul(r.get(), a.get(), b.get(), p_.get(), context_.get()))
            throw std::bad_alloc();
        return r;
    }
    Bn Add(const Bn& a, const Bn& b) const {
        Bn r = New();
        if (!BN_mod_add(r.get(), a.get(), b.get(), p_.get(), context_.get()))
            throw std::bad_alloc();
        return r;
    }
    Bn Sub(const Bn& a, const Bn& b) const {
        Bn r = New();
        if (!BN_mod_sub(r.get(), a.get(), b.get(), p_.get(), context_.get()))
            throw std::bad_alloc();
        return r;
    }
    Bn Power(const Bn& base, const Bn& exponent) const {
        Bn r = New();
        if (!BN_mod_exp(r.get(), base.get(), exponent.get(), p_.get(), context_.get()))
            throw std::bad_alloc();
        return r;
    }

    std::unique_ptr<BN_CTX, CtxFree> context_;
    Bn p_, d_, two_d_, sqrt_minus_one_;
};

// Whether 32 bytes are the encoding of a point on the Ed25519 curve (RFC 8032, 5.1.3).
inline bool IsEd25519Point(const CurveBytes& encoded) {
    return Ed25519Curve().Decode(encoded).has_value();
}

// Whether the point `encoded` names has small order: 8 times it is the neutral point. Such a
// key makes forgeries verify (the neutral point as the key, with the neutral point as R and
// S = 0, verifies every message), so it is never trusted. False for bytes that name no point.
inline bool HasSmallOrder(const CurveBytes& encoded) {
    const Ed25519Curve curve;
    const std::optional<Ed25519Curve::Point> point = curve.Decode(encoded);
    if (!point) return false;
    const Ed25519Curve::Point twice = curve.Sum(*point, *point);
    const Ed25519Curve::Point four_times = curve.Sum(twice, twice);
    return curve.IsNeutral(curve.Sum(four_times, four_times));
}

}  // namespace zumbrela
