#include <QDir>
#include <QFile>

#include "common/ConfigHome.h"

namespace zumbrela {

bool IsAllUsersInstallation(const QString& folder) {
    QFile marker(QDir(folder).filePath(QString::fromLatin1(kInstalledMarkerName)));
    if (!marker.open(QIODevice::ReadOnly)) return false;
    // A line is all it holds; anything longer is not the installer's.
    return marker.readLine(64).trimmed() == "all-users";
}

}  // namespace zumbrela
