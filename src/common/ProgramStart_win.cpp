/*
 * Launches a program through the platform layer and turns a thrown Error into the returned reason;
 * other exceptions reach the caller.
 */
#include <QDir>

#include "common/ProgramStart.h"
#include "platform/error.h"
#include "platform/program_start_win.h"

namespace zumbrela {

std::optional<QString> StartDetached(const QString& program) {
    try {
        StartProgram(QDir::toNativeSeparators(program).toStdString());
    } catch (const Error& error) {
        return QString::fromStdString(error.message());
    }
    return std::nullopt;
}

}  // namespace zumbrela
