/*
 * Verifies Ed25519 signatures on updaters and lays out the bytes they cover: a context, the
 * encoded version, then the payload. A signed file is the payload followed by a trailer holding
 * version, signature and magic. VerifyNewerUpdater and VerifySignedFile both go through
 * VerifySignedBytes, which parses the key, cuts the trailer off the end and passes three views to
 * VerifyEd25519Pieces. That function works out the curve equation itself, so the message need not
 * be contiguous, while VerifyEd25519 hands a contiguous message to OpenSSL.
 */
#include "update/signing/signature.h"

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "platform/error.h"
#include "platform/file_io.h"
#include "platform/hex.h"
#include "update/signing/curve_point.h"
#include "update/signing/version.h"

namespace zumbrela {
namespace {

// These deleters let unique_ptr free OpenSSL objects on early returns and throws alike.
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// OpenSSL's own failures (no memory, a provider missing) are not the file's fault; they
// must not read as "bad signature", or a broken installation would look like an attack.
[[noreturn]] void ThrowOpenSslFailure(const char* what) {
    throw Error(std::string("Signature check failed inside OpenSSL: ") + what);
}

// The contiguous form of the signed message. VerifySignedBytes lists the same three parts in the
// same order as views, so a change here must be made there too, or signatures over this message
// stop verifying.
std::vector<std::uint8_t> SigningMessage(std::span<const std::uint8_t> version,
                                         std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> message(kUpdaterSigningContext.begin(), kUpdaterSigningContext.end());
    message.reserve(message.size() + version.size() + payload.size());
    message.insert(message.end(), version.begin(), version.end());
    message.insert(message.end(), payload.begin(), payload.end());
    return message;
}

// The order of the group the base point makes: 2^252 + 27742317777372353535851937790883648493.
constexpr char kGroupOrderHex[] =
    "1000000000000000000000000000000014def9dea2f79cd65812631a5cf5d3ed";
// The base point's encoding: y = 4/5, x even.
constexpr CurveBytes kBasePoint = {0x58, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66,
                                   0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66,
                                   0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66};

struct BnFree {
    void operator()(BIGNUM* n) const { BN_free(n); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
struct BnCtxFree {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};

// Ed25519 puts the least significant byte first: bytes 01 02 give 0x0201, which is 513. Callers
// pass 32 or 64 bytes, so the cast to int loses nothing.
Bn LittleEndianNumber(std::span<const std::uint8_t> bytes) {
    Bn n(BN_lebin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
    if (!n) ThrowOpenSslFailure("BN_lebin2bn");
    return n;
}

}  // namespace

// Accepts when S*B - k*A, encoded, equals R byte for byte; R itself is not decoded. False means
// the signature or key was refused, while a failure inside OpenSSL throws. Small-order keys are
// not looked for here: ParsePublicKeyHex rules them out beforehand.
bool VerifyEd25519Pieces(const PublicKey& key,
                         std::span<const std::span<const std::uint8_t>> message_pieces,
                         std::span<const std::uint8_t> signature) {
    // Must come first, since the two slices below need a signature of full length.
    if (signature.size() != kSignatureSize) return false;
    const auto r = signature.first(32);
    const auto s = signature.subspan(32);

    // BN_hex2bn allocates the number when given a null pointer, so `order` takes ownership of it.
    BIGNUM* order_raw = nullptr;
    if (!BN_hex2bn(&order_raw, kGroupOrderHex)) ThrowOpenSslFailure("BN_hex2bn");
    const Bn order(order_raw);
    const std::unique_ptr<BN_CTX, BnCtxFree> context(BN_CTX_new());
    if (!context) ThrowOpenSslFailure("BN_CTX_new");
    // A second S (S + order) would give a second signature for the same message.
    const Bn s_number = LittleEndianNumber(s);
    // S equal to the order is refused too, being zero again modulo the order.
    if (BN_cmp(s_number.get(), order.get()) >= 0) return false;

    // k = SHA-512(R, A, message) modulo the order, the message taken piece by piece.
    const std::unique_ptr<EVP_MD_CTX, MdCtxFree> hash(EVP_MD_CTX_new());
    if (!hash) ThrowOpenSslFailure("EVP_MD_CTX_new");
    if (EVP_DigestInit_ex(hash.get(), EVP_sha512(), nullptr) != 1 ||
        EVP_DigestUpdate(hash.get(), r.data(), r.size()) != 1 ||
        EVP_DigestUpdate(hash.get(), key.data(), key.size()) != 1)
        ThrowOpenSslFailure("SHA-512");
    // Successive updates hash like the joined bytes, so the piece boundaries do not affect the
    // digest. An empty piece is skipped because its data() may be null.
    for (const auto piece : message_pieces)
        if (!piece.empty() && EVP_DigestUpdate(hash.get(), piece.data(), piece.size()) != 1)
            ThrowOpenSslFailure("SHA-512");
    std::array<std::uint8_t, 64> digest{};
    unsigned int digest_size = 0;
    if (EVP_DigestFinal_ex(hash.get(), digest.data(), &digest_size) != 1 ||
        digest_size != digest.size())
        ThrowOpenSslFailure("SHA-512");
    const Bn k = LittleEndianNumber(digest);
    if (!BN_nnmod(k.get(), k.get(), order.get(), context.get())) ThrowOpenSslFailure("BN_nnmod");

    try {
        const Ed25519Curve curve;
        const std::optional<Ed25519Curve::Point> a = curve.Decode(key);
        // A key that is no point fails the check, but the constant base point failing to decode is
        // an internal fault and throws.
        if (!a) return false;
        const std::optional<Ed25519Curve::Point> base = curve.Decode(kBasePoint);
        if (!base) ThrowOpenSslFailure("base point");
        // An honest signer has S = r + k*a modulo the order, with A = a*B and R = r*B, so S*B -
        // k*A leaves R. Negating A turns the subtraction into a sum.
        const Ed25519Curve::Point check =
            curve.Sum(curve.Times(s_number.get(), *base), curve.Times(k.get(), curve.Negate(*a)));
        const CurveBytes encoded = curve.Encode(check);
        return std::equal(encoded.begin(), encoded.end(), r.begin());
    } catch (const std::bad_alloc&) {
        ThrowOpenSslFailure("out of memory");
    }
}

// `payload` is the whole message as signed; no context or version is added here.
bool VerifyEd25519(const PublicKey& key, std::span<const std::uint8_t> payload,
                   std::span<const std::uint8_t> signature) {
    std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
    if (!pkey) throw Error(kNotAPointMessage);
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> context(EVP_MD_CTX_new());
    if (!context) ThrowOpenSslFailure("EVP_MD_CTX_new");
    // Ed25519 hashes internally: no digest is named, and the message goes in one piece.
    if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        ThrowOpenSslFailure("EVP_DigestVerifyInit");
    // EVP_DigestVerify may also return negative values, which a plain conversion to bool would
    // take for success.
    return EVP_DigestVerify(context.get(), signature.data(), signature.size(), payload.data(),
                            payload.size()) == 1;
}

PublicKey ParsePublicKeyHex(std::string_view hex) {
    if (hex.empty()) throw Error(kNoTrustedKeyMessage);
    const std::optional<PublicKey> key = ParseHexBytes<kPublicKeySize>(hex);
    if (!key) throw Error(kBadTrustedKeyMessage);
    if (!IsEd25519Point(*key)) throw Error(kNotAPointMessage);
    // Multiples of a small-order point take at most eight values, so under such a key a signature
    // could pass for messages nobody signed.
    if (HasSmallOrder(*key)) throw Error(kSmallOrderKeyMessage);
    return *key;
}

// Two lowercase digits per byte, high half first: 0xA7 becomes "a7".
std::string ToHex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0x0F]);
    }
    return text;
}

// Looks only at size and magic, so true does not mean the signature is good. The size check also
// keeps the payload size in VerifySignedBytes from wrapping below zero.
bool HasSignatureTrailer(std::span<const std::uint8_t> file) {
    if (file.size() < kSignatureTrailerSize) return false;
    const auto magic = file.last(kSignatureMagic.size());
    return std::equal(magic.begin(), magic.end(), kSignatureMagic.begin());
}

// Each part takes four bytes, most significant first: 258 becomes 00 00 01 02. The decoding loop
// in VerifySignedBytes must mirror this.
EncodedVersion EncodeVersion(const VersionNumber& version) {
    EncodedVersion bytes{};
    const int parts[] = {version.major, version.minor, version.build, version.revision};
    for (std::size_t i = 0; i < 4; ++i) {
        const auto value = static_cast<std::uint32_t>(parts[i]);
        for (std::size_t b = 0; b < 4; ++b)
            bytes[i * 4 + b] = static_cast<std::uint8_t>(value >> (24 - 8 * b));
    }
    return bytes;
}

// With the version among the signed bytes, editing it in a trailer breaks the signature.
std::vector<std::uint8_t> UpdaterSigningMessage(const VersionNumber& version,
                                                std::span<const std::uint8_t> payload) {
    return SigningMessage(EncodeVersion(version), payload);
}

VersionNumber VerifySignedBytes(std::span<const std::uint8_t> file,
                                std::string_view public_key_hex) {
    // The key first: without one nothing can be trusted, whatever the file holds.
    const PublicKey key = ParsePublicKeyHex(public_key_hex);
    if (!HasSignatureTrailer(file)) throw Error(kNoSignatureMessage);
    const std::size_t payload_size = file.size() - kSignatureTrailerSize;
    const auto version = file.subspan(payload_size, kVersionSize);
    const auto signature = file.subspan(payload_size + kVersionSize, kSignatureSize);
    // The payload is checked where it lies: a copy of it behind the context and the version
    // would double the memory an updater of the largest allowed size takes.
    const std::span<const std::uint8_t> pieces[] = {
        {reinterpret_cast<const std::uint8_t*>(kUpdaterSigningContext.data()),
         kUpdaterSigningContext.size()},
        version,
        file.first(payload_size)};
    if (!VerifyEd25519Pieces(key, pieces, signature)) throw Error(kBadSignatureMessage);
    // Decoded only after the signature has passed, so the returned version is one the key's holder
    // signed.
    int parts[4] = {};
    for (std::size_t i = 0; i < 4; ++i) {
        std::uint32_t value = 0;
        for (std::size_t b = 0; b < 4; ++b) value = (value << 8) | version[i * 4 + b];
        // The parts are ints: 0x7FFFFFFF (2147483647) still fits, 0x80000000 is refused.
        if (value > 0x7FFFFFFFu) throw Error(kBadVersionMessage);
        parts[i] = static_cast<int>(value);
    }
    return {parts[0], parts[1], parts[2], parts[3]};
}

void VerifyNewerUpdater(std::span<const std::uint8_t> file, std::string_view public_key_hex,
                        const VersionNumber& own, const std::optional<VersionNumber>& offered) {
    const VersionNumber version = VerifySignedBytes(file, public_key_hex);
    // An empty fault means the version is acceptable; otherwise the text completes the sentence
    // thrown below.
    const std::string fault = UpdaterVersionFault(version, own, offered);
    if (!fault.empty())
        throw Error("The updater's signed version " + ToText(version) + " " + fault);
}

// Returns the signed version without comparing it to another; VerifyNewerUpdater adds that
// comparison.
VersionNumber VerifySignedFile(const std::string& path, std::string_view public_key_hex) {
    ParsePublicKeyHex(public_key_hex);  // a missing key is the reason, not an unreadable file
    std::vector<std::uint8_t> file;
    ReadWholeFile(path, file);
    return VerifySignedBytes(file, public_key_hex);
}

}  // namespace zumbrela
