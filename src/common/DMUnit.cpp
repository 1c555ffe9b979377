#include "common/DMUnit.h"

#include <QCoreApplication>
#include <QDir>

#include "platform/profile_file.h"

QString AppPath;
QString SavedOutputDir;

namespace zumbrela {

QString IncludeTrailingSeparator(const QString& folder) {
    const QString native = QDir::toNativeSeparators(folder);
    return native.endsWith(QDir::separator()) ? native : native + QDir::separator();
}

QString ConfigFilePath() { return AppPath + QStringLiteral("config.ini"); }

void LoadSharedSettings(const QString& folder) {
    AppPath = IncludeTrailingSeparator(folder);
    // The platform layer takes every path and text as UTF-8.
    const std::string value = ReadProfileString(ConfigFilePath().toStdString(), "cfg", "outputdir");
    SavedOutputDir = QString::fromStdString(value);
}

}  // namespace zumbrela

TDM::TDM(QObject* parent) : QObject(parent) { DataModuleCreate(); }

void TDM::DataModuleCreate() {
    zumbrela::LoadSharedSettings(QCoreApplication::applicationDirPath());
}
