#include "update/signing/sign_tool.h"

#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <ostream>
#include <span>

#include "platform/error.h"
#include "platform/file_descriptor_posix.h"
#include "platform/file_io.h"
#include "update/signing/signature.h"
#include "update/signing/signer.h"

namespace zumbrela {
namespace {

constexpr const char* kUsage =
    "usage: zumbrela-sign keygen PRIVATE.pem\n"
    "       zumbrela-sign public PRIVATE.pem\n"
    "       zumbrela-sign sign PRIVATE.pem VERSION FILE\n"
    "       zumbrela-sign verify PUBLICHEX FILE\n";

std::vector<std::uint8_t> ReadFile(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    ReadWholeFile(path, bytes);
    return bytes;
}

SigningKey ReadKey(const std::string& path) {
    const std::vector<std::uint8_t> pem = ReadFile(path);
    return SigningKey::FromPem(std::string(pem.begin(), pem.end()));
}

// The tool serves the Linux updater only, so it writes through the POSIX calls directly.
void WriteAndClose(Fd& fd, const std::string& path, std::span<const char> bytes) {
    if (WriteAll(fd.get(), bytes) != 0 || fd.release_and_close() != 0)
        throw Error("Cannot write \"" + path + "\"");
}

// A private key must never replace another one (that would lose a publisher's identity)
// and must not be readable by others, not even for the moment before it is written: the file
// is created new with its final mode, and a link at the name is refused, not followed.
void WriteNewPrivateKey(const std::string& path, const std::string& pem) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) throw Error("Cannot create \"" + path + "\" (it must not exist yet)");
    WriteAndClose(fd, path, pem);
}

void AppendSignature(const std::string& key_path, const std::string& version_text,
                     const std::string& path, std::ostream& out) {
    const std::optional<VersionNumber> version = ParseVersionText(version_text);
    if (!version)
        throw Error("\"" + version_text +
                    "\" is not a version (MAJOR.MINOR.BUILD.REVISION, each 0 to 2147483647)");
    const SigningKey key = ReadKey(key_path);
    const std::vector<std::uint8_t> payload = ReadFile(path);
    // A second trailer would sign the first one along with the program; refuse instead, so
    // that what is published is always the plain build plus exactly one trailer.
    if (HasSignatureTrailer(payload)) throw Error("\"" + path + "\" already carries a signature");
    const std::vector<std::uint8_t> trailer = SignatureTrailer(payload, key, *version);
    Fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    if (fd.get() < 0) throw Error("Cannot open \"" + path + "\" for appending");
    WriteAndClose(fd, path, {reinterpret_cast<const char*>(trailer.data()), trailer.size()});
    out << "signed " << path << " as version " << ToText(*version) << " with public key "
        << key.PublicHex() << "\n";
}

}  // namespace

int RunSignTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    const std::string command = args.empty() ? std::string() : args[0];
    const bool known =
        (command == "keygen" && args.size() == 2) || (command == "public" && args.size() == 2) ||
        (command == "sign" && args.size() == 4) || (command == "verify" && args.size() == 3);
    if (!known) {
        err << kUsage;
        return 2;
    }
    try {
        if (command == "keygen") {
            const SigningKey key = SigningKey::Generate();
            WriteNewPrivateKey(args[1], key.ToPem());
            out << key.PublicHex() << "\n";
        } else if (command == "public") {
            out << ReadKey(args[1]).PublicHex() << "\n";
        } else if (command == "sign") {
            AppendSignature(args[1], args[2], args[3], out);
        } else {
            const VersionNumber version = VerifySignedFile(args[2], args[1]);
            out << args[2] << ": good signature, version " << ToText(version) << "\n";
        }
        return 0;
    } catch (const Error& error) {
        err << "zumbrela-sign: " << error.message() << "\n";
        return 1;
    }
}

}  // namespace zumbrela
