#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "update/signing/version.h"

namespace zumbrela {

// A signed updater is the program file itself followed by a trailer:
//
//   payload             the updater exactly as built, any length
//   version (16)        the updater's version: four unsigned 32-bit numbers, big-endian
//   signature (64)      Ed25519 signature over the signed message below
//   magic (8)           "ZBSIG\x02\r\n": marks the trailer; the line-end bytes make a
//                       text-mode transfer that mangles line ends fail loudly
//
// The signed message is kUpdaterSigningContext, the version and the payload, in that order.
// The context keeps a signature made for anything else from passing for an updater's; the
// version lets the program refuse an older updater that a server offers again.
//
// Appending keeps the file runnable: executable loaders ignore bytes past the image.
inline constexpr std::size_t kSignatureSize = 64;
inline constexpr std::size_t kPublicKeySize = 32;
inline constexpr std::size_t kVersionSize = 16;
inline constexpr std::array<std::uint8_t, 8> kSignatureMagic = {'Z', 'B',  'S',  'I',
                                                                'G', 0x02, '\r', '\n'};
inline constexpr std::size_t kSignatureTrailerSize =
    kVersionSize + kSignatureSize + kSignatureMagic.size();
// Fixed length and NUL-terminated, so that no other message can begin the same way.
inline constexpr std::string_view kUpdaterSigningContext{"zumbrela updater signature 2\0", 29};

using Signature = std::array<std::uint8_t, kSignatureSize>;
using PublicKey = std::array<std::uint8_t, kPublicKeySize>;
using EncodedVersion = std::array<std::uint8_t, kVersionSize>;

// The reasons a file is refused, as the error messages carry them.
inline constexpr const char* kNoTrustedKeyMessage =
    "No trusted publisher key is configured, so no updater is trusted";
inline constexpr const char* kBadTrustedKeyMessage =
    "The trusted publisher key is not 64 hexadecimal digits";
inline constexpr const char* kNotAPointMessage =
    "The trusted publisher key is not a point on the Ed25519 curve";
inline constexpr const char* kSmallOrderKeyMessage =
    "The trusted publisher key is a point of small order, which would let forged signatures "
    "verify";
inline constexpr const char* kNoSignatureMessage = "The updater carries no signature";
inline constexpr const char* kBadSignatureMessage =
    "The updater's signature does not match the trusted publisher key";
inline constexpr const char* kBadVersionMessage = "The updater's signed version is malformed";

// The key as 64 hexadecimal digits (either case; nothing else, not even blanks). Throws
// Error(kNoTrustedKeyMessage) for an empty text, Error(kNotAPointMessage) for digits that
// encode no curve point, Error(kSmallOrderKeyMessage) for a point of small order (8 times it
// is the neutral point) and Error(kBadTrustedKeyMessage) otherwise.
PublicKey ParsePublicKeyHex(std::string_view hex);
// Lower-case hexadecimal of any bytes.
std::string ToHex(std::span<const std::uint8_t> bytes);

// Plain Ed25519 (RFC 8032) by OpenSSL: whether `signature` is `key`'s over `message`. Throws
// Error(kNotAPointMessage) for a key OpenSSL refuses outright.
bool VerifyEd25519(const PublicKey& key, std::span<const std::uint8_t> message,
                   std::span<const std::uint8_t> signature);
// The same check, with the message given as pieces one after the other, so that a large
// message is never copied into one piece: [S]B = R + [k]A is checked as OpenSSL does, by
// encoding [S]B - [k]A and comparing it with R, and S must be below the group order. False for
// a key that names no point.
bool VerifyEd25519Pieces(const PublicKey& key,
                         std::span<const std::span<const std::uint8_t>> message_pieces,
                         std::span<const std::uint8_t> signature);

// True when `file` ends in a signature trailer (whatever the signature's worth).
bool HasSignatureTrailer(std::span<const std::uint8_t> file);

EncodedVersion EncodeVersion(const VersionNumber& version);
// What an updater of `version` with `payload` signs: the context, the version, the payload.
std::vector<std::uint8_t> UpdaterSigningMessage(const VersionNumber& version,
                                                std::span<const std::uint8_t> payload);

// Checks a whole signed file held in memory and returns the version it was signed for.
// Throws Error with one of the messages above.
VersionNumber VerifySignedBytes(std::span<const std::uint8_t> file,
                                std::string_view public_key_hex);
// The same, and the signed version must be newer than `own`: an updater the publisher once
// signed for this version or an earlier one is never run again. Throws Error("The updater's
// signed version <v> is not newer than this program's <own>") for one that is not. When an
// update check offered a version for it, the signed version must be exactly `offered`:
// Error("The updater's signed version <v> is not the offered version <offered>").
void VerifyNewerUpdater(std::span<const std::uint8_t> file, std::string_view public_key_hex,
                        const VersionNumber& own,
                        const std::optional<VersionNumber>& offered = std::nullopt);

// Checks the file at `path` as VerifySignedBytes does and returns its signed version.
// Throws Error saying why the file is not trusted.
VersionNumber VerifySignedFile(const std::string& path, std::string_view public_key_hex);

}  // namespace zumbrela
