/*
 * Decides on Windows where settings belong, from Qt's standard locations, the folder's attributes
 * and the shell's Program Files paths, which are compared as text.
 */
#include <windows.h>
#include <shlobj.h>

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include "common/ConfigHome.h"

namespace zumbrela {
namespace {

QString SystemFolder(int id) {
    wchar_t path[MAX_PATH] = {};
    if (FAILED(::SHGetFolderPathW(nullptr, id, nullptr, SHGFP_TYPE_CURRENT, path))) return {};
    return QDir::cleanPath(QDir::fromNativeSeparators(QString::fromWCharArray(path)));
}

// An all-users installation lies here; an administrator may write it, which makes it no one's
// portable copy.
bool IsUnderProgramFiles(const QString& folder) {
    // Callers may pass backslashes and a trailing separator; both sides must have one form, so
    // "C:\Program Files\" becomes "C:/Program Files".
    const QString clean = QDir::cleanPath(QDir::fromNativeSeparators(folder));
    for (const int id : {CSIDL_PROGRAM_FILES, CSIDL_PROGRAM_FILESX86}) {
        const QString top = SystemFolder(id);
        // With an empty top the prefix below would be a bare "/", which matches network paths such
        // as "//server/share".
        if (top.isEmpty()) continue;
        // The slash keeps "C:/Program Files (x86)" from counting as inside "C:/Program Files".
        if (clean.compare(top, Qt::CaseInsensitive) == 0 ||
            clean.startsWith(top + QLatin1Char('/'), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

}  // namespace

QString UserConfigHome() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
}

bool IsPortableProgramFolder(const QString& folder) {
    const QFileInfo info(folder);
    if (!info.isDir()) return true;
    if (!info.isWritable() || IsUnderProgramFiles(folder)) return false;
    return !QFileInfo::exists(QDir(folder).filePath(QString::fromLatin1(kInstalledMarkerName)));
}

}  // namespace zumbrela
