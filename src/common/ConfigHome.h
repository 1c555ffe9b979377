#pragma once

#include <QString>

namespace zumbrela {

// The user's folder for the settings of all programs: by the XDG base-directory rules
// ($XDG_CONFIG_HOME when it is an absolute path, otherwise ~/.config), and on Windows the
// user's local application data. One file per system.
QString UserConfigHome();

}  // namespace zumbrela
