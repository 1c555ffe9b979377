// The production dialog seam (no test seam is installed in this file) on real Qt dialogs,
// offscreen, each answered by a timer as a user would: what the message boxes show and
// return, and how the folder dialog opens.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "common/Dialogs.h"
#include "gui/support/qt_path.h"
#include "gui/support/when_shown.h"
#include "support/temp_dir.h"

namespace zumbrela {
namespace {

// Runs the real message box, folder dialog and detached program start of Dialogs, and compares
// what Qt shows with what the caller gets back. A dialog call returns only after its dialog is
// answered, so each dialog test first arms a WhenShown callback, which copies the live dialog's
// properties into a plain struct and then answers it. The expectations run on that copy after the
// call has returned. The program start has no window to look at, so its test watches for a file
// that the started script creates.
struct SeenBox {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QString title;
    QString label_text;
    Qt::TextFormat label_format = Qt::AutoText;
    Qt::WindowModality modality = Qt::NonModal;
    QWidget* parent = nullptr;
};

TEST(RealMessageBox, ShowsTheRequestAsPlainTextAndReturnsTheAnswer) {
    QWidget owner;
    owner.show();
    const QString markup =
        QStringLiteral("HTTP/1.1 404 <a href=\"http://evil.example/\">get the fixed updater</a>");
    const struct {
        const char* name;
        BoxIcon icon;
        BoxButtons buttons;
        bool with_owner;
        QString text;
        // NoButton stands for no click at all: the callback then presses Escape instead.
        QMessageBox::StandardButton click;
        QMessageBox::Icon qt_icon;
        QMessageBox::StandardButtons qt_buttons;
        BoxAnswer answer;
    } cases[] = {
        {"error_ok", BoxIcon::kError, BoxButtons::kOk, true, markup, QMessageBox::Ok,
         QMessageBox::Critical, QMessageBox::Ok, BoxAnswer::kOk},
        {"information_ok_no_owner", BoxIcon::kInformation, BoxButtons::kOk, false,
         QStringLiteral("<b>bold?</b> &amp; <i>no</i>"), QMessageBox::Ok, QMessageBox::Information,
         QMessageBox::Ok, BoxAnswer::kOk},
        {"warning_ok", BoxIcon::kWarning, BoxButtons::kOk, true,
         QStringLiteral("line one\nline two"), QMessageBox::Ok, QMessageBox::Warning,
         QMessageBox::Ok, BoxAnswer::kOk},
        {"question_yes", BoxIcon::kQuestion, BoxButtons::kYesNo, true,
         QStringLiteral("发现新版本！<br>是否现在更新？"), QMessageBox::Yes, QMessageBox::Question,
         QMessageBox::Yes | QMessageBox::No, BoxAnswer::kYes},
        {"question_no", BoxIcon::kQuestion, BoxButtons::kYesNo, true, markup, QMessageBox::No,
         QMessageBox::Question, QMessageBox::Yes | QMessageBox::No, BoxAnswer::kNo},
        {"yes_no_closed_with_escape", BoxIcon::kInformation, BoxButtons::kYesNo, false,
         QStringLiteral("x"), QMessageBox::NoButton, QMessageBox::Information,
         QMessageBox::Yes | QMessageBox::No, BoxAnswer::kNo},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SeenBox seen;
        const WhenShown<QMessageBox> answer([&](QMessageBox& box) {
            seen.icon = box.icon();
            seen.buttons = box.standardButtons();
            seen.title = box.windowTitle();
            seen.modality = box.windowModality();
            seen.parent = box.parentWidget();
            // The text is read from Qt's internal label, found by its object name. If it is not
            // found, label_text stays empty and the text comparison fails, as every case has a
            // non-empty text.
            if (const auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
                seen.label_text = label->text();
                seen.label_format = label->textFormat();
            }
            // With Yes and No buttons, QMessageBox treats Escape as No, so
            // yes_no_closed_with_escape expects kNo although nothing was clicked.
            if (c.click == QMessageBox::NoButton)
                QTest::keyClick(&box, Qt::Key_Escape);
            else
                box.button(c.click)->click();
        });
        MessageBoxRequest request;
        // The caption carries a tag as well, so the title comparison shows that it arrives
        // unaltered.
        request.caption = QStringLiteral("错误 <i>caption</i>");
        request.text = c.text;
        request.icon = c.icon;
        request.buttons = c.buttons;
        request.owner = c.with_owner ? &owner : nullptr;
        const BoxAnswer result = Dialogs().messageBox(request);

        // If the callback never ran, seen still holds its defaults and the checks below would mean
        // nothing. The assertion ends the whole test, not just this case.
        ASSERT_TRUE(answer.seen());
        EXPECT_EQ(result, c.answer);
        EXPECT_EQ(seen.icon, c.qt_icon);
        EXPECT_EQ(seen.buttons, c.qt_buttons);
        EXPECT_EQ(seen.title, request.caption);
        EXPECT_EQ(seen.modality, Qt::ApplicationModal);
        // Two cases have no owner; for them this expects a null parent, while the box must still
        // be modal to the whole application.
        EXPECT_EQ(seen.parent, request.owner);
        // Shown verbatim, tags and all, never as a link or formatting.
        EXPECT_EQ(seen.label_text, c.text);
        // QLabel::text() gives back the raw string even when the label renders it as rich text, so
        // only the format shows that tags are displayed as typed.
        EXPECT_EQ(seen.label_format, Qt::PlainText);
    }
}

struct SeenFolderDialog {
    QString title;
    QString directory;
    QString typed;
    QWidget* parent = nullptr;
    bool directories_only = false;
};

// Must run while the dialog is open and before it is answered, as the result outlives the dialog
// but the widgets may not.
SeenFolderDialog Look(QFileDialog& dialog) {
    SeenFolderDialog seen;
    seen.title = dialog.windowTitle();
    seen.directory = dialog.directory().absolutePath();
    if (const auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        seen.typed = edit->text();
    seen.parent = dialog.parentWidget();
    // Both conditions are needed: the mode makes a folder the thing picked, the option keeps files
    // out of the listing.
    seen.directories_only =
        dialog.fileMode() == QFileDialog::Directory && dialog.testOption(QFileDialog::ShowDirsOnly);
    return seen;
}

TEST(RealFolderDialog, OpensWithNoFolderPreselectedAndLeavesNoQtSettings) {
#ifndef _WIN32  // Qt's settings file; Windows keeps them in the registry
    // Where Qt would keep its shared settings file for this test: a folder of our own.
    test::TempDir config_home;
    // Set before the path below is computed, because QStandardPaths takes the generic
    // configuration folder from this variable.
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config_home.path().string()));
    const QString qt_settings =
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
        QStringLiteral("/QtProject.conf");
    // Without this, the absence checks at the end could pass or fail on account of the user's real
    // settings.
    ASSERT_TRUE(qt_settings.startsWith(test::Q(config_home.path())));
#endif

    test::TempDir picked;
    const QString first = test::Q(picked.path());
    QWidget owner;
    owner.show();

    // Round 0 picks a folder and round 1 cancels. The second opening is the one that would reveal
    // a remembered choice.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        SeenFolderDialog seen;
        const WhenShown<QFileDialog> answer([&](QFileDialog& dialog) {
            seen = Look(dialog);
            if (round == 0) {
                dialog.selectFile(first);
                // QFileDialog makes accept() protected, while QDialog has it public. The cast gets
                // past that, and the virtual call still runs QFileDialog's own version.
                static_cast<QDialog&>(dialog).accept();  // as the Choose button does
            } else {
                dialog.reject();
            }
        });
        const std::optional<QString> result =
            Dialogs().getExistingDirectory(&owner, QStringLiteral("输出到"));

        ASSERT_TRUE(answer.seen());
        EXPECT_EQ(seen.title, QStringLiteral("输出到"));
        EXPECT_EQ(seen.parent, &owner);
        EXPECT_TRUE(seen.directories_only);
        // The same start both times: the first choice is not offered again.
        EXPECT_EQ(seen.directory, QDir(QDir::homePath()).absolutePath());
        EXPECT_EQ(seen.typed, QString());
        if (round == 0)
            EXPECT_EQ(result.value_or(QString()), first);
        else
            EXPECT_FALSE(result.has_value());
    }
#ifndef _WIN32
    EXPECT_FALSE(QFileInfo::exists(qt_settings));
    // Wherever Qt would now keep its own settings, no such file was made.
    EXPECT_FALSE(
        QFileInfo::exists(QSettings(QSettings::UserScope, QStringLiteral("QtProject")).fileName()));
    // Hidden entries count too, so a settings file under any other name is also noticed.
    EXPECT_TRUE(QDir(test::Q(config_home.path()))
                    .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
                    .isEmpty());
    // The environment belongs to the whole process, so later tests must not inherit this test's
    // folder.
    qunsetenv("XDG_CONFIG_HOME");
#endif
}

#ifndef _WIN32  // shell scripts and execv's texts; Windows' start has program_start_win_test
TEST(RealProgramStart, StartsTheProgramOrSaysWhyNot) {
    test::TempDir folder;
    const auto path_of = [&](const char* name) {
        return QString::fromStdString(folder.file(name));
    };
    const QString mark = path_of("started");
    // A program that leaves a mark, one that may not be run, and none at all.
    const QString runs = path_of("runs.sh");
    const QString not_runnable = path_of("not_runnable.sh");
    for (const QString& script : {runs, not_runnable}) {
        // Each file is closed at the end of its turn, before anything is started: Linux refuses to
        // execute a file that is still open for writing.
        QFile file(script);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\ntouch '" + mark.toUtf8() + "'\n");
    }
    ASSERT_TRUE(
        QFile::setPermissions(runs, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // Both scripts have the same content, so the missing execute permission is all that sets this
    // one apart.
    ASSERT_TRUE(QFile::setPermissions(not_runnable, QFile::ReadOwner | QFile::WriteOwner));

    const struct {
        const char* name;
        QString program;
        std::optional<QString> reason;  // nullopt: it runs
    } cases[] = {
        {"runnable", runs, std::nullopt},
        // Not even root may run a file that nobody may run.
        {"not_runnable", not_runnable, QStringLiteral("execv: Permission denied")},
        {"missing", path_of("missing"), QStringLiteral("execv: No such file or directory")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The runnable case leaves its mark behind, which would make the not_runnable case after
        // it fail.
        QFile::remove(mark);
        EXPECT_EQ(Dialogs().startDetached(c.program), c.reason);
        if (c.reason) {
            EXPECT_FALSE(QFileInfo::exists(mark));
        } else {
            // A detached start does not wait for the script to finish, so the mark may appear a
            // little later. qWaitFor polls for it and gives up after its default timeout.
            EXPECT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(mark); }));
        }
    }
}

#endif

}  // namespace
}  // namespace zumbrela
