/*
 * Stands in for the program's dialogs: each request is recorded, then answered from the front of
 * its queue or, once that is empty, by a default. The destructor installs null rather than the
 * previous seam, so instances should not be nested.
 */
#include "gui/support/scripted_dialogs.h"

namespace zumbrela::test {
namespace {

// The next scripted answer; a dialog without one is cancelled.
template <typename Answer>
Answer TakeNext(std::deque<Answer>& answers) {
    // Starts as an empty optional, which means cancelled; a scripted nullopt gives the same result
    // but uses up its turn.
    Answer answer;
    if (!answers.empty()) {
        answer.swap(answers.front());
        answers.pop_front();
    }
    return answer;
}

}  // namespace

ScriptedDialogs::ScriptedDialogs() { InstallDialogs(this); }

ScriptedDialogs::~ScriptedDialogs() { InstallDialogs(nullptr); }

// Forgets only what was recorded: queued answers, start failures and the while_box_ action stay in
// force.
void ScriptedDialogs::clear() {
    boxes_.clear();
    file_filters_.clear();
    folder_captions_.clear();
    urls_.clear();
    programs_.clear();
    administrator_programs_.clear();
    quit_requests_ = 0;
}

BoxAnswer ScriptedDialogs::messageBox(const MessageBoxRequest& request) {
    ShownBox box{request.caption, request.text,  request.icon,
                 request.buttons, request.owner, request.owner != nullptr};
    boxes_.push_back(box);
    // Runs before the answer queue is read, so the action can still script this box's answer. It
    // gets the local copy, which stays valid if a nested box makes boxes_ reallocate.
    if (while_box_) while_box_(box);
    if (!box_answers_.empty()) {
        const BoxAnswer answer = box_answers_.front();
        box_answers_.pop_front();
        return answer;
    }
    return request.buttons == BoxButtons::kOk ? BoxAnswer::kOk : BoxAnswer::kNo;
}

std::optional<QStringList> ScriptedDialogs::getOpenFileNames(QWidget*, const QString& filter) {
    file_filters_.push_back(filter);
    return TakeNext(file_answers_);
}

std::optional<QString> ScriptedDialogs::getExistingDirectory(QWidget*, const QString& caption) {
    folder_captions_.push_back(caption);
    return TakeNext(folder_answers_);
}

void ScriptedDialogs::openUrl(const QUrl& url) { urls_.push_back(url); }

std::optional<QString> ScriptedDialogs::startDetached(const QString& program) {
    programs_.push_back(program);
    if (start_failures_.empty()) return std::nullopt;
    QString reason = std::move(start_failures_.front());
    start_failures_.pop_front();
    return reason;
}

std::optional<QString> ScriptedDialogs::startAsAdministrator(const QString& program) {
    administrator_programs_.push_back(program);
    // The program lands in both lists, and a scripted start failure applies here too.
    return startDetached(program);
}

void ScriptedDialogs::quitApplication() { ++quit_requests_; }

}  // namespace zumbrela::test
