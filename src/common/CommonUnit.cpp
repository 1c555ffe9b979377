/*
 * Puts up the program's modal message boxes and holds small helpers for text, version and
 * settings. The four box functions differ only in caption, icon and buttons; they go through Show,
 * which hands one request to the dialog object and returns its answer. WriteOutputDir needs the
 * settings path that LoadSharedSettings settles, so that must have run first.
 */
#include "common/CommonUnit.h"

#include <QApplication>
#include <QCoreApplication>

#include "version_config.h"
#include "common/DMUnit.h"
#include "common/Dialogs.h"
#include "platform/profile_file.h"

namespace {

zumbrela::BoxAnswer Show(const QString& caption, const QString& text, zumbrela::BoxIcon icon,
                         zumbrela::BoxButtons buttons) {
    zumbrela::MessageBoxRequest request;
    request.caption = caption;
    request.text = text;
    request.icon = icon;
    request.buttons = buttons;
    request.owner = QApplication::activeWindow();
    return zumbrela::Dialogs().messageBox(request);
}

}  // namespace

void ShowInfo(const QString& text) {
    Show(QCoreApplication::translate("CommonUnit", "提示"), text, zumbrela::BoxIcon::kInformation,
         zumbrela::BoxButtons::kOk);
}

void ShowWarning(const QString& text) {
    Show(QCoreApplication::translate("CommonUnit", "警告"), text, zumbrela::BoxIcon::kWarning,
         zumbrela::BoxButtons::kOk);
}

void ShowError(const QString& text) {
    Show(QCoreApplication::translate("CommonUnit", "错误"), text, zumbrela::BoxIcon::kError,
         zumbrela::BoxButtons::kOk);
}

bool AskYesNo(const QString& text) {
    // The same caption as ShowInfo's in Chinese; other languages name a question as one.
    return Show(QCoreApplication::translate("CommonUnit", "提示", "question"), text,
                zumbrela::BoxIcon::kQuestion,
                zumbrela::BoxButtons::kYesNo) == zumbrela::BoxAnswer::kYes;
}

namespace zumbrela {
QString Trim(const QString& text) {
    qsizetype begin = 0;
    // One past the last kept character. For "  a " begin stops at 2 and end at 3, giving mid(2,
    // 1); with blanks alone the two meet and the result is empty.
    qsizetype end = text.size();
    while (begin < end && text[begin].unicode() <= 32) ++begin;
    while (end > begin && text[end - 1].unicode() <= 32) --end;
    return text.mid(begin, end - begin);
}
}  // namespace zumbrela

QString GetMajorVersion() { return QString::number(zumbrela::build::kVersionMajor); }

void WriteOutputDir(const QString& folder) {
    // Throws when the user's settings folder is not their own, so nothing gets written into it.
    zumbrela::CreateSettingsFolder();
    // The platform layer takes every path and text as UTF-8.
    zumbrela::WriteProfileString(zumbrela::ConfigFilePath().toStdString(), "cfg", "outputdir",
                                 folder.toStdString());
}
