#include <windows.h>

#include <QDir>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "platform/error.h"
#include "platform/file_io.h"
#include "platform/win_text.h"
#include "update/UpdateCheck.h"
#include "update/UpdaterFile.h"
#include "update/signing/publisher_check_win.h"

namespace zumbrela {
namespace {

struct HeldFile final : VerifiedUpdater::Hold {
    explicit HeldFile(HeldUpdater held) : file(std::move(held)) {}
    HeldUpdater file;
};

[[noreturn]] void CannotCreate(const QString& path, const std::string& reason) {
    throw Error("Cannot create file \"" + path.toStdString() + "\". " + reason);
}

}  // namespace

void SaveUpdaterFile(const QString& path, const QByteArray& bytes) {
    const std::wstring name = WideFromUtf8(QDir::toNativeSeparators(path).toStdString());
    // Whatever has the name goes first: an older updater, or a link, which is removed itself
    // (a link to a folder by RemoveDirectoryW, which never touches the folder it names) and
    // never followed. The new file is then created where nothing is, or not at all.
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (folder && !link) CannotCreate(path, "Filename refers to a directory");
        // An updater left read-only is still ours to replace, as unlink would on POSIX.
        if (!link && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
            ::SetFileAttributesW(name.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
        const BOOL removed =
            folder ? ::RemoveDirectoryW(name.c_str()) : ::DeleteFileW(name.c_str());
        const DWORD error = removed ? ERROR_SUCCESS : ::GetLastError();
        if (error != ERROR_SUCCESS && error != ERROR_FILE_NOT_FOUND)
            CannotCreate(path, WindowsErrorText(error));
    }
    // Written under a name of its own in the same folder and moved to its name only if that is
    // still free, so a link planted meanwhile is refused rather than followed, and a failed or
    // cut-off write never leaves a half program under the name that is about to be launched.
    WriteNewFile(path.toStdString(),
                 std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                           static_cast<std::size_t>(bytes.size())));
}

void VerifyUpdaterBytes(const QByteArray&) {
    // The signature can only be checked in a file; a build that trusts no publisher need not
    // write one to learn that.
    RequireUpdaterPublisher(TrustedUpdaterPublisher());
}

VerifiedUpdater VerifyUpdaterFile(const QString& path, const QByteArray& bytes) {
    const std::span<const std::uint8_t> downloaded(
        reinterpret_cast<const std::uint8_t*>(bytes.constData()),
        static_cast<std::size_t>(bytes.size()));
    HeldUpdater held = CheckUpdaterFile(QDir::toNativeSeparators(path).toStdString(), downloaded,
                                        OwnVersion(), TrustedUpdaterPublisher());
    return VerifiedUpdater(std::make_unique<HeldFile>(std::move(held)));
}

}  // namespace zumbrela
