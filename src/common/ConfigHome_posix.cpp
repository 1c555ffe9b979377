/*
 * Decides on POSIX systems where settings belong, asking the environment and the file system
 * afresh at each call. The portable test puts one condition after another to the folder, and the
 * first that settles the answer returns.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <array>
#include <cstdlib>
#include <memory>

#include "common/ConfigHome.h"

namespace zumbrela {
namespace {

// Where the system's package managers put programs; whoever may write there installs for
// everybody, and a copy there is nobody's portable one.
constexpr std::array<const char*, 2> kSystemFolders = {"/usr", "/opt"};

bool IsUnder(const QByteArray& path, const char* top) {
    const QByteArray prefix(top);
    // The added slash compares whole folder names: "/usr/bin" lies under "/usr", "/usrlocal" does
    // not.
    return path == prefix || path.startsWith(prefix + '/');
}

}  // namespace

QString UserConfigHome() {
    const QString configured = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!configured.isEmpty() && QDir::isAbsolutePath(configured)) return configured;
    return QDir::homePath() + QStringLiteral("/.config");
}

bool IsPortableProgramFolder(const QString& folder) {
    const QByteArray name = QFile::encodeName(folder);
    struct stat info {};
    if (::stat(name.constData(), &info) != 0 || !S_ISDIR(info.st_mode)) return true;
    if (info.st_uid != ::geteuid()) return false;
    // AT_EACCESS checks as the effective user, whose ownership was just compared; without it the
    // real user would be asked.
    if (::faccessat(AT_FDCWD, name.constData(), W_OK, AT_EACCESS) != 0) return false;
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(name.constData(), nullptr),
                                                           &std::free);
    if (!real) return true;
    const QByteArray resolved(real.get());
    for (const char* top : kSystemFolders)
        if (IsUnder(resolved, top)) return false;
    struct stat marker {};
    // lstat does not follow links, so even a dangling link by this name marks the copy as
    // installed.
    return ::lstat((resolved + '/' + kInstalledMarkerName).constData(), &marker) != 0;
}

}  // namespace zumbrela
