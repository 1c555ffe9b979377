#pragma once

#include <QString>

// Modal boxes owned by the active window (none before a window exists); every window of the
// program waits until the user has answered. They go through the dialog seam, so tests see
// and answer them.
void ShowInfo(const QString& text);     // "提示", information icon, OK
void ShowWarning(const QString& text);  // "警告", warning icon, OK
void ShowError(const QString& text);    // "错误", error icon, OK
bool AskYesNo(const QString& text);     // "提示", question icon, Yes and No; true only on Yes

namespace zumbrela {
// `text` without the blanks and control characters (codes up to 32) at its ends.
QString Trim(const QString& text);
}  // namespace zumbrela

// The major number of the program's version as decimal text.
QString GetMajorVersion();

// Remembers `folder` as config.ini's [cfg] outputdir (zumbrela::ConfigFilePath()), making the
// settings folder first when it is missing. Throws
// zumbrela::Error("Unable to write to <full path of config.ini>") when it cannot.
void WriteOutputDir(const QString& folder);
