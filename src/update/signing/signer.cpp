/*
 * Makes, loads and saves Ed25519 private keys through OpenSSL and signs updaters with them.
 * SignedCopy appends what SignatureTrailer returns, and that in turn has SigningKey::Sign sign the
 * bytes from UpdaterSigningMessage, so the layout agrees with what VerifySignedBytes expects.
 * OpenSSL objects are held by owning pointers, and a failed call leaves as an Error.
 */
#include "update/signing/signer.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "platform/error.h"

namespace zumbrela {
namespace {

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};

// `what` names the step, not always the exact call: Generate reports a context that could not be
// made under the name of the init call.
[[noreturn]] void Fail(const char* what) {
    throw Error(std::string("OpenSSL: ") + what + " failed");
}

}  // namespace

// Defined here so that the header needs only a forward declaration of evp_pkey_st and no OpenSSL
// header.
void SigningKey::Free::operator()(evp_pkey_st* key) const { EVP_PKEY_free(key); }

SigningKey SigningKey::Generate() {
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> context(
        EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1) Fail("EVP_PKEY_keygen_init");
    // Null asks EVP_PKEY_keygen to allocate the key; the returned SigningKey becomes its owner.
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_keygen(context.get(), &key) != 1) Fail("EVP_PKEY_keygen");
    return SigningKey(key);
}

SigningKey SigningKey::FromPem(const std::string& pem) {
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) Fail("BIO_new_mem_buf");
    // No pass-phrase callback: an encrypted key fails here instead of prompting on a terminal.
    EVP_PKEY* key = PEM_read_bio_PrivateKey(
        bio.get(), nullptr, [](char*, int, int, void*) { return 0; }, nullptr);
    if (!key) throw Error("Not a PEM private key (an encrypted key is not supported)");
    // Owned before the type check, so that the throw below frees the key. The PEM reader also
    // accepts other kinds, such as RSA.
    SigningKey result(key);
    if (EVP_PKEY_get_id(key) != EVP_PKEY_ED25519)
        throw Error("The private key is not an Ed25519 key");
    return result;
}

std::string SigningKey::ToPem() const {
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    if (!bio) Fail("BIO_new");
    // The null cipher means the key is written unencrypted, the only form FromPem reads back.
    if (PEM_write_bio_PrivateKey(bio.get(), key_.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        Fail("PEM_write_bio_PrivateKey");
    char* data = nullptr;
    // `data` points into the BIO's own buffer and has no closing NUL, so the text is copied by
    // length before the BIO is freed.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

PublicKey SigningKey::Public() const {
    PublicKey key{};
    std::size_t size = key.size();
    if (EVP_PKEY_get_raw_public_key(key_.get(), key.data(), &size) != 1 || size != key.size())
        Fail("EVP_PKEY_get_raw_public_key");
    return key;
}

Signature SigningKey::Sign(std::span<const std::uint8_t> payload) const {
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> context(EVP_MD_CTX_new());
    if (!context) Fail("EVP_MD_CTX_new");
    if (EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get()) != 1)
        Fail("EVP_DigestSignInit");
    Signature signature{};
    // Room available on the way in, bytes written on the way out; anything but 64 counts as a
    // failure.
    std::size_t size = signature.size();
    if (EVP_DigestSign(context.get(), signature.data(), &size, payload.data(), payload.size()) !=
            1 ||
        size != signature.size())
        Fail("EVP_DigestSign");
    return signature;
}

// VerifySignedBytes finds these parts by fixed distances from the file's end, so their order and
// sizes must not change alone. `payload` must be the bare updater: a trailer already on it would
// be signed as part of the program.
std::vector<std::uint8_t> SignatureTrailer(std::span<const std::uint8_t> payload,
                                           const SigningKey& key, const VersionNumber& version) {
    const EncodedVersion encoded = EncodeVersion(version);
    const Signature signature = key.Sign(UpdaterSigningMessage(version, payload));
    std::vector<std::uint8_t> trailer(encoded.begin(), encoded.end());
    trailer.insert(trailer.end(), signature.begin(), signature.end());
    trailer.insert(trailer.end(), kSignatureMagic.begin(), kSignatureMagic.end());
    return trailer;
}

std::vector<std::uint8_t> SignedCopy(std::span<const std::uint8_t> payload, const SigningKey& key,
                                     const VersionNumber& version) {
    std::vector<std::uint8_t> file(payload.begin(), payload.end());
    const std::vector<std::uint8_t> trailer = SignatureTrailer(payload, key, version);
    file.insert(file.end(), trailer.begin(), trailer.end());
    return file;
}

}  // namespace zumbrela
