// The application shell: message boxes, shared paths and settings, the default error report
// and the single-instance start-up with real processes.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>

#include "app/Application.h"
#include "common/CommonUnit.h"
#include "common/DMUnit.h"
#include "platform/error.h"
#include "platform/instance_lock.h"
#include "gui/support/main_window.h"
#include "gui/support/qt_path.h"
#include "gui/support/scripted_dialogs.h"
#include "support/temp_dir.h"

namespace zumbrela {
namespace {

using test::Q;
using test::ScriptedDialogs;
using test::TempDir;

// ---- message boxes

TEST(MessageBoxes, ShowTheirCaptionIconAndButtons) {
    struct Case {
        const char* name;
        // One signature for all four. AskYesNo is wrapped to drop its answer, which the next test
        // checks.
        std::function<void(const QString&)> show;
        QString caption;
        BoxIcon icon;
        BoxButtons buttons;
    };
    const Case cases[] = {
        {"ShowInfo", ShowInfo, "提示", BoxIcon::kInformation, BoxButtons::kOk},
        {"ShowWarning", ShowWarning, "警告", BoxIcon::kWarning, BoxButtons::kOk},
        {"ShowError", ShowError, "错误", BoxIcon::kError, BoxButtons::kOk},
        {"AskYesNo", [](const QString& text) { AskYesNo(text); }, "提示", BoxIcon::kQuestion,
         BoxButtons::kYesNo},
    };
    // Shown unchanged: no trimming, no full stop, line breaks kept.
    const QString text = QStringLiteral("应用程序已经运行。 \nsecond line ");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDialogs dialogs;
        c.show(text);
        ASSERT_EQ(dialogs.boxes().size(), 1u);
        const test::ShownBox& box = dialogs.boxes()[0];
        EXPECT_EQ(box.caption, c.caption);
        EXPECT_EQ(box.text, text);
        EXPECT_EQ(box.icon, c.icon);
        EXPECT_EQ(box.buttons, c.buttons);
        EXPECT_FALSE(box.had_owner) << "no window exists, so no owner";
    }
}

TEST(MessageBoxes, AskYesNoIsTrueOnlyOnYes) {
    // The kOk row shows that an answer other than Yes counts as no, not just an explicit No.
    const std::pair<BoxAnswer, bool> cases[] = {
        {BoxAnswer::kYes, true}, {BoxAnswer::kNo, false}, {BoxAnswer::kOk, false}};
    for (const auto& [answer, expected] : cases) {
        SCOPED_TRACE(static_cast<int>(answer));
        ScriptedDialogs dialogs;
        // Queued before the call, because AskYesNo shows its box and returns the answer in one go.
        dialogs.answerNextBox(answer);
        EXPECT_EQ(AskYesNo(QStringLiteral("下载？")), expected);
    }
}

TEST(MessageBoxes, AreOwnedByTheActiveWindow) {
    TempDir dir;
    ScriptedDialogs dialogs;
    auto window = test::ShowMainWindow(dir.path());
    ShowWarning(QStringLiteral("请选择图片类型"));
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    // ShowWarning is given no window, so the owner must have been found from the active one. The
    // pointers are compared, not the titles.
    EXPECT_EQ(dialogs.boxes()[0].owner.data(), window.get());
}

// ---- paths and settings

TEST(AppPath, EndsInExactlyOneSeparator) {
    // The root is the edge case: "/" already ends in a separator and must not become "//".
    const std::pair<QString, QString> cases[] = {
        {"/", "/"},
        {"/opt/zumbrela", "/opt/zumbrela/"},
        {"/opt/zumbrela/", "/opt/zumbrela/"},
        {"/home/用户/翠栎", "/home/用户/翠栎/"},
    };
    for (const auto& [folder, expected] : cases) {
        SCOPED_TRACE(folder.toStdString());
        // The table is written with forward slashes and converted here, so the same rows hold on
        // Windows.
        EXPECT_EQ(IncludeTrailingSeparator(folder), QDir::toNativeSeparators(expected));
    }
}

TEST(SharedSettings, StartUpReadsOutputDirBesideTheProgram) {
    struct Case {
        const char* name;
        // No value means no file at all, which is a different case from a file without the key.
        // Both must give an empty folder.
        std::optional<std::string> config;
        QString saved;
    };
    const Case cases[] = {
        {"no_config", std::nullopt, ""},
        {"plain", "[cfg]\noutputdir=/srv/out\n", "/srv/out"},
        {"blank_padded", "[cfg]\noutputdir =  /srv/out   \n", "/srv/out"},
        {"section_in_capitals", "[CFG]\nOUTPUTDIR=/srv/out\n", "/srv/out"},
        {"chinese_folder", "[cfg]\noutputdir=/图片/输出\n", "/图片/输出"},
        {"no_key", "[cfg]\nother=/srv/out\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (c.config) test::WriteConfig(dir.path(), *c.config);
        // The config has to be in place before this, since start-up is what reads it. AppPath and
        // SavedOutputDir are shared by all rows, so each start must set them afresh: "no_key"
        // follows a row with a folder and would show a value left over from it.
        test::StartIn(dir.path());
        EXPECT_EQ(AppPath, Q(dir.path()) + QDir::separator());
        EXPECT_EQ(ConfigFilePath(), Q(dir.path() / "config.ini"));
        EXPECT_EQ(SavedOutputDir, c.saved);
        // Start-up only reads: where there was no config.ini, none may appear.
        EXPECT_EQ(std::filesystem::exists(dir.path() / "config.ini"), c.config.has_value());
    }
}

TEST(SharedSettings, WriteOutputDirCreatesOrUpdatesConfig) {
    TempDir dir;
    test::StartIn(dir.path());
    WriteOutputDir(QStringLiteral("/srv/图片"));
#ifndef _WIN32  // Windows writes through the system's functions (see profile_file_win_test)
    EXPECT_EQ(test::ReadBytes(dir.file("config.ini")),
              std::vector<std::uint8_t>(std::begin(u8"[cfg]\noutputdir=/srv/图片\n"),
                                        std::end(u8"[cfg]\noutputdir=/srv/图片\n") - 1));
#endif
    // Starting again in the same folder reads the value back from the file, not from what the
    // write left in memory.
    test::StartIn(dir.path());
    EXPECT_EQ(SavedOutputDir, QStringLiteral("/srv/图片"));
    // This time the file exists, so the old value must be replaced for the next start to read the
    // new one.
    WriteOutputDir(QStringLiteral("/srv/other"));
    test::StartIn(dir.path());
    EXPECT_EQ(SavedOutputDir, "/srv/other");
}

TEST(SharedSettings, FailedWriteNamesConfigIni) {
    TempDir dir;
    // The folder "gone" is never created. Starting there must still work; only the write fails.
    test::StartIn(dir.path() / "gone");
    try {
        WriteOutputDir(QStringLiteral("/srv/out"));
        // Without this the test would pass when nothing is thrown.
        ADD_FAILURE() << "no error";
    } catch (const Error& error) {
        EXPECT_EQ(error.message(),
                  "Unable to write to " + test::Utf8Of(dir.path() / "gone" / "config.ini"));
    }
}

TEST(SharedSettings, MajorVersionIsTheBuildsFirstNumber) { EXPECT_EQ(GetMajorVersion(), "1"); }

// ---- the default error report

TEST(ErrorReport, AddsAFullStopAfterCharactersBeyondIt) {
    // The last character decides: a stop is added when its code is above that of '.', 0x2E. The
    // 'l' of "Disk full" is 0x6C and gets one, '!' is 0x21 and does not, and the Chinese
    // characters all lie far above. An empty message has no last character and stays empty.
    const std::pair<QString, QString> cases[] = {
        {"Disk full", "Disk full."},
        {"Disk full.", "Disk full."},
        {"Done!", "Done!"},  // '!' comes before '.'
        {"a-", "a-"},        // '-' is 0x2D, just before '.'
        {"a/", "a/."},       // '/' is 0x2F, just after
        {"ends in 9", "ends in 9."},
        {"错误：无法读取", "错误：无法读取."},
        {"已完成。", "已完成。."},  // the ideographic full stop is not '.'
        {"", ""},
    };
    for (const auto& [message, expected] : cases) {
        SCOPED_TRACE(message.toStdString());
        EXPECT_EQ(ErrorReportText(message), expected);
    }
}

TEST(ErrorReport, CaptionIsTheProgramsNameWithTheRestLowered) {
    // The title is the file name up to its first dot, with the first letter kept and the others
    // lowered. "ZUMBRELA.EXE" is cut to "ZUMBRELA" and becomes "Zumbrela", "my.tool.bin" gives
    // "my", and ".hidden" has nothing before its dot.
    const std::pair<QString, QString> cases[] = {
        {"/opt/zumbrela/zumbrela", "zumbrela"},
        {"/opt/zumbrela/Zumbrela.exe", "Zumbrela"},
        {"C:/Program Files/ZUMBRELA.EXE", "Zumbrela"},
        {"/usr/bin/my.tool.bin", "my"},
        {"/opt/v1.2/zumbrela", "zumbrela"},  // a dot in the folder does not count
        {"/opt/.hidden", ""},
    };
    for (const auto& [path, expected] : cases) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_EQ(ApplicationTitle(path), expected);
    }
}

// An object whose event handler throws, as a faulty handler in the program would.
class Thrower : public QObject {
public:
    explicit Thrower(std::function<void()> fault) : fault_(std::move(fault)) {}
    bool event(QEvent* event) override {
        // When the fault throws, the count below is not reached, so handled counts only the events
        // that were finished.
        if (event->type() == QEvent::User) fault_();
        ++handled;
        return true;
    }
    int handled = 0;

private:
    std::function<void()> fault_;
};

TEST(ErrorReport, ShowsWhatEscapesAHandlerAndTheLoopGoesOn) {
    struct Case {
        const char* name;
        std::function<void()> fault;
        QString text;
    };
    const Case cases[] = {
        {"our_error", [] { throw Error("Cannot open file \"/a.png\". No such file or directory"); },
         "Cannot open file \"/a.png\". No such file or directory."},
        {"out_of_memory", [] { throw OutOfMemoryError(); }, "Out of memory."},
        {"standard_exception", [] { throw std::runtime_error("vector too long"); },
         "vector too long."},
        {"utf8_message", [] { throw Error("写入失败。"); }, "写入失败。."},
        {"anything_else", [] { throw 42; }, "Unknown exception."},
    };
    // The caption comes from the running test's own file, so the next line fixes the expected
    // name: renaming the test program means changing it.
    const QString caption = ApplicationTitle(QCoreApplication::applicationFilePath());
    ASSERT_EQ(caption, "shell_test");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDialogs dialogs;
        // A new object for each row, so handled starts at 0.
        Thrower thrower(c.fault);
        // The event must come from new, because postEvent takes ownership and the queue deletes
        // it. Posting only queues it; the wait below runs the loop that delivers it.
        QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !dialogs.boxes().empty(); }));
        const test::ShownBox& box = dialogs.boxes()[0];
        EXPECT_EQ(box.caption, caption);
        EXPECT_EQ(box.text, c.text);
        EXPECT_EQ(box.icon, BoxIcon::kError);
        EXPECT_EQ(box.buttons, BoxButtons::kOk);
        // The loop still delivers events afterwards.
        QCoreApplication::postEvent(&thrower, new QEvent(QEvent::Type(QEvent::User + 1)));
        // The first event threw before it was counted, so 1 here means that the second one
        // arrived.
        EXPECT_TRUE(QTest::qWaitFor([&] { return thrower.handled == 1; }));
        EXPECT_EQ(dialogs.boxes().size(), 1u);
    }
}

// ---- start-up with real processes

// The test build of the program: the same start-up, but each box is printed to stdout
// ("box|caption|text|icon|buttons|owner") and answered with OK.
#ifdef _WIN32
constexpr char kProgramSuffix[] = ".exe";
#else
constexpr char kProgramSuffix[] = "";
#endif

QString ProbeProgram() {
    // Only the folder of ZUMBRELA_APP_PATH is used; the probe is expected beside the program.
    return QFileInfo(QStringLiteral(ZUMBRELA_APP_PATH)).absolutePath() + "/zumbrela-probe" +
           kProgramSuffix;
}

// A copy of the program placed in its own folder, so its config.ini lives there.
class Copy {
public:
    // The file name can be chosen because copy_file refuses to overwrite: a second copy in the
    // same folder needs another name, such as "zumbrela2".
    Copy(const std::filesystem::path& folder, const std::filesystem::path& runtime,
         const char* file_name = "zumbrela")
        : program_(folder / (std::string(file_name) + kProgramSuffix)) {
        std::filesystem::copy_file(ProbeProgram().toStdString(), program_);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The tests give LockHeld this same folder, so the program and the check look in one
        // place, apart from the user's own runtime folder.
        environment.insert("XDG_RUNTIME_DIR", Q(runtime));
        // Lets the program show its window on a machine without a display.
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        process_.setProcessEnvironment(environment);
        process_.setWorkingDirectory(Q(folder));
    }
    ~Copy() {
        // A copy still running is ended and waited for, so that it is gone before its folder is.
        // This relies on the tests declaring each TempDir before the Copy that uses it.
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished();
        }
    }
    QProcess& start() {
        // Returns before the program is up, so callers must wait for what they need.
        process_.start(Q(program_), {});
        return process_;
    }

private:
    std::filesystem::path program_;
    QProcess process_;
};

// A probe takes the lock for a moment when it is free, so a copy starting in that moment would
// take the probe for another copy. Probe only once the copy is past its own check: its window
// shown, which removes a leftover updater beside it.
bool LockHeld(const std::filesystem::path& runtime) {
    // The lock object lasts for this one expression. Held longer, a check made before the program
    // has its lock could itself stand in the way.
    return InstanceLock(runtime.string(), "Zumbrela.exe").state() == InstanceState::kHeldByAnother;
}

bool WindowShown(const std::filesystem::path& folder) {
    return QTest::qWaitFor([&] { return !std::filesystem::exists(folder / "zumbrelaupdate.exe"); },
                           30000);
}

// A year back, so that any rewrite of the file shows in its time whatever the clock's grain.
std::filesystem::file_time_type MakeOld(const std::filesystem::path& file) {
    const auto old = std::filesystem::last_write_time(file) - std::chrono::hours(24 * 365);
    std::filesystem::last_write_time(file, old);
    // Read back instead of returning the computed time, because the file system may store it more
    // coarsely and a later comparison must be exact.
    return std::filesystem::last_write_time(file);
}

TEST(SingleInstance, SecondCopyShowsOneBoxAndLeavesWithoutAWindow) {
    TempDir runtime, first_folder, second_folder;
    test::WriteConfig(first_folder.path(), "[cfg]\noutputdir=/tmp\n");
    const auto config_time = MakeOld(first_folder.path() / "config.ini");
    // A leftover updater goes at the first show of a main window: still there means none.
    test::WriteBytes(first_folder.file("zumbrelaupdate.exe"), {'M', 'Z'});
    test::WriteBytes(second_folder.file("zumbrelaupdate.exe"), {'M', 'Z'});

    Copy first(first_folder.path(), runtime.path());
    QProcess& running = first.start();
    ASSERT_TRUE(running.waitForStarted());
    ASSERT_TRUE(WindowShown(first_folder.path()));
    ASSERT_TRUE(LockHeld(runtime.path()));

    struct Case {
        const char* name;
        const TempDir& folder;
        const char* file_name;
    };
    const Case cases[] = {{"beside_config", first_folder, "zumbrela2"},
                          {"without_config", second_folder, "zumbrela"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Copy second(c.folder.path(), runtime.path(), c.file_name);
        QProcess& process = second.start();
        ASSERT_TRUE(process.waitForFinished(30000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0);
        // Windows' C runtime ends each printed line with CR LF.
        EXPECT_EQ(QString::fromUtf8(process.readAllStandardOutput()).replace("\r\n", "\n"),
                  QStringLiteral("box|提示|应用程序已经运行。 |information|ok|none\n"));
    }
    EXPECT_EQ(std::filesystem::last_write_time(first_folder.path() / "config.ini"), config_time);
    EXPECT_FALSE(std::filesystem::exists(second_folder.path() / "config.ini"));
    EXPECT_TRUE(std::filesystem::exists(second_folder.path() / "zumbrelaupdate.exe"));
    EXPECT_EQ(running.state(), QProcess::Running);
}

TEST(SingleInstance, KilledCopyDoesNotBlockTheNext) {
    TempDir runtime, folder;
    {
        test::WriteBytes(folder.file("zumbrelaupdate.exe"), {'M', 'Z'});
        Copy first(folder.path(), runtime.path());
        QProcess& process = first.start();
        ASSERT_TRUE(WindowShown(folder.path()));
        ASSERT_TRUE(LockHeld(runtime.path()));
        process.kill();  // SIGKILL: nothing of the program runs any more
        ASSERT_TRUE(process.waitForFinished());
    }
    test::WriteBytes(folder.file("zumbrelaupdate.exe"), {'M', 'Z'});
    Copy next(folder.path(), runtime.path(), "zumbrela2");
    QProcess& process = next.start();
    // It runs as the only copy: shows its window and no box, and holds the lock.
    EXPECT_TRUE(WindowShown(folder.path()));
    EXPECT_TRUE(LockHeld(runtime.path()));
    EXPECT_EQ(process.state(), QProcess::Running);
    EXPECT_EQ(process.readAllStandardOutput(), QByteArray());
}

}  // namespace
}  // namespace zumbrela
