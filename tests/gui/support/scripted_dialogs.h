#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "common/Dialogs.h"

namespace zumbrela::test {

// What a message box showed, as the user would have seen it.
struct ShownBox {
    QString caption;
    QString text;
    BoxIcon icon = BoxIcon::kInformation;
    BoxButtons buttons = BoxButtons::kOk;
    QPointer<QWidget> owner;  // the owner at the time, null when none
    bool had_owner = false;   // whether an owner was given at all
};

// The dialog seam of the widget tests: installed for its lifetime, it records every box and
// hand-over to the desktop and answers from scripts. Unscripted boxes answer OK (or No for a
// Yes/No box); unscripted file and folder dialogs are cancelled.
class ScriptedDialogs final : public DialogSeam {
public:
    ScriptedDialogs();
    ~ScriptedDialogs() override;
    ScriptedDialogs(const ScriptedDialogs&) = delete;
    ScriptedDialogs& operator=(const ScriptedDialogs&) = delete;

    // ---- scripts, used in order
    void answerNextBox(BoxAnswer answer) { box_answers_.push_back(answer); }
    void pickFiles(std::optional<QStringList> files) { file_answers_.push_back(std::move(files)); }
    void pickFolder(std::optional<QString> folder) { folder_answers_.push_back(std::move(folder)); }
    // Runs while a box is "up", before it is answered (e.g. to look at the window then).
    void whileBoxShown(std::function<void(const ShownBox&)> action) {
        while_box_ = std::move(action);
    }
    // The next program start fails for `reason`; unscripted starts succeed.
    void failNextStart(QString reason) { start_failures_.push_back(std::move(reason)); }

    // ---- what happened
    const std::vector<ShownBox>& boxes() const { return boxes_; }
    const std::vector<QString>& fileDialogFilters() const { return file_filters_; }
    const std::vector<QString>& folderDialogCaptions() const { return folder_captions_; }
    const std::vector<QUrl>& openedUrls() const { return urls_; }
    // Every program the window asked to start, a start that was scripted to fail included.
    const std::vector<QString>& startedPrograms() const { return programs_; }
    // Those of them started after the consent prompt for administrator rights.
    const std::vector<QString>& startedAsAdministrator() const { return administrator_programs_; }
    int quitRequests() const { return quit_requests_; }
    void clear();

    // ---- the seam
    BoxAnswer messageBox(const MessageBoxRequest& request) override;
    std::optional<QStringList> getOpenFileNames(QWidget* owner, const QString& filter) override;
    std::optional<QString> getExistingDirectory(QWidget* owner, const QString& caption) override;
    void openUrl(const QUrl& url) override;
    std::optional<QString> startDetached(const QString& program) override;
    std::optional<QString> startAsAdministrator(const QString& program) override;
    void quitApplication() override;

private:
    std::deque<BoxAnswer> box_answers_;
    std::deque<std::optional<QStringList>> file_answers_;
    std::deque<std::optional<QString>> folder_answers_;
    std::deque<QString> start_failures_;
    std::function<void(const ShownBox&)> while_box_;
    std::vector<ShownBox> boxes_;
    std::vector<QString> file_filters_;
    std::vector<QString> folder_captions_;
    std::vector<QUrl> urls_;
    std::vector<QString> administrator_programs_;
    std::vector<QString> programs_;
    int quit_requests_ = 0;
};

}  // namespace zumbrela::test
