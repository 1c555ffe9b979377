#include "common/Dialogs.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QSettings>
#include <limits>

#include "common/CommonUnit.h"
#include "common/DesktopFileDialog.h"
#include "common/ProgramStart.h"

namespace zumbrela {
namespace {

QMessageBox::Icon ToQt(BoxIcon icon) {
    switch (icon) {
        case BoxIcon::kInformation: return QMessageBox::Information;
        case BoxIcon::kWarning: return QMessageBox::Warning;
        case BoxIcon::kError: return QMessageBox::Critical;
        case BoxIcon::kQuestion: return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

// Qt's file dialogs keep their own settings (the last folder visited, the view) in a
// QtProject.conf that every Qt program shares, read when a dialog opens and written when it
// closes. The program keeps its one setting in config.ini and offers no remembered folder,
// so Qt's user settings are pointed at a path under which no file can be read or made (the
// program itself keeps nothing in QSettings). Windows keeps them in the registry instead,
// where this has no effect.
void KeepNoQtSettings() {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("/dev/null"));
}

// Qt's dialogs give paths with forward slashes on every system; the window shows and keeps
// them as the system writes them (backslashes on Windows; nothing changes elsewhere).
QStringList NativePaths(QStringList paths) {
    for (QString& path : paths) path = QDir::toNativeSeparators(path);
    return paths;
}

// The dialog's filter, "图片文件 (*.png *.PNG)", as the desktop's dialog takes it.
DesktopPick PickInDesktop(QWidget* owner, const QString& filter) {
    const qsizetype open = filter.lastIndexOf(u'(');
    const qsizetype close = filter.lastIndexOf(u')');
    if (open < 0 || close < open) return PickInDesktopDialog(owner, filter, {});
    return PickInDesktopDialog(
        owner, filter.left(open).trimmed(),
        filter.mid(open + 1, close - open - 1).split(u' ', Qt::SkipEmptyParts));
}

class QtDialogs final : public DialogSeam {
public:
    BoxAnswer messageBox(const MessageBoxRequest& request) override {
        const bool yes_no = request.buttons == BoxButtons::kYesNo;
        QMessageBox box(ToQt(request.icon), request.caption, request.text,
                        yes_no ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok,
                        request.owner);
        // Texts come from servers and file names too; Qt would guess that one holding a tag
        // is rich text and show a link in our own box. The system boxes only ever showed text.
        box.setTextFormat(Qt::PlainText);
        // Every window of the program waits for the answer, not only the owner.
        box.setWindowModality(Qt::ApplicationModal);
        const int answer = box.exec();
        if (!yes_no) return BoxAnswer::kOk;
        return answer == QMessageBox::Yes ? BoxAnswer::kYes : BoxAnswer::kNo;
    }

    std::optional<QStringList> getOpenFileNames(QWidget* owner, const QString& filter) override {
        const DesktopPick desktop = PickInDesktop(owner, filter);
        switch (desktop.outcome) {
            case DesktopPick::Outcome::kPicked: return NativePaths(desktop.files);
            case DesktopPick::Outcome::kCancelled: return std::nullopt;
            case DesktopPick::Outcome::kRefused: ShowWarning(desktop.refusal); return std::nullopt;
            case DesktopPick::Outcome::kNoDesktopDialog: break;
        }
        KeepNoQtSettings();
        QFileDialog dialog(owner, QString(), QString(), filter);
        // Files only ever read: no read-only check box; several files at once.
        dialog.setFileMode(QFileDialog::ExistingFiles);
        dialog.setOption(QFileDialog::ReadOnly);
        // Qt's own dialog keeps a pick as the quoted names in its name field, which holds
        // 32,767 characters unless told otherwise: a pick of a thousand long names was cut
        // short without a word.
        if (auto* names = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            names->setMaxLength(std::numeric_limits<int>::max());
        if (dialog.exec() != QDialog::Accepted) return std::nullopt;
        const QStringList files = dialog.selectedFiles();
        if (files.isEmpty()) return std::nullopt;
        return NativePaths(files);
    }

    std::optional<QString> getExistingDirectory(QWidget* owner, const QString& caption) override {
        KeepNoQtSettings();
        // Started at the home folder every time, with nothing selected: neither the output
        // folder shown in the window nor the last choice is offered.
        QFileDialog dialog(owner, caption, QDir::homePath());
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        if (dialog.exec() != QDialog::Accepted) return std::nullopt;
        const QStringList folders = dialog.selectedFiles();
        if (folders.isEmpty() || folders.front().isEmpty()) return std::nullopt;
        return QDir::toNativeSeparators(folders.front());
    }

    void openUrl(const QUrl& url) override { QDesktopServices::openUrl(url); }

    std::optional<QString> startDetached(const QString& program) override {
        return StartDetached(program);
    }

    std::optional<QString> startAsAdministrator(const QString& program) override {
        return StartDetachedAsAdministrator(program);
    }

    void quitApplication() override { QCoreApplication::quit(); }
};

DialogSeam* installed = nullptr;

}  // namespace

DialogSeam& Dialogs() {
    static QtDialogs production;
    return installed ? *installed : production;
}

void InstallDialogs(DialogSeam* seam) { installed = seam; }

}  // namespace zumbrela
