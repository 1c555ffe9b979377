// The updater's signature trailer: which files the check accepts, which reason it gives for
// every other one, and the publisher's signing tool that makes them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/error.h"
#include "support/temp_dir.h"
#include "update/signing/sign_tool.h"
#include "update/signing/signature.h"
#include "update/signing/signer.h"

namespace zumbrela {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Turns the outcome of a check into a string that a table can hold: empty for an accepted file,
// the Error's message for a refused one. Exceptions of other types pass through.
std::string VerifyError(const Bytes& file, const std::string& key_hex) {
    try {
        VerifySignedBytes(file, key_hex);
        return "";
    } catch (const Error& error) {
        return error.message();
    }
}

// Repeatable filler: byte i is i * 13 + 5 cut to eight bits, so the first bytes are 5, 18 and 31,
// and byte 20 wraps from 265 to 9. The pattern repeats only after 256 bytes.
Bytes Program(std::size_t size) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 13 + 5);
    return bytes;
}

// The cast to unsigned char matters because std::toupper is undefined for negative values other
// than EOF.
std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Makes one good signed file, derives damaged copies from it, and checks each against the exact
// message expected. The messages separate three stages: the key itself, the presence of a trailer,
// and the signature's match with the program.
TEST(UpdaterSignature, AcceptsOnlyTheTrustedPublishersUnchangedFile) {
    const SigningKey publisher = SigningKey::Generate();
    const SigningKey stranger = SigningKey::Generate();
    const std::string key = publisher.PublicHex();
    const Bytes program = Program(1000);
    const Bytes signed_file = SignedCopy(program, publisher);
    // The trailer follows the program, so the index edits below rely on this size: offsets under
    // 1000 are program, later ones trailer.
    ASSERT_EQ(signed_file.size(), program.size() + kSignatureTrailerSize);

    Bytes flipped_payload = signed_file;
    // One bit of the program changes, byte 10 going from 135 to 134; size and trailer stay as they
    // were.
    flipped_payload[10] ^= 0x01;
    Bytes flipped_signature = signed_file;
    // Index 1005 falls in the signature, which precedes the magic, so the file still looks signed.
    flipped_signature[program.size() + 5] ^= 0x80;
    Bytes extra_byte_after = signed_file;
    // The magic must be the very last bytes; one byte after it makes the file count as unsigned
    // rather than badly signed.
    extra_byte_after.push_back(0);
    Bytes payload_cut = signed_file;
    // Cutting at the front keeps the trailer whole at the end, so the check gets as far as the
    // signature and fails there over 999 bytes.
    payload_cut.erase(payload_cut.begin());
    Bytes only_magic(kSignatureMagic.begin(), kSignatureMagic.end());
    Bytes zero_signature = program;
    // Zeros take the signature's place and the magic follows, giving a well-formed trailer whose
    // signature cannot match.
    zero_signature.resize(program.size() + kSignatureSize, 0);
    zero_signature.insert(zero_signature.end(), kSignatureMagic.begin(), kSignatureMagic.end());

    // An empty error means the file is accepted. In the malformed key cases, substr(1) drops one
    // digit, and putting "g" or a blank in front restores the length, so there the character is at
    // fault and not the size.
    const struct {
        const char* name;
        Bytes file;
        std::string key;
        std::string error;
    } cases[] = {
        {"signed_by_the_publisher", signed_file, key, ""},
        {"key_in_upper_case", signed_file, Upper(key), ""},
        {"empty_program_signed", SignedCopy({}, publisher), key, ""},
        {"signed_by_someone_else", SignedCopy(program, stranger), key, kBadSignatureMessage},
        {"program_changed_after_signing", flipped_payload, key, kBadSignatureMessage},
        {"signature_changed", flipped_signature, key, kBadSignatureMessage},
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

TEST(UpdaterSignature, ChecksTheFileOnDisk) {
    test::TempDir folder;
    const SigningKey publisher = SigningKey::Generate();
    const std::string signed_path = folder.file("signed.exe");
    test::WriteBytes(signed_path, SignedCopy(Program(300), publisher));
    const std::string missing = folder.file("missing.exe");

    EXPECT_NO_THROW(VerifySignedFile(signed_path, publisher.PublicHex()));
    try {
        // Returning normally must count as a failure, hence the ADD_FAILURE straight after the
        // call.
        VerifySignedFile(missing, publisher.PublicHex());
        ADD_FAILURE() << "a missing file passed";
    } catch (const Error& error) {
        EXPECT_EQ(error.message(),
                  "Cannot open file \"" + missing + "\". No such file or directory");
    }
    // No key says so even before the file is looked at.
    try {
        VerifySignedFile(missing, "");
        ADD_FAILURE() << "no key passed";
    } catch (const Error& error) {
        EXPECT_EQ(error.message(), kNoTrustedKeyMessage);
    }
}

TEST(UpdaterSignature, KeyHexReadsBackAsTheSameKey) {
    const SigningKey key = SigningKey::Generate();
    EXPECT_EQ(ParsePublicKeyHex(key.PublicHex()), key.Public());
    // The bytes 0x00 and 0x0F show that leading zeros are kept, so each byte gives two digits, in
    // lower case.
    EXPECT_EQ(ToHex(std::vector<std::uint8_t>{0x00, 0x0F, 0xA0, 0xFF}), "000fa0ff");
    // The PEM text holds the private key; comparing the public halves shows that the same pair
    // came back.
    const SigningKey reread = SigningKey::FromPem(key.ToPem());
    EXPECT_EQ(reread.Public(), key.Public());
}

// The exit code is 0 for success, 1 for a refused or failed command and 2 for wrong usage.
struct ToolRun {
    int code;
    std::string out;
    std::string err;
};

// Runs the tool inside the test process with string streams for its output. The arguments begin
// with the command; there is no program name in front.
ToolRun RunTool(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    const int code = RunSignTool(args, out, err);
    return {code, out.str(), err.str()};
}

// Follows a publisher's steps in order, each using what the one before left on disk: make a key,
// print its public half, sign the program in place, verify it.
TEST(SignTool, MakesAKeySignsAndVerifies) {
    test::TempDir folder;
    const std::string key_path = folder.file("publisher.pem");
    const std::string program_path = folder.file("zumbrelaupdate.exe");
    const Bytes program = Program(5000);
    test::WriteBytes(program_path, program);

    const ToolRun keygen = RunTool({"keygen", key_path});
    ASSERT_EQ(keygen.code, 0) << keygen.err;
    ASSERT_EQ(keygen.out.size(), 65u);  // 64 digits and a line end
    // Leaves off the line end, so the digits can be passed on as a key.
    const std::string public_hex = keygen.out.substr(0, 64);
    // The comparison is exact: a single group, other or execute bit on the private key's file
    // would fail it.
    EXPECT_EQ(std::filesystem::status(key_path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // The public half is worked out again from the key file and must print identically, line end
    // included.
    EXPECT_EQ(RunTool({"public", key_path}).out, keygen.out);

    const ToolRun sign = RunTool({"sign", key_path, program_path});
    ASSERT_EQ(sign.code, 0) << sign.err;
    const Bytes signed_file = test::ReadBytes(program_path);
    ASSERT_EQ(signed_file.size(), program.size() + kSignatureTrailerSize);
    // The three-iterator std::equal needs the second range to be at least as long as the first,
    // which the size assertion above ensures.
    EXPECT_TRUE(std::equal(program.begin(), program.end(), signed_file.begin()));
    EXPECT_EQ(VerifyError(signed_file, public_hex), "");

    const ToolRun verify = RunTool({"verify", public_hex, program_path});
    EXPECT_EQ(verify.code, 0);
    EXPECT_EQ(verify.out, program_path + ": good signature\n");
}

TEST(SignTool, RefusesWhatWouldLoseAKeyOrDoubleASignature) {
    test::TempDir folder;
    const std::string key_path = folder.file("publisher.pem");
    const std::string program_path = folder.file("zumbrelaupdate.exe");
    test::WriteBytes(program_path, Program(100));
    ASSERT_EQ(RunTool({"keygen", key_path}).code, 0);
    // Both snapshots are taken once the key and the signed program exist, and are compared again
    // after all the refused commands.
    const Bytes key_before = test::ReadBytes(key_path);
    ASSERT_EQ(RunTool({"sign", key_path, program_path}).code, 0);
    const Bytes signed_once = test::ReadBytes(program_path);
    const std::string other_key = SigningKey::Generate().PublicHex();
    const std::string not_a_key = folder.file("not_a_key.pem");
    // Serves twice: as a key that is not PEM, and as an unsigned file for verify.
    test::WriteBytes(not_a_key, {'h', 'e', 'l', 'l', 'o'});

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
         {"sign", key_path, program_path},
         1,
         "zumbrela-sign: \"" + program_path + "\" already carries a signature\n"},
        {"sign_with_garbage_key",
         {"sign", not_a_key, program_path},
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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun run = RunTool(c.args);
        EXPECT_EQ(run.code, c.code);
        // For usage errors only the start of the text is compared, since rfind from position 0 can
        // match nowhere else; the table's empty err is not used.
        if (c.code == 2)
            EXPECT_EQ(run.err.rfind("usage: zumbrela-sign keygen PRIVATE.pem\n", 0), 0u) << run.err;
        else
            EXPECT_EQ(run.err, c.err);
    }
    // A refusal must also leave the files alone: the key is not overwritten and the program gains
    // no second trailer.
    EXPECT_EQ(test::ReadBytes(key_path), key_before);
    EXPECT_EQ(test::ReadBytes(program_path), signed_once);
}

}  // namespace
}  // namespace zumbrela
