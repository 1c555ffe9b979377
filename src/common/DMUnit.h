#pragma once

#include <QObject>
#include <QString>

// The program's folder, with exactly one separator at its end ("/" at the root).
extern QString AppPath;
// config.ini's [cfg] outputdir as it was at start-up, blanks at its ends not yet removed by
// anyone but the profile reader; empty when the file, the section or the key is missing.
extern QString SavedOutputDir;

// The data module: created at start-up before the main window, it fills the two texts above.
class TDM : public QObject {
    Q_OBJECT

public:
    explicit TDM(QObject* parent = nullptr);

private:
    void DataModuleCreate();
};

namespace zumbrela {

// `folder` with one separator at its end, the root "/" unchanged.
QString IncludeTrailingSeparator(const QString& folder);
// Where the settings live: AppPath + "config.ini".
QString ConfigFilePath();
// What DataModuleCreate does for the executable's folder `folder`: sets AppPath and reads
// SavedOutputDir from the config.ini there. Never creates the file.
void LoadSharedSettings(const QString& folder);

}  // namespace zumbrela
