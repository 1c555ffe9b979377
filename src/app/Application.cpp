#include "app/Application.h"

#include <QFileInfo>
#include <QLocale>
#include <exception>

#include "common/Dialogs.h"
#include "common/Language.h"
#include "platform/error.h"

namespace zumbrela {

QString ErrorReportText(const QString& message) {
    if (!message.isEmpty() && message.back() > QLatin1Char('.')) return message + QLatin1Char('.');
    return message;
}

QString ApplicationTitle(const QString& executable_path) {
    QString name = QFileInfo(executable_path).fileName();
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0) name.truncate(dot);
    if (name.isEmpty()) return name;
    // The first letter stays as it is written; only the rest is lowered.
    return name.left(1) + name.mid(1).toLower();
}

}  // namespace zumbrela

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
    // The window's texts and Qt's own (file and folder dialogs, standard buttons) in the first
    // of the user's languages that the program speaks; Simplified Chinese for everyone else.
    zumbrela::InstallUiLanguage(zumbrela::ChooseUiLanguage(QLocale().uiLanguages()));
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    // Nothing may unwind through Qt's event loop: it is not exception safe.
    try {
        return QApplication::notify(receiver, event);
    } catch (const zumbrela::Error& error) {
        ShowException(QString::fromStdString(error.message()));
    } catch (const std::exception& error) {
        ShowException(QString::fromUtf8(error.what()));
    } catch (...) {
        ShowException(QStringLiteral("Unknown exception"));
    }
    return true;
}

void TApplication::ShowException(const QString& message) {
    zumbrela::MessageBoxRequest request;
    request.caption = zumbrela::ApplicationTitle(applicationFilePath());
    request.text = zumbrela::ErrorReportText(message);
    request.icon = zumbrela::BoxIcon::kError;
    request.buttons = zumbrela::BoxButtons::kOk;
    request.owner = activeWindow();
    zumbrela::Dialogs().messageBox(request);
}
