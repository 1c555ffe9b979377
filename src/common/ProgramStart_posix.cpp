/*
 * Launches a program detached through QProcess, the same way whether or not administrator rights
 * were asked for.
 */
#include <QProcess>

#include "common/ProgramStart.h"

namespace zumbrela {

std::optional<QString> StartDetached(const QString& program) {
    // Destroying this local object on return leaves the detached program running.
    QProcess process;
    process.setProgram(program);
    if (process.startDetached()) return std::nullopt;
    return process.errorString();
}

std::optional<QString> StartDetachedAsAdministrator(const QString& program) {
    return StartDetached(program);
}

}  // namespace zumbrela
