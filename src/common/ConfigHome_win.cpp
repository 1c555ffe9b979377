/*
 * Takes the per-user folder from Qt, without an application name appended.
 */
#include <QStandardPaths>

#include "common/ConfigHome.h"

namespace zumbrela {

QString UserConfigHome() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
}

}  // namespace zumbrela
