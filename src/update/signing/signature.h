#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zumbrela {

// A signed updater is the program file itself followed by a trailer:
//
//   payload             the updater exactly as built, any length
//   signature (64)      Ed25519 signature over the payload alone
//   magic (8)           "ZBSIG\x01\r\n": marks the trailer; the line-end bytes make a
//                       text-mode transfer that mangles line ends fail loudly
//
// Appending keeps the file runnable: executable loaders ignore bytes past the image.
inline constexpr std::size_t kSignatureSize = 64;
inline constexpr std::size_t kPublicKeySize = 32;
inline constexpr std::array<std::uint8_t, 8> kSignatureMagic = {'Z', 'B',  'S',  'I',
                                                                'G', 0x01, '\r', '\n'};
inline constexpr std::size_t kSignatureTrailerSize = kSignatureSize + kSignatureMagic.size();

using Signature = std::array<std::uint8_t, kSignatureSize>;
using PublicKey = std::array<std::uint8_t, kPublicKeySize>;

// The reasons a file is refused, as the error messages carry them.
inline constexpr const char* kNoTrustedKeyMessage =
    "No trusted publisher key is configured, so no updater is trusted";
inline constexpr const char* kBadTrustedKeyMessage =
    "The trusted publisher key is not 64 hexadecimal digits";
inline constexpr const char* kNoSignatureMessage = "The updater carries no signature";
inline constexpr const char* kBadSignatureMessage =
    "The updater's signature does not match the trusted publisher key";

// The key as 64 hexadecimal digits (either case; nothing else, not even blanks). Throws
// Error(kNoTrustedKeyMessage) for an empty text and Error(kBadTrustedKeyMessage) otherwise.
PublicKey ParsePublicKeyHex(std::string_view hex);
// Lower-case hexadecimal of any bytes.
std::string ToHex(std::span<const std::uint8_t> bytes);

// True when `file` ends in a signature trailer (whatever the signature's worth).
bool HasSignatureTrailer(std::span<const std::uint8_t> file);

// Checks a whole signed file held in memory. Throws Error with one of the messages above.
void VerifySignedBytes(std::span<const std::uint8_t> file, std::string_view public_key_hex);

// Checks the Ed25519 signature appended to the file at `path` against the trusted
// publisher's public key (hex). Throws Error saying why the file is not trusted.
void VerifySignedFile(const std::string& path, std::string_view public_key_hex);

}  // namespace zumbrela
