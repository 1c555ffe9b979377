/*
 * Both entry points differ only in the elevation they pass to Start, which turns a thrown Error
 * into the returned reason.
 */
#include <QDir>

#include "common/ProgramStart.h"
#include "platform/error.h"
#include "platform/program_start_win.h"

namespace zumbrela {

namespace {

std::optional<QString> Start(const QString& program, Elevation elevation) {
    try {
        // toStdString gives UTF-8, so a path with Chinese characters, say, reaches StartProgram
        // whole whatever the system's code page.
        StartProgram(QDir::toNativeSeparators(program).toStdString(), elevation);
    } catch (const Error& error) {
        return QString::fromStdString(error.message());
    }
    return std::nullopt;
}

}  // namespace

std::optional<QString> StartDetached(const QString& program) {
    return Start(program, Elevation::kAsManifested);
}

std::optional<QString> StartDetachedAsAdministrator(const QString& program) {
    return Start(program, Elevation::kAsAdministrator);
}

}  // namespace zumbrela
