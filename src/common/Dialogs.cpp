#include "common/Dialogs.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QProcess>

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

class QtDialogs final : public DialogSeam {
public:
    BoxAnswer messageBox(const MessageBoxRequest& request) override {
        const bool yes_no = request.buttons == BoxButtons::kYesNo;
        QMessageBox box(ToQt(request.icon), request.caption, request.text,
                        yes_no ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok,
                        request.owner);
        // Every window of the program waits for the answer, not only the owner.
        box.setWindowModality(Qt::ApplicationModal);
        const int answer = box.exec();
        if (!yes_no) return BoxAnswer::kOk;
        return answer == QMessageBox::Yes ? BoxAnswer::kYes : BoxAnswer::kNo;
    }

    std::optional<QStringList> getOpenFileNames(QWidget* owner, const QString& filter) override {
        // Files only ever read: no read-only check box; several files at once.
        const QStringList files = QFileDialog::getOpenFileNames(owner, QString(), QString(), filter,
                                                                nullptr, QFileDialog::ReadOnly);
        if (files.isEmpty()) return std::nullopt;
        return files;
    }

    std::optional<QString> getExistingDirectory(QWidget* owner, const QString& caption) override {
        const QString folder = QFileDialog::getExistingDirectory(owner, caption);
        if (folder.isEmpty()) return std::nullopt;
        return folder;
    }

    void openUrl(const QUrl& url) override { QDesktopServices::openUrl(url); }

    void startDetached(const QString& program) override { QProcess::startDetached(program, {}); }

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
