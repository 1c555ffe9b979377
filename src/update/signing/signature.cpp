#include "update/signing/signature.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/error.h"
#include "platform/file_io.h"

namespace zumbrela {
namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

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

bool Ed25519Verify(const PublicKey& key, std::span<const std::uint8_t> payload,
                   std::span<const std::uint8_t> signature) {
    std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
    // A 32-byte string that is no point on the curve is refused here: as good as no key.
    if (!pkey) throw Error(kBadTrustedKeyMessage);
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> context(EVP_MD_CTX_new());
    if (!context) ThrowOpenSslFailure("EVP_MD_CTX_new");
    // Ed25519 hashes internally: no digest is named, and the message goes in one piece.
    if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        ThrowOpenSslFailure("EVP_DigestVerifyInit");
    return EVP_DigestVerify(context.get(), signature.data(), signature.size(), payload.data(),
                            payload.size()) == 1;
}

}  // namespace

PublicKey ParsePublicKeyHex(std::string_view hex) {
    if (hex.empty()) throw Error(kNoTrustedKeyMessage);
    if (hex.size() != kPublicKeySize * 2) throw Error(kBadTrustedKeyMessage);
    PublicKey key{};
    for (std::size_t i = 0; i < key.size(); ++i) {
        const int high = HexDigit(hex[2 * i]);
        const int low = HexDigit(hex[2 * i + 1]);
        if (high < 0 || low < 0) throw Error(kBadTrustedKeyMessage);
        key[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return key;
}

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

bool HasSignatureTrailer(std::span<const std::uint8_t> file) {
    if (file.size() < kSignatureTrailerSize) return false;
    const auto magic = file.last(kSignatureMagic.size());
    return std::equal(magic.begin(), magic.end(), kSignatureMagic.begin());
}

void VerifySignedBytes(std::span<const std::uint8_t> file, std::string_view public_key_hex) {
    // The key first: without one nothing can be trusted, whatever the file holds.
    const PublicKey key = ParsePublicKeyHex(public_key_hex);
    if (!HasSignatureTrailer(file)) throw Error(kNoSignatureMessage);
    const std::size_t payload_size = file.size() - kSignatureTrailerSize;
    if (!Ed25519Verify(key, file.first(payload_size), file.subspan(payload_size, kSignatureSize)))
        throw Error(kBadSignatureMessage);
}

void VerifySignedFile(const std::string& path, std::string_view public_key_hex) {
    ParsePublicKeyHex(public_key_hex);  // a missing key is the reason, not an unreadable file
    std::vector<std::uint8_t> file;
    ReadWholeFile(path, file);
    VerifySignedBytes(file, public_key_hex);
}

}  // namespace zumbrela
