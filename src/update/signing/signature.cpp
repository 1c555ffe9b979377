#include "update/signing/signature.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/error.h"
#include "platform/file_io.h"
#include "update/signing/curve_point.h"
#include "update/signing/version.h"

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

std::vector<std::uint8_t> SigningMessage(std::span<const std::uint8_t> version,
                                         std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> message(kUpdaterSigningContext.begin(), kUpdaterSigningContext.end());
    message.reserve(message.size() + version.size() + payload.size());
    message.insert(message.end(), version.begin(), version.end());
    message.insert(message.end(), payload.begin(), payload.end());
    return message;
}

}  // namespace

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
    return EVP_DigestVerify(context.get(), signature.data(), signature.size(), payload.data(),
                            payload.size()) == 1;
}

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
    if (!IsEd25519Point(key)) throw Error(kNotAPointMessage);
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
    if (!VerifyEd25519(key, SigningMessage(version, file.first(payload_size)), signature))
        throw Error(kBadSignatureMessage);
    int parts[4] = {};
    for (std::size_t i = 0; i < 4; ++i) {
        std::uint32_t value = 0;
        for (std::size_t b = 0; b < 4; ++b) value = (value << 8) | version[i * 4 + b];
        if (value > 0x7FFFFFFFu) throw Error(kBadVersionMessage);
        parts[i] = static_cast<int>(value);
    }
    return {parts[0], parts[1], parts[2], parts[3]};
}

void VerifyNewerUpdater(std::span<const std::uint8_t> file, std::string_view public_key_hex,
                        const VersionNumber& own) {
    const VersionNumber version = VerifySignedBytes(file, public_key_hex);
    if (!(version > own))
        throw Error("The updater's signed version " + ToText(version) +
                    " is not newer than this program's " + ToText(own));
}

VersionNumber VerifySignedFile(const std::string& path, std::string_view public_key_hex) {
    ParsePublicKeyHex(public_key_hex);  // a missing key is the reason, not an unreadable file
    std::vector<std::uint8_t> file;
    ReadWholeFile(path, file);
    return VerifySignedBytes(file, public_key_hex);
}

}  // namespace zumbrela
