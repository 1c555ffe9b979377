#include "update/signing/sign_tool.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <ostream>

#include "platform/error.h"
#include "platform/file_io.h"
#include "update/signing/signature.h"
#include "update/signing/signer.h"

namespace zumbrela {
namespace {

constexpr const char* kUsage =
    "usage: zumbrela-sign keygen PRIVATE.pem\n"
    "       zumbrela-sign public PRIVATE.pem\n"
    "       zumbrela-sign sign PRIVATE.pem FILE\n"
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
// and must not be readable by others, not even for the moment before it is written.
void WriteNewPrivateKey(const std::string& path, const std::string& pem) {
    std::unique_ptr<std::FILE, FileClose> file(std::fopen(path.c_str(), "wbx"));
    if (!file) throw Error("Cannot create \"" + path + "\" (it must not exist yet)");
    std::error_code error;
    std::filesystem::permissions(
        path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
        std::filesystem::perm_options::replace, error);
    if (error) throw Error("Cannot restrict \"" + path + "\" to its owner: " + error.message());
    WriteAll(file.get(), path, pem.data(), pem.size());
    if (std::fclose(file.release()) != 0) throw Error("Cannot write \"" + path + "\"");
}

void AppendSignature(const std::string& key_path, const std::string& path, std::ostream& out) {
    const SigningKey key = ReadKey(key_path);
    const std::vector<std::uint8_t> payload = ReadFile(path);
    // A second trailer would sign the first one along with the program; refuse instead, so
    // that what is published is always the plain build plus exactly one trailer.
    if (HasSignatureTrailer(payload)) throw Error("\"" + path + "\" already carries a signature");
    const Signature signature = key.Sign(payload);
    std::unique_ptr<std::FILE, FileClose> file(std::fopen(path.c_str(), "ab"));
    if (!file) throw Error("Cannot open \"" + path + "\" for appending");
    WriteAll(file.get(), path, signature.data(), signature.size());
    WriteAll(file.get(), path, kSignatureMagic.data(), kSignatureMagic.size());
    if (std::fclose(file.release()) != 0) throw Error("Cannot write \"" + path + "\"");
    out << "signed " << path << " with public key " << key.PublicHex() << "\n";
}

}  // namespace

int RunSignTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    const std::string command = args.empty() ? std::string() : args[0];
    const bool known =
        (command == "keygen" && args.size() == 2) || (command == "public" && args.size() == 2) ||
        (command == "sign" && args.size() == 3) || (command == "verify" && args.size() == 3);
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
            AppendSignature(args[1], args[2], out);
        } else {
            VerifySignedFile(args[2], args[1]);
            out << args[2] << ": good signature\n";
        }
        return 0;
    } catch (const Error& error) {
        err << "zumbrela-sign: " << error.message() << "\n";
        return 1;
    }
}

}  // namespace zumbrela
