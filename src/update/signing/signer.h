#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "update/signing/signature.h"

struct evp_pkey_st;

namespace zumbrela {

// The publisher's private Ed25519 key, as the signing tool and the tests hold it.
class SigningKey {
public:
    static SigningKey Generate();
    // A PKCS#8 PEM private key; throws Error when it is not an Ed25519 one.
    static SigningKey FromPem(const std::string& pem);

    std::string ToPem() const;
    PublicKey Public() const;
    std::string PublicHex() const { return ToHex(Public()); }
    Signature Sign(std::span<const std::uint8_t> payload) const;

private:
    struct Free {
        void operator()(evp_pkey_st* key) const;
    };
    explicit SigningKey(evp_pkey_st* key) : key_(key) {}
    std::unique_ptr<evp_pkey_st, Free> key_;
};

// `payload` followed by its signature trailer for `version`: the form a published updater takes.
std::vector<std::uint8_t> SignedCopy(std::span<const std::uint8_t> payload, const SigningKey& key,
                                     const VersionNumber& version);
// The trailer alone.
std::vector<std::uint8_t> SignatureTrailer(std::span<const std::uint8_t> payload,
                                           const SigningKey& key, const VersionNumber& version);

}  // namespace zumbrela
