/*
 * Launches a program through QProcess and turns a failed launch into Qt's error text.
 */
#include <QProcess>

#include "common/ProgramStart.h"

namespace zumbrela {

std::optional<QString> StartDetached(const QString& program) {
    QProcess process;
    process.setProgram(program);
    if (process.startDetached()) return std::nullopt;
    return process.errorString();
}

}  // namespace zumbrela
