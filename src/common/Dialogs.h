#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>

class QWidget;

namespace zumbrela {

enum class BoxIcon { kInformation, kWarning, kError, kQuestion };
enum class BoxButtons { kOk, kYesNo };
enum class BoxAnswer { kOk, kYes, kNo };

struct MessageBoxRequest {
    QString caption;
    QString text;
    BoxIcon icon = BoxIcon::kInformation;
    BoxButtons buttons = BoxButtons::kOk;
    QWidget* owner = nullptr;  // the active window, or none before a window exists
};

// The one seam for every modal interaction and every hand-over to the desktop. Production
// shows real Qt dialogs; tests install a scripted stand-in that records and answers.
class DialogSeam {
public:
    virtual ~DialogSeam() = default;
    virtual BoxAnswer messageBox(const MessageBoxRequest& request) = 0;
    // Files picked in the open dialog, in its order; nullopt when cancelled.
    virtual std::optional<QStringList> getOpenFileNames(QWidget* owner, const QString& filter) = 0;
    // The folder picked in the folder dialog; nullopt when cancelled.
    virtual std::optional<QString> getExistingDirectory(QWidget* owner, const QString& caption) = 0;
    virtual void openUrl(const QUrl& url) = 0;
    // Starts `program` on its own, with no arguments, and does not wait for it. Returns why it
    // did not start; nullopt once it has.
    virtual std::optional<QString> startDetached(const QString& program) = 0;
    // The same after the system's consent prompt for administrator rights: how the updater of
    // an installation for all users is started, since only an administrator may replace it.
    // A seam that knows no such prompt starts it as startDetached does.
    virtual std::optional<QString> startAsAdministrator(const QString& program) {
        return startDetached(program);
    }
    virtual void quitApplication() = 0;
};

// The seam in force: the production one unless a test has installed its own.
DialogSeam& Dialogs();
// Installs `seam` (not owned); nullptr restores the production seam.
void InstallDialogs(DialogSeam* seam);

}  // namespace zumbrela
