#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstring>
#include <span>
#include <utility>

#include "platform/error.h"
#include "platform/file_descriptor_posix.h"
#include "platform/file_io.h"
#include "update/UpdateCheck.h"
#include "update/UpdaterFile.h"
#include "update/signing/saved_updater.h"
#include "update/signing/signature.h"

namespace zumbrela {
namespace {

std::span<const std::uint8_t> Bytes(const QByteArray& bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.constData()),
            static_cast<std::size_t>(bytes.size())};
}

[[noreturn]] void CannotCreate(const QString& path, const std::string& reason) {
    throw Error("Cannot create file \"" + path.toStdString() + "\". " + reason);
}

}  // namespace

void VerifyUpdaterBytes(const QByteArray& bytes, const QString& address) {
    VerifyNewerUpdater(Bytes(bytes), TrustedUpdateKey(), OwnVersion(), OfferedVersionFor(address));
}

void SaveUpdaterFile(const QString& path, const QByteArray& bytes) {
    const QByteArray name = QFile::encodeName(path);
    struct stat existing {};
    if (::lstat(name.constData(), &existing) == 0 && S_ISDIR(existing.st_mode))
        CannotCreate(path, "Filename refers to a directory");
    // Whatever has the name goes first: an older updater, or a link, which is removed itself
    // and never followed. The new file is then created where nothing is, or not at all.
    if (::unlink(name.constData()) != 0 && errno != ENOENT)
        CannotCreate(path, SystemErrorText(errno));
    // Nobody else may open it while it is written; it becomes runnable once it is whole.
    Fd fd(::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
    if (fd.get() < 0) CannotCreate(path, SystemErrorText(errno));
    int error = WriteAll(fd.get(), {bytes.constData(), static_cast<std::size_t>(bytes.size())});
    if (error == 0 && (::fchmod(fd.get(), 0755) != 0 || ::close(fd.release()) != 0)) error = errno;
    if (error != 0) {
        ::unlink(name.constData());
        CannotCreate(path, SystemErrorText(error));
    }
}

VerifiedUpdater VerifyUpdaterFile(const QString& path, const QByteArray& verified, const QString&) {
    const QByteArray name = QFile::encodeName(path);
    Fd fd(::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) ThrowNotTheVerifiedFile(SystemErrorText(errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) ThrowNotTheVerifiedFile(SystemErrorText(errno));
    // Ours alone, so that nobody else can change it between this look and the launch.
    if (!S_ISREG(info.st_mode)) ThrowNotTheVerifiedFile("not a regular file");
    if (info.st_uid != ::geteuid()) ThrowNotTheVerifiedFile("owned by another user");
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) ThrowNotTheVerifiedFile("writable by others");
    if (info.st_nlink != 1) ThrowNotTheVerifiedFile("it has other names");
    if (info.st_size != verified.size()) ThrowNotTheVerifiedFile("its size differs");
    // Compared a block at a time: a second whole copy would double the memory of a large updater.
    char block[64 * 1024];
    qsizetype used = 0;
    for (;;) {
        const ssize_t n = ::read(fd.get(), block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ThrowNotTheVerifiedFile(SystemErrorText(errno));
        if (n == 0) break;
        if (n > verified.size() - used ||
            std::memcmp(block, verified.constData() + used, static_cast<std::size_t>(n)) != 0)
            ThrowNotTheVerifiedFile("its bytes differ");
        used += n;
    }
    if (used != verified.size()) ThrowNotTheVerifiedFile("its bytes differ");
    return {};
}

}  // namespace zumbrela
