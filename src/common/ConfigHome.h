#pragma once

#include <QString>

namespace zumbrela {

// The user's folder for the settings of all programs: by the XDG base-directory rules
// ($XDG_CONFIG_HOME when it is an absolute path, otherwise ~/.config), and on Windows the
// user's local application data. One file per system.
QString UserConfigHome();

// The file an installer leaves in the program's folder to say that the copy there is installed,
// not carried about: its settings then live in the user's own folder, and uninstalling can
// take the whole program folder away.
inline constexpr char kInstalledMarkerName[] = "zumbrela.installed";

// Whether the program's folder `folder` holds a portable copy, which keeps its settings and its
// downloaded updater beside itself: a folder the running user may write, that is the user's own
// (POSIX: owned by the effective user; root may write anywhere, so writability alone would make
// /usr/bin a portable copy), is no system folder (POSIX: under /usr or /opt, links resolved;
// Windows: under Program Files) and holds no kInstalledMarkerName. A folder that cannot be
// looked at at all counts as portable, so that the write which follows reports the failure.
bool IsPortableProgramFolder(const QString& folder);

// Whether the installer marked the program's folder `folder` as installed for all users (its
// kInstalledMarkerName's first line is "all-users"): only an administrator may replace the
// program there, so its updater is started after the system's consent prompt.
bool IsAllUsersInstallation(const QString& folder);

}  // namespace zumbrela
