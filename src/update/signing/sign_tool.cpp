#include "update/signing/sign_tool.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include "platform/error.h"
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

struct FileClose {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

std::vector<std::uint8_t> ReadFile(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    ReadWholeFile(path, bytes);
    return bytes;
}

SigningKey ReadKey(const std::string& path) {
    const std::vector<std::uint8_t> pem = ReadFile(path);
    return SigningKey::FromPem(std::string(pem.begin(), pem.end()));
}

void WriteAll(std::FILE* file, const std::string& path, const void* data, std::size_t size) {
    if (std::fwrite(data, 1, size, file) != size || std::fflush(file) != 0)
        throw Error("Cannot write \"" + path + "\"");
}

// A private key must never replace another one (that would lose a publisher's identity)
// and must not be readable by others, not even for the moment before it is written: the file
// is created new with its final mode, and a link at the name is refused, not followed.
void WriteNewPrivateKey(const std::string& path, const std::string& pem) {
#ifdef _WIN32
    std::unique_ptr<std::FILE, FileClose> file(std::fopen(path.c_str(), "wbx"));
    if (!file) throw Error("Cannot create \"" + path + "\" (it must not exist yet)");
    WriteAll(file.get(), path, pem.data(), pem.size());
    if (std::fclose(file.release()) != 0) throw Error("Cannot write \"" + path + "\"");
#else
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw Error("Cannot create \"" + path + "\" (it must not exist yet)");
    std::unique_ptr<std::FILE, FileClose> file(::fdopen(fd, "wb"));
    if (!file) {
        ::close(fd);
        throw Error("Cannot write \"" + path + "\"");
    }
    WriteAll(file.get(), path, pem.data(), pem.size());
    if (std::fclose(file.release()) != 0) throw Error("Cannot write \"" + path + "\"");
#endif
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
    std::unique_ptr<std::FILE, FileClose> file(std::fopen(path.c_str(), "ab"));
    if (!file) throw Error("Cannot open \"" + path + "\" for appending");
    WriteAll(file.get(), path, trailer.data(), trailer.size());
    if (std::fclose(file.release()) != 0) throw Error("Cannot write \"" + path + "\"");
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
