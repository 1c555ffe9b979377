#include "common/DMUnit.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "common/ConfigHome.h"
#include "platform/error.h"
#include "platform/ownership.h"
#include "platform/profile_file.h"

QString AppPath;
QString SavedOutputDir;

namespace zumbrela {
namespace {

QString settings_path;

QString SettingsPathFor(const QString& program_folder) {
    if (IsPortableProgramFolder(program_folder)) return program_folder;
    return IncludeTrailingSeparator(
        QDir::cleanPath(UserConfigHome() + QStringLiteral("/zumbrela")));
}

}  // namespace

QString IncludeTrailingSeparator(const QString& folder) {
    const QString native = QDir::toNativeSeparators(folder);
    return native.endsWith(QDir::separator()) ? native : native + QDir::separator();
}

QString SettingsPath() { return settings_path; }

QString ConfigFilePath() { return settings_path + QStringLiteral("config.ini"); }

void CreateSettingsFolder() {
    // Only the user's settings folder is ours to make; the program's own is where it is.
    if (settings_path == AppPath) return;
    QStringList missing;
    for (QString folder = QDir::cleanPath(settings_path);
         !QFileInfo::exists(folder) && !QDir(folder).isRoot(); folder = QFileInfo(folder).path())
        missing.prepend(folder);
    const QFile::Permissions userOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    for (const QString& folder : missing)
        if (!QDir().mkdir(folder, userOnly)) return;
    // The updater is written and started here: a folder someone else may change could have the
    // checked file swapped for another before it starts.
    const QString folder = QDir::cleanPath(settings_path);
    const std::string why = FolderNotOwnReason(folder.toStdString());
    if (!why.empty())
        throw Error("The settings folder \"" + QDir::toNativeSeparators(folder).toStdString() +
                    "\" is not the user's own: " + why);
}

void LoadSharedSettings(const QString& folder) {
    AppPath = IncludeTrailingSeparator(folder);
    settings_path = SettingsPathFor(AppPath);
    // The platform layer takes every path and text as UTF-8.
    const std::string config = ConfigFilePath().toStdString();
    // Another user's file in the user's settings folder was put there by someone else; what it
    // says is not the user's choice.
    if (settings_path != AppPath && BelongsToAnotherUser(config)) {
        SavedOutputDir.clear();
        return;
    }
    SavedOutputDir = QString::fromStdString(ReadProfileString(config, "cfg", "outputdir"));
}

}  // namespace zumbrela

TDM::TDM(QObject* parent) : QObject(parent) { DataModuleCreate(); }

void TDM::DataModuleCreate() {
    zumbrela::LoadSharedSettings(QCoreApplication::applicationDirPath());
}
