// The updater's signature trailer: which files the check accepts, which reason it gives for
// every other one, and the publisher's signing tool that makes them.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>
#include <sstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"
#include "support/error_message.h"
#include "support/temp_dir.h"
#include "update/signing/sign_tool.h"
#include "update/signing/signature.h"
#include "update/signing/signer.h"

namespace zumbrela {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The four components differ from one another, so a version read back with two of them swapped or
// taken from the wrong offset would not compare equal.
constexpr VersionNumber kSigned{1, 2, 3, 4};

// Turns a check into text that a table can compare: the message of the error thrown, or an empty
// string when the file is accepted. The version that VerifySignedBytes returns is dropped here, so
// tests that care about it call that function directly.
std::string VerifyError(const Bytes& file, const std::string& key_hex) {
    return test::MessageOf([&] { VerifySignedBytes(file, key_hex); });
}

// Makes a repeatable payload without random data. The byte values run 5, 18, 31 and so on,
// wrapping at 256 (i = 20 gives 265, stored as 9). Neighbouring bytes always differ, so cutting or
// shifting the payload really changes its content. A size of 0 gives an empty payload.
Bytes Program(std::size_t size) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 13 + 5);
    return bytes;
}

std::string Upper(std::string text) {
    // toupper is undefined for negative values other than EOF, and a plain char may be negative,
    // hence the cast to unsigned char first.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Reads two digits per byte, so "af82" becomes 0xAF, 0x82. It is meant for constants in this file
// only: a last odd digit is dropped without notice, and std::stoi throws only if a pair does not
// start with something it can read as a number.
Bytes FromHex(std::string_view hex) {
    Bytes bytes;
    // The condition is written as i + 1 < size because size() - 1 would wrap around to a huge
    // number for an empty string, and the message of TEST 1 is empty.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(
            static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return bytes;
}

// Lets unique_ptr own an OpenSSL key, so it is released on every way out of a helper, including
// the ones that report a failure.
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Builds a key from the 32 raw secret bytes. OpenSSL reports failure by returning null, which
// arrives here as an empty unique_ptr, so callers must test the pointer before using it.
std::unique_ptr<EVP_PKEY, PkeyFree> OpenSslKey(const Bytes& secret) {
    return std::unique_ptr<EVP_PKEY, PkeyFree>(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, secret.data(), secret.size()));
}

// Derives the public key through OpenSSL alone, as a second opinion on the constants in the vector
// table. On failure it records a test failure and still returns the key, because the fatal gtest
// macros cannot be used in a function that returns a value.
PublicKey OpenSslPublicKey(const Bytes& secret) {
    PublicKey key{};
    // This is an in and out parameter: OpenSSL reads the room available from it and writes back
    // the length used.
    std::size_t size = key.size();
    const auto pkey = OpenSslKey(secret);
    if (!pkey || EVP_PKEY_get_raw_public_key(pkey.get(), key.data(), &size) != 1) ADD_FAILURE();
    return key;
}

// Signs with OpenSSL alone, without SigningKey. Ed25519 signatures are deterministic, so the same
// secret and message must give the same 64 bytes each time, which is what allows a comparison with
// a published signature.
Bytes OpenSslSign(const Bytes& secret, const Bytes& message) {
    const auto pkey = OpenSslKey(secret);
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> context(EVP_MD_CTX_new());
    Bytes signature(kSignatureSize);
    std::size_t size = signature.size();
    // The order of the conditions matters: the null tests come first and || stops at the first
    // failure, so neither OpenSSL call sees a null key or context. The digest argument of
    // EVP_DigestSignInit is null because Ed25519 does its own hashing and OpenSSL rejects a
    // separate digest for it.
    if (!pkey || !context ||
        EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1 ||
        EVP_DigestSign(context.get(), signature.data(), &size, message.data(), message.size()) != 1)
        ADD_FAILURE() << "OpenSSL cannot sign";
    return signature;
}

// The buffer has the 64 bytes that SHA-512 produces; EVP_Digest writes into it without being told
// its size, so another digest here would need another length.
Bytes Sha512(const Bytes& data) {
    Bytes digest(64);
    unsigned int size = 0;
    EXPECT_EQ(EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_sha512(), nullptr), 1);
    return digest;
}

// Works like VerifyError but for the key text alone: an empty result means that the key was parsed
// without an error.
std::string KeyError(const std::string& hex) {
    return test::MessageOf([&] { ParsePublicKeyHex(hex); });
}

// Each variant below is a copy of one correctly signed file with a single thing altered, so the
// expected message can be traced to that one change. The layout these edits rely on is payload,
// version, signature, magic.
TEST(UpdaterSignature, AcceptsOnlyTheTrustedPublishersUnchangedFile) {
    const SigningKey publisher = SigningKey::Generate();
    const SigningKey stranger = SigningKey::Generate();
    const std::string key = publisher.PublicHex();
    const Bytes program = Program(1000);
    const Bytes signed_file = SignedCopy(program, publisher, kSigned);
    // This has to be fatal: the edits below index into the trailer by offset and would write
    // outside the vector if it were shorter than expected.
    ASSERT_EQ(signed_file.size(), program.size() + kSignatureTrailerSize);

    Bytes flipped_payload = signed_file;
    flipped_payload[10] ^= 0x01;
    Bytes flipped_signature = signed_file;
    // Skips the payload and the version field to land on the sixth byte of the signature itself.
    flipped_signature[program.size() + kVersionSize + 5] ^= 0x80;
    Bytes flipped_version = signed_file;
    // Hits the fourth byte of the version field. The signature is left as it was, so this row
    // shows that the version is covered by the signature and not merely stored beside it.
    flipped_version[program.size() + 3] ^= 0x01;
    Bytes extra_byte_after = signed_file;
    // The magic is looked for at the very end of the file. One more byte moves it away from there,
    // so the file counts as unsigned instead of badly signed.
    extra_byte_after.push_back(0);
    Bytes payload_cut = signed_file;
    // The trailer stays whole and at the end, so it is still found; only the signed bytes have
    // changed. That is why this row expects a bad signature while the appended byte expects none.
    payload_cut.erase(payload_cut.begin());
    // A file that ends in the magic but is too short to hold a whole trailer must be reported as
    // unsigned, without reading in front of its first byte.
    Bytes only_magic(kSignatureMagic.begin(), kSignatureMagic.end());
    // Builds a trailer that is correct in form, with a signature of zeros, so that the file gets
    // past the search for a trailer and is refused by the signature check. The version goes in
    // first, resize then pads with zeros for exactly the length of a signature, and the magic
    // closes it.
    Bytes zero_signature = program;
    const EncodedVersion version = EncodeVersion(kSigned);
    zero_signature.insert(zero_signature.end(), version.begin(), version.end());
    zero_signature.resize(program.size() + kVersionSize + kSignatureSize, 0);
    zero_signature.insert(zero_signature.end(), kSignatureMagic.begin(), kSignatureMagic.end());

    // An empty error means the file must be accepted. The malformed keys each break one rule:
    // substr(1) leaves 63 digits, the "g" and blank rows keep the length of 64 but hold a
    // character that is no digit, and key + key has 128 valid digits. The two rows without a key
    // expect the same message for a signed and an unsigned file.
    const struct {
        const char* name;
        Bytes file;
        std::string key;
        std::string error;
    } cases[] = {
        {"signed_by_the_publisher", signed_file, key, ""},
        {"key_in_upper_case", signed_file, Upper(key), ""},
        {"empty_program_signed", SignedCopy({}, publisher, kSigned), key, ""},
        {"signed_by_someone_else", SignedCopy(program, stranger, kSigned), key,
         kBadSignatureMessage},
        {"program_changed_after_signing", flipped_payload, key, kBadSignatureMessage},
        {"signature_changed", flipped_signature, key, kBadSignatureMessage},
        {"version_changed", flipped_version, key, kBadSignatureMessage},
        {"all_zero_signature", zero_signature, key, kBadSignatureMessage},
        {"first_byte_lost", payload_cut, key, kBadSignatureMessage},
        {"unsigned_program", program, key, kNoSignatureMessage},
        {"byte_appended_after_trailer", extra_byte_after, key, kNoSignatureMessage},
        {"magic_alone", only_magic, key, kNoSignatureMessage},
        {"empty_file", {}, key, kNoSignatureMessage},
        // Without a trusted key, nothing is trusted; that is the reason, not the file.
        {"no_key_configured_signed", signed_file, "", kNoTrustedKeyMessage},
        {"no_key_configured_unsigned", program, "", kNoTrustedKeyMessage},
        {"key_one_digit_short", signed_file, key.substr(1), kBadTrustedKeyMessage},
        {"key_not_hex", signed_file, "g" + key.substr(1), kBadTrustedKeyMessage},
        {"key_with_blank", signed_file, " " + key.substr(1), kBadTrustedKeyMessage},
        {"key_twice_as_long", signed_file, key + key, kBadTrustedKeyMessage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VerifyError(c.file, c.key), c.error);
    }
}

// Runs the check without an offered version, so only the signature, the form of the version and
// its order relative to `own` can decide the result.
std::string NewerError(const Bytes& file, const std::string& key_hex, const VersionNumber& own) {
    return test::MessageOf([&] { VerifyNewerUpdater(file, key_hex, own); });
}

// A trailer whose signature covers `message` rather than what an updater signs.
Bytes SignedOver(const Bytes& payload, const SigningKey& key, const VersionNumber& version,
                 const Bytes& message) {
    Bytes file = payload;
    const EncodedVersion encoded = EncodeVersion(version);
    // The message is signed exactly as given and is not compared with `version`. This lets a row
    // write one version into the trailer while the signature covers another, which SignedCopy has
    // no parameter for.
    const Signature signature = key.Sign(message);
    file.insert(file.end(), encoded.begin(), encoded.end());
    file.insert(file.end(), signature.begin(), signature.end());
    file.insert(file.end(), kSignatureMagic.begin(), kSignatureMagic.end());
    return file;
}

// Puts the pieces in the order an updater's signature covers them: context, version, payload. This
// differs from the order in the file, where the version follows the payload. The text is a
// string_view so that a zero byte inside it is kept.
Bytes Concat(std::string_view text, std::span<const std::uint8_t> version,
             std::span<const std::uint8_t> payload) {
    Bytes bytes(text.begin(), text.end());
    bytes.insert(bytes.end(), version.begin(), version.end());
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

TEST(UpdaterSignature, OnlyAnUpdaterSignedForANewerVersionIsAccepted) {
    const SigningKey publisher = SigningKey::Generate();
    const std::string key = publisher.PublicHex();
    // Picked so that comparing the wrong component gives the wrong answer: 1.0.9099.40000 has a
    // higher revision but is older, and 1.0.9101.0 has a lower revision but is newer.
    const VersionNumber own{1, 0, 9100, 500};
    const Bytes program = Program(700);
    const EncodedVersion newer = EncodeVersion({1, 0, 9101, 0});
    const std::string not_newer = " is not newer than this program's 1.0.9100.500";
    // A version beyond what the format allows, yet signed: refused for its form.
    EncodedVersion huge = newer;
    // Sets the top bit of the first version byte. EncodeVersion is given only valid numbers here,
    // so the bytes are altered after encoding.
    huge[0] = 0x80;

    // The accepted rows step up a different component each, and the refused ones cover equality,
    // one revision less, and a lower build with a higher revision. The rows made with SignedOver
    // all carry a version that would be newer, so only the signature can refuse them. The length
    // 23 for the release notes text counts its 22 characters and the zero byte, which a
    // string_view made from the bare literal would leave out.
    const struct {
        const char* name;
        Bytes file;
        std::string error;
    } cases[] = {
        {"newer_revision", SignedCopy(program, publisher, {1, 0, 9100, 501}), ""},
        {"newer_build", SignedCopy(program, publisher, {1, 0, 9101, 0}), ""},
        {"newer_major", SignedCopy(program, publisher, {2, 0, 0, 0}), ""},
        {"equal", SignedCopy(program, publisher, own),
         "The updater's signed version 1.0.9100.500" + not_newer},
        {"older_revision", SignedCopy(program, publisher, {1, 0, 9100, 499}),
         "The updater's signed version 1.0.9100.499" + not_newer},
        {"older_build_higher_revision", SignedCopy(program, publisher, {1, 0, 9099, 40000}),
         "The updater's signed version 1.0.9099.40000" + not_newer},
        {"signature_over_another_version",
         SignedOver(program, publisher, {1, 0, 9101, 0},
                    Concat(kUpdaterSigningContext, huge, program)),
         kBadSignatureMessage},
        // The same key's signature over the same version and bytes, but made for something else.
        {"other_context",
         SignedOver(program, publisher, {1, 0, 9101, 0},
                    Concat(std::string_view("zumbrela release notes\0", 23), newer, program)),
         kBadSignatureMessage},
        {"no_context", SignedOver(program, publisher, {1, 0, 9101, 0}, Concat("", newer, program)),
         kBadSignatureMessage},
        // The form of an earlier trailer: the bytes alone were signed.
        {"bytes_alone_signed", SignedOver(program, publisher, {1, 0, 9101, 0}, program),
         kBadSignatureMessage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NewerError(c.file, key, own), c.error);
    }

    // A signed version out of range is refused for its form even with a good signature.
    Bytes out_of_range = program;
    // The trailer is put together by hand because SignedOver takes a VersionNumber and would
    // encode a valid one. The order must stay version, signature, magic.
    out_of_range.insert(out_of_range.end(), huge.begin(), huge.end());
    // The signature covers the same out-of-range bytes that the trailer carries, so it is genuine
    // and the form of the version is the only reason left to refuse. In the table above, the
    // trailer carried a different version from the signed one and the message was about the
    // signature instead.
    const Signature over_huge = publisher.Sign(Concat(kUpdaterSigningContext, huge, program));
    out_of_range.insert(out_of_range.end(), over_huge.begin(), over_huge.end());
    out_of_range.insert(out_of_range.end(), kSignatureMagic.begin(), kSignatureMagic.end());
    EXPECT_EQ(NewerError(out_of_range, key, own), kBadVersionMessage);
}

// A server may hand out any updater the publisher ever signed; once a check has offered a
// version, only that one is run, even where an older or a later one would still be newer.
TEST(UpdaterSignature, AnOfferedVersionMustBeTheSignedOneExactly) {
    const SigningKey publisher = SigningKey::Generate();
    const VersionNumber own{1, 0, 9100, 500};
    const VersionNumber offered{1, 0, 9102, 0};
    const Bytes program = Program(700);
    // Both the older and the later updater are newer than `own`, so only the comparison with the
    // offer can refuse them. In "offered_but_not_newer" the offer matches exactly, which shows
    // that a matching offer does not replace the rule that an updater must be newer. With nullopt,
    // the rule about the offer does not apply.
    const struct {
        const char* name;
        VersionNumber signed_for;
        std::optional<VersionNumber> offered;
        std::string error;
    } cases[] = {
        {"the_offered_version", offered, offered, ""},
        {"older_updater_replayed",
         {1, 0, 9101, 0},
         offered,
         "The updater's signed version 1.0.9101.0 is not the offered version 1.0.9102.0"},
        {"later_than_offered",
         {1, 0, 9102, 1},
         offered,
         "The updater's signed version 1.0.9102.1 is not the offered version 1.0.9102.0"},
        {"offered_but_not_newer", own, own,
         "The updater's signed version 1.0.9100.500 is not newer than this program's 1.0.9100.500"},
        {"nothing_offered", {1, 0, 9101, 0}, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is signed inside the lambda, so an error while signing would also appear as a
        // message and fail the comparison instead of ending the test.
        EXPECT_EQ(test::MessageOf([&] {
                      VerifyNewerUpdater(SignedCopy(program, publisher, c.signed_for),
                                         publisher.PublicHex(), own, c.offered);
                  }),
                  c.error);
    }
}

// RFC 8032, section 7.1: TEST 1, 2, 3 and SHA(abc). Each row is checked against OpenSSL too
// (the public key derived from the secret, the signature made again), so a mistyped constant
// shows as such rather than as a fault of our verifier.
TEST(UpdaterSignature, VerifierAgreesWithThePublishedTestVectors) {
    const struct {
        const char* name;
        const char* secret;
        const char* public_key;
        const char* message;
        const char* signature;
    } vectors[] = {
        {"TEST 1", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
         "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
         "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e3970"
         "1cf9b46bd25bf5f0595bbe24655141438e7a100b"},
        {"TEST 2", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
         "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
         "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613"
         "d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
        {"TEST 3", "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
         "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
         "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760"
         "984dc6594a7c15e9716ed28dc027beceea1ec40a"},
        {"TEST SHA(abc)", "833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42",
         "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a"
         "3f"
         "eebbd454d4423643ce80e2a9ac94fa54ca49f",
         "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c6"
         "6431e0303dca179c138ac17ad9bef1177331a704"},
    };
    for (const auto& v : vectors) {
        SCOPED_TRACE(v.name);
        const Bytes secret = FromHex(v.secret);
        const PublicKey key = ParsePublicKeyHex(v.public_key);
        const Bytes message = FromHex(v.message);
        const Bytes signature = FromHex(v.signature);
        // Fatal because the loops below index bytes up to 63 of the signature.
        ASSERT_EQ(signature.size(), kSignatureSize);

        // The constants, checked with OpenSSL alone.
        EXPECT_EQ(OpenSslPublicKey(secret), key);
        EXPECT_EQ(OpenSslSign(secret, message), signature);

        EXPECT_TRUE(VerifyEd25519(key, message, signature));
        // Appending a byte, rather than changing one, also works for TEST 1, whose message is
        // empty and has nothing to flip.
        Bytes other_message = message;
        other_message.push_back(0);
        EXPECT_FALSE(VerifyEd25519(key, other_message, signature));
        // These are the first and last bits of the two halves of the signature: bits 0 and 255 lie
        // in R (bytes 0 to 31), 256 and 511 in S (bytes 32 to 63). Bit 255, for example, is byte
        // 31 with mask 0x80.
        for (const std::size_t bit : {0u, 255u, 256u, 511u}) {
            Bytes flipped = signature;
            flipped[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
            EXPECT_FALSE(VerifyEd25519(key, message, flipped)) << "bit " << bit;
        }

        // The same message cut into pieces at every place, empty pieces included.
        const std::span<const std::uint8_t> whole(message);
        // The bound is inclusive so that the last piece also gets to be empty. For the two bytes
        // of TEST 3 the cuts are 0, 1 and 2; for the empty message of TEST 1 the loop still runs
        // once, with three empty pieces.
        for (std::size_t cut = 0; cut <= message.size(); ++cut) {
            const std::span<const std::uint8_t> pieces[] = {
                whole.first(cut), {}, whole.subspan(cut)};
            EXPECT_TRUE(VerifyEd25519Pieces(key, pieces, signature)) << "cut at " << cut;
        }
        // Together these pieces spell other_message, the message with a zero byte added. The
        // result must depend on the joined bytes, so a last piece that was skipped would show up
        // here as an accepted signature.
        const std::span<const std::uint8_t> other[] = {whole, std::span(other_message).last(1)};
        EXPECT_FALSE(VerifyEd25519Pieces(key, other, signature));
        const std::span<const std::uint8_t> one[] = {whole};
        // A step of 17 moves two bytes and one bit at a time, so the 31 flips (0, 17, 34 up to
        // 510) reach both halves and all eight bit positions without trying all 512.
        for (std::size_t bit = 0; bit < 512; bit += 17) {
            Bytes flipped = signature;
            flipped[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
            EXPECT_FALSE(VerifyEd25519Pieces(key, one, flipped)) << "bit " << bit;
        }
        // S plus the group order names the same number modulo the order: a second signature
        // for the same message, which neither check may take.
        const Bytes order =
            FromHex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
        // Only the second half is changed; R in the first 32 bytes stays the same.
        Bytes malleated = signature;
        unsigned carry = 0;
        for (std::size_t i = 0; i < 32; ++i) {
            // Adds two 32-byte little-endian numbers, lowest byte first. In TEST 1 the first step
            // is 0x5f + 0xed = 0x14c, which stores 0x4c and carries 1; the next is 0xb8 + 0xd3 + 1
            // = 0x18c, which stores 0x8c and carries 1 again. S is below the order, which is a
            // little over 2^252, so the sum fits in 32 bytes and no carry is left at the end.
            const unsigned sum = malleated[32 + i] + order[i] + carry;
            malleated[32 + i] = static_cast<std::uint8_t>(sum);
            carry = sum >> 8;
        }
        // Both forms of the check must insist that S is below the group order. Reducing S first
        // would turn this back into the valid signature and accept it.
        EXPECT_FALSE(VerifyEd25519(key, message, malleated));
        EXPECT_FALSE(VerifyEd25519Pieces(key, one, malleated));
    }
    // SHA(abc)'s message is SHA-512 of "abc", as the RFC says.
    EXPECT_EQ(ToHex(Sha512({'a', 'b', 'c'})), std::string(vectors[3].message));
}

TEST(UpdaterSignature, AKeyThatIsNoCurvePointIsRefused) {
    // y = 2 has no x on the curve; y = 1 is the neutral point, whose x = 0 has no negative.
    std::string y2(64, '0');
    // The encoding is little-endian, so the first two digits are the lowest byte: setting the
    // second digit gives 0x02, which is y = 2.
    y2[1] = '2';
    std::string negative_zero(64, '0');
    negative_zero[1] = '1';
    // Digit 62 is the high half of the last byte, so this makes it 0x80. That top bit is not part
    // of y but gives the sign of x.
    negative_zero[62] = '8';
    EXPECT_EQ(KeyError(y2), kNotAPointMessage);
    EXPECT_EQ(KeyError(negative_zero), kNotAPointMessage);
    EXPECT_EQ(KeyError(std::string(64, 'f')), kNotAPointMessage);  // y beyond the field
    // The counterpart of the refusals: keys that were really generated must parse, and twenty of
    // them make it unlikely that a check that is too strict passes by luck.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(KeyError(SigningKey::Generate().PublicHex()), "");
}

// The eight points of small order (8 times each is the neutral point), each in its one
// encoding, and the other ways of writing them: y + p for y = 0 and y = 1 (the only ones below
// 19), and x = 0 with its sign bit set. A key of small order lets forgeries verify; the others
// name no point at all.
TEST(UpdaterSignature, AKeyOfSmallOrderIsRefused) {
    // The expected message separates two reasons: a proper encoding of a point of small order, and
    // text that encodes no point. The rows order_8_a and order_8_b, like order_8_c and order_8_d,
    // differ only in the sign bit of the last byte (7a and fa, 05 and 85), so both signs of x are
    // covered. The upper-case row makes sure that the refusal follows the decoded bytes and not
    // the spelling.
    const struct {
        const char* name;
        const char* hex;
        const char* error;  // empty: trusted
    } cases[] = {
        {"neutral", "0100000000000000000000000000000000000000000000000000000000000000",
         kSmallOrderKeyMessage},
        {"order_2", "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
         kSmallOrderKeyMessage},
        {"order_4_x_even", "0000000000000000000000000000000000000000000000000000000000000000",
         kSmallOrderKeyMessage},
        {"order_4_x_odd", "0000000000000000000000000000000000000000000000000000000000000080",
         kSmallOrderKeyMessage},
        {"order_8_a", "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
         kSmallOrderKeyMessage},
        {"order_8_b", "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa",
         kSmallOrderKeyMessage},
        {"order_8_c", "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",
         kSmallOrderKeyMessage},
        {"order_8_d", "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85",
         kSmallOrderKeyMessage},
        {"order_8_a_upper_case", "C7176A703D4DD84FBA3C0B760D10670F2A2053FA2C39CCC64EC7FD7792AC037A",
         kSmallOrderKeyMessage},
        {"neutral_with_x_odd", "0100000000000000000000000000000000000000000000000000000000000080",
         kNotAPointMessage},
        {"neutral_as_y_plus_p", "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
         kNotAPointMessage},
        {"neutral_as_y_plus_p_x_odd",
         "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", kNotAPointMessage},
        {"order_2_with_x_odd", "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
         kNotAPointMessage},
        {"order_4_as_y_plus_p", "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
         kNotAPointMessage},
        {"order_4_as_y_plus_p_x_odd",
         "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", kNotAPointMessage},
        // A key of full order plus a point of order 8 is no small-order key: still trusted.
        {"rfc8032_test1_key", "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a",
         ""},
        {"test1_key_plus_order_8_a",
         "9158312a9a8d6e3b34c891d6d61444f8b8211c5117ebad15bdb0bd68b07e0245", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KeyError(c.hex), c.error);
    }
}

// What a small-order key would let through: with R the neutral point and S = 0 the equation
// holds whenever k times the key is the neutral point, for the neutral key always and for
// 00..00 (order 4) for one message in four. Every such file must be refused for its key.
TEST(UpdaterSignature, ForgeriesForASmallOrderKeyAreRefused) {
    // Starts as zeros for the version and signature fields together; what is not overwritten below
    // remains as S = 0.
    Bytes forged_trailer(kVersionSize + kSignatureSize, 0);
    const EncodedVersion version = EncodeVersion(kSigned);
    std::copy(version.begin(), version.end(), forged_trailer.begin());
    forged_trailer[kVersionSize] = 1;  // R: the neutral point; S stays 0
    forged_trailer.insert(forged_trailer.end(), kSignatureMagic.begin(), kSignatureMagic.end());
    for (const char* key : {"0100000000000000000000000000000000000000000000000000000000000000",
                            "0000000000000000000000000000000000000000000000000000000000000000"}) {
        SCOPED_TRACE(key);
        // Eight payloads of 100 to 800 bytes give eight different messages. With a chance of one
        // in four each, at least one would satisfy the equation about nine times in ten (1 -
        // 0.75^8) for the second key.
        for (std::size_t size = 1; size <= 8; ++size) {
            Bytes file = Program(size * 100);
            file.insert(file.end(), forged_trailer.begin(), forged_trailer.end());
            // The message has to be the one about the key. A bad-signature message would mean that
            // the key had been accepted and the equation tried, which for some other message might
            // hold.
            EXPECT_EQ(VerifyError(file, key), kSmallOrderKeyMessage) << size * 100 << " bytes";
        }
    }
}

TEST(UpdaterSignature, ChecksTheFileOnDisk) {
    test::TempDir folder;
    const SigningKey publisher = SigningKey::Generate();
    const std::string signed_path = folder.file("signed.exe");
    test::WriteBytes(signed_path, SignedCopy(Program(300), publisher, kSigned));
    const std::string missing = folder.file("missing.exe");

    // The file check hands back the version from the trailer, so this also confirms that it was
    // decoded to the value that was signed.
    EXPECT_EQ(VerifySignedFile(signed_path, publisher.PublicHex()), kSigned);
    try {
        VerifySignedFile(missing, publisher.PublicHex());
        ADD_FAILURE() << "a missing file passed";
    } catch (const Error& error) {
        // The text after the path is the system's wording for ENOENT, so the reason for the failed
        // open must reach the user together with the quoted path.
        EXPECT_EQ(error.message(),
                  "Cannot open file \"" + missing + "\". No such file or directory");
    }
    // No key says so even before the file is looked at.
    try {
        // The file is missing as well, so the message reveals which of the two problems is
        // reported first.
        VerifySignedFile(missing, "");
        ADD_FAILURE() << "no key passed";
    } catch (const Error& error) {
        EXPECT_EQ(error.message(), kNoTrustedKeyMessage);
    }
}

TEST(UpdaterSignature, KeyHexReadsBackAsTheSameKey) {
    const SigningKey key = SigningKey::Generate();
    EXPECT_EQ(ParsePublicKeyHex(key.PublicHex()), key.Public());
    // The values 0x00 and 0x0F need their leading zero digit; without it the text would be shorter
    // and every later byte would be read from the wrong place.
    EXPECT_EQ(ToHex(std::vector<std::uint8_t>{0x00, 0x0F, 0xA0, 0xFF}), "000fa0ff");
    // Only the public halves are compared, which is enough: the public key follows from the
    // private one, so a private key changed on its way through PEM would yield another.
    const SigningKey reread = SigningKey::FromPem(key.ToPem());
    EXPECT_EQ(reread.Public(), key.Public());
}

// What one run of the tool leaves behind. In the tests below, code 0 is success, 1 is a request
// that was understood but refused or failed, and 2 is a wrong command line answered with the usage
// text.
struct ToolRun {
    int code;
    std::string out;
    std::string err;
};

// Calls the tool's entry point in this process with string streams in place of the standard ones,
// so no built program is needed. The streams are read only after the call has returned.
ToolRun RunTool(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    const int code = RunSignTool(args, out, err);
    return {code, out.str(), err.str()};
}

TEST(SignTool, MakesAKeySignsAndVerifies) {
    test::TempDir folder;
    const std::string key_path = folder.file("publisher.pem");
    const std::string program_path = folder.file("zumbrelaupdate.exe");
    const Bytes program = Program(5000);
    test::WriteBytes(program_path, program);

    const ToolRun keygen = RunTool({"keygen", key_path});
    ASSERT_EQ(keygen.code, 0) << keygen.err;
    ASSERT_EQ(keygen.out.size(), 65u);  // 64 digits and a line end
    const std::string public_hex = keygen.out.substr(0, 64);
    // The comparison is for equality, so it fails on a missing owner right as well as on an extra
    // right for the group or others.
    EXPECT_EQ(std::filesystem::status(key_path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // The public key can be had again from the private file at any time, in exactly the form that
    // keygen printed.
    EXPECT_EQ(RunTool({"public", key_path}).out, keygen.out);

    // Signing rewrites the program in place, which is why the original bytes are kept in `program`
    // for the comparison below.
    const ToolRun sign = RunTool({"sign", key_path, "1.0.9100.7", program_path});
    ASSERT_EQ(sign.code, 0) << sign.err;
    const Bytes signed_file = test::ReadBytes(program_path);
    // Fatal because the std::equal below is given no end for the second range and relies on it
    // being at least as long as the program.
    ASSERT_EQ(signed_file.size(), program.size() + kSignatureTrailerSize);
    EXPECT_TRUE(std::equal(program.begin(), program.end(), signed_file.begin()));
    EXPECT_EQ(VerifyError(signed_file, public_hex), "");
    EXPECT_EQ(VerifySignedBytes(signed_file, public_hex), (VersionNumber{1, 0, 9100, 7}));

    // Verifying takes the public digits and not the key file, so it can be done by someone who
    // does not hold the private key.
    const ToolRun verify = RunTool({"verify", public_hex, program_path});
    EXPECT_EQ(verify.code, 0);
    EXPECT_EQ(verify.out, program_path + ": good signature, version 1.0.9100.7\n");
}

TEST(SignTool, KeygenCreatesTheKeyForItsOwnerOnlyAndNeverThroughALink) {
    test::TempDir folder;
    // Even with a umask that lets everyone read, the key is never readable by others.
    const mode_t old_mask = ::umask(0);
    const std::string key_path = folder.file("publisher.pem");
    // The umask belongs to the whole process, so it is put back right after this call and before
    // the first ASSERT, which could leave the test early and let later tests run with a mask of 0.
    const ToolRun keygen = RunTool({"keygen", key_path});
    ::umask(old_mask);
    ASSERT_EQ(keygen.code, 0) << keygen.err;
    struct stat info {};
    // lstat describes the name itself; stat would follow a link and report on its target.
    ASSERT_EQ(::lstat(key_path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    // The mask 07777 also takes in the set-user, set-group and sticky bits, so the mode must be
    // 0600 with none of them added.
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    // A link at the name, to a file that exists and to one that does not: neither is written.
    const std::string victim = folder.file("victim.txt");
    test::WriteBytes(victim, {'k', 'e', 'e', 'p'});
    const std::string missing = folder.file("missing.pem");
    const struct {
        const char* name;
        std::string target;
    } links[] = {{"link_to_a_file", victim}, {"link_to_nothing", missing}};
    for (const auto& c : links) {
        SCOPED_TRACE(c.name);
        const std::string link = folder.file(std::string(c.name) + ".pem");
        // symlink does not need its target to exist, so this works for the dangling link too.
        ASSERT_EQ(::symlink(c.target.c_str(), link.c_str()), 0);
        const ToolRun run = RunTool({"keygen", link});
        EXPECT_EQ(run.code, 1);
        EXPECT_EQ(run.err,
                  "zumbrela-sign: Cannot create \"" + link + "\" (it must not exist yet)\n");
        // The link must still be a link: a tool that removed it and put a fresh key file in its
        // place would fail here.
        ASSERT_EQ(::lstat(link.c_str(), &info), 0);
        EXPECT_TRUE(S_ISLNK(info.st_mode));
    }
    EXPECT_EQ(test::ReadBytes(victim), (Bytes{'k', 'e', 'e', 'p'}));
    // Opening a dangling link with O_CREAT alone would create its target. Creation has to be
    // exclusive, as with O_EXCL, for the link itself to count as a file that already exists.
    EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST(SignTool, RefusesWhatWouldLoseAKeyOrDoubleASignature) {
    test::TempDir folder;
    const std::string key_path = folder.file("publisher.pem");
    const std::string program_path = folder.file("zumbrelaupdate.exe");
    test::WriteBytes(program_path, Program(100));
    ASSERT_EQ(RunTool({"keygen", key_path}).code, 0);
    // Both snapshots are taken after the one change that is allowed to each file, the key once
    // created and the program once signed, so the comparisons at the end cover just the refused
    // commands.
    const Bytes key_before = test::ReadBytes(key_path);
    ASSERT_EQ(RunTool({"sign", key_path, "1.0.0.0", program_path}).code, 0);
    const Bytes signed_once = test::ReadBytes(program_path);
    const std::string other_key = SigningKey::Generate().PublicHex();
    const std::string not_a_key = folder.file("not_a_key.pem");
    // Serves two rows: as a key file that is no PEM, and as a file without a trailer for
    // "verify_unsigned".
    test::WriteBytes(not_a_key, {'h', 'e', 'l', 'l', 'o'});

    // The program already carries a signature when these rows run. The garbage key and the bad
    // version are nevertheless the errors reported for it, so both are looked at before the tool
    // complains about signing twice. Rows with code 2 leave the text empty because their output is
    // compared in another way.
    const struct {
        const char* name;
        std::vector<std::string> args;
        int code;
        std::string err;
    } cases[] = {
        {"keygen_over_existing_key",
         {"keygen", key_path},
         1,
         "zumbrela-sign: Cannot create \"" + key_path + "\" (it must not exist yet)\n"},
        {"sign_twice",
         {"sign", key_path, "1.0.0.1", program_path},
         1,
         "zumbrela-sign: \"" + program_path + "\" already carries a signature\n"},
        {"sign_with_garbage_key",
         {"sign", not_a_key, "1.0.0.1", program_path},
         1,
         "zumbrela-sign: Not a PEM private key (an encrypted key is not supported)\n"},
        {"verify_against_other_key",
         {"verify", other_key, program_path},
         1,
         std::string("zumbrela-sign: ") + kBadSignatureMessage + "\n"},
        {"verify_unsigned",
         {"verify", other_key, not_a_key},
         1,
         std::string("zumbrela-sign: ") + kNoSignatureMessage + "\n"},
        {"no_command", {}, 2, ""},
        {"unknown_command", {"publish", key_path}, 2, ""},
        {"sign_without_file", {"sign", key_path}, 2, ""},
        {"sign_without_version", {"sign", key_path, program_path}, 2, ""},
        {"sign_with_a_bad_version",
         {"sign", key_path, "1.0.9100", program_path},
         1,
         "zumbrela-sign: \"1.0.9100\" is not a version (MAJOR.MINOR.BUILD.REVISION, each 0 to "
         "2147483647)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun run = RunTool(c.args);
        EXPECT_EQ(run.code, c.code);
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix. The rest of the usage text may then change without touching this test.
        if (c.code == 2)
            EXPECT_EQ(run.err.rfind("usage: zumbrela-sign keygen PRIVATE.pem\n", 0), 0u) << run.err;
        else
            EXPECT_EQ(run.err, c.err);
    }
    // A message and an exit code alone would not show that nothing was written, so the files
    // themselves are compared after all the refused commands.
    EXPECT_EQ(test::ReadBytes(key_path), key_before);
    EXPECT_EQ(test::ReadBytes(program_path), signed_once);
}

}  // namespace
}  // namespace zumbrela
