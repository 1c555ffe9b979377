#include <windows.h>

#include <QDir>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "platform/error.h"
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
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    const bool taken = attributes != INVALID_FILE_ATTRIBUTES;
    const bool link = taken && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    const bool folder = taken && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (folder && !link) CannotCreate(path, "Filename refers to a directory");
    // A link at the name is removed itself (a link to a folder by RemoveDirectoryW, which never
    // touches the folder it names) and never followed.
    if (link && !(folder ? ::RemoveDirectoryW(name.c_str()) : ::DeleteFileW(name.c_str()))) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_FILE_NOT_FOUND) CannotCreate(path, WindowsErrorText(error));
    }
    // The bytes go to a new file of a name of its own beside it, which then takes the name over.
    // Renaming replaces whatever has the name by then, itself: an old updater, or a link the
    // system does not show as one (Wine's view of a host link), whose target stays untouched.
    // Deleting such a name first would not do: Wine deletes the target of a host link.
    // A failed or cut-off write never leaves a half program under the name about to be launched.
    const std::wstring part = name + L"." + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                              std::to_wstring(::GetTickCount64()) + L".part";
    const HANDLE file = ::CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) CannotCreate(path, WindowsErrorText(::GetLastError()));
    DWORD error = ERROR_SUCCESS;
    for (qsizetype done = 0; done < bytes.size() && error == ERROR_SUCCESS;) {
        const DWORD chunk = static_cast<DWORD>(std::min<qsizetype>(bytes.size() - done, 1 << 30));
        DWORD written = 0;
        if (!::WriteFile(file, bytes.constData() + done, chunk, &written, nullptr))
            error = ::GetLastError();
        else if (written == 0)
            error = ERROR_DISK_FULL;
        done += written;
    }
    if (!::CloseHandle(file) && error == ERROR_SUCCESS) error = ::GetLastError();
    if (error == ERROR_SUCCESS &&
        !::MoveFileExW(part.c_str(), name.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        error = ::GetLastError();
    if (error != ERROR_SUCCESS) {
        ::DeleteFileW(part.c_str());
        CannotCreate(path, WindowsErrorText(error));
    }
}

void VerifyUpdaterBytes(const QByteArray&, const QString&) {
    // The signature can only be checked in a file; a build that trusts no publisher need not
    // write one to learn that.
    RequireUpdaterPublisher(TrustedUpdaterPublisher());
}

VerifiedUpdater VerifyUpdaterFile(const QString& path, const QByteArray& bytes,
                                  const QString& address) {
    const std::span<const std::uint8_t> downloaded(
        reinterpret_cast<const std::uint8_t*>(bytes.constData()),
        static_cast<std::size_t>(bytes.size()));
    HeldUpdater held =
        CheckUpdaterFile(QDir::toNativeSeparators(path).toStdString(), downloaded, OwnVersion(),
                         TrustedUpdaterPublisher(), OfferedVersionFor(address));
    return VerifiedUpdater(std::make_unique<HeldFile>(std::move(held)));
}

}  // namespace zumbrela
