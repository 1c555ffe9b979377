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

// Where config.ini and the downloaded updater live, ending in one separator; settled at
// start-up. AppPath for a portable copy (IsPortableProgramFolder: a folder of the user's own
// that the user may write, no system folder, not marked as installed), which keeps everything
// beside it; for an installed copy the user's own settings folder: $XDG_CONFIG_HOME/zumbrela/,
// or ~/.config/zumbrela/ when the variable is unset, empty or not an absolute path (Windows: the
// user's local application data). A program folder that cannot be looked at at all keeps the
// settings beside the program, where writing them reports the failure.
QString SettingsPath();
// SettingsPath() + "config.ini".
QString ConfigFilePath();
// Creates the user's settings folder (when SettingsPath() is not AppPath) and any missing
// folder above it, readable by the user alone, as the settings folder's own rules ask. A folder
// that cannot be made is left to the write that follows, which reports it with its own message.
// An existing one that is not the user's alone (another user's, or one that others may write
// to) is refused: throws Error("The settings folder "<folder>" is not the user's own: <why>").
void CreateSettingsFolder();

// What DataModuleCreate does for the executable's folder `folder`: sets AppPath, settles
// SettingsPath() and reads SavedOutputDir from the config.ini there; a config.ini of another
// user in the user's settings folder is not read. Never creates a file or a folder.
void LoadSharedSettings(const QString& folder);

}  // namespace zumbrela
