/*
 * Builds the path from the environment at each call, without checking that the folder exists.
 */
#include <QDir>

#include "common/ConfigHome.h"

namespace zumbrela {

QString UserConfigHome() {
    const QString configured = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!configured.isEmpty() && QDir::isAbsolutePath(configured)) return configured;
    return QDir::homePath() + QStringLiteral("/.config");
}

}  // namespace zumbrela
