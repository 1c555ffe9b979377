// The program installed on a Linux desktop: where the settings and the downloaded updater go
// when the program's folder is not the user's to write, and Qt's own texts in the system's
// language.
#include <QCoreApplication>
#include <QLineEdit>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <grp.h>
#include <vector>

#include "common/CommonUnit.h"
#include "common/ConfigHome.h"
#include "common/DMUnit.h"
#include "gui/support/main_window.h"
#include "gui/support/qstring_print.h"
#include "gui/support/qt_path.h"
#include "gui/support/scripted_dialogs.h"
#include "gui/support/update_test_server.h"
#include "platform/error.h"
#include "support/run_as_nobody_posix.h"
#include "support/temp_dir.h"
#include "update/UpdateCheck.h"
#include "update/UpdaterFile.h"
#include "update/signing/signer.h"

namespace zumbrela::test {
namespace {

namespace fs = std::filesystem;

// As root every folder is writable, so whatever depends on a folder the user may not write is
// seen through a user who is not root: the running test is started again in a child process
// as uid and gid 65534, and its outcome is the child's. True when that has happened.
bool RanAsUserNotRoot() { return RerunAsNobody(); }

// Sets an environment variable (nullopt: removes it) for as long as it lives.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        Set(value);
    }
    ~ScopedEnv() { Set(old_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    void Set(const std::optional<std::string>& value) {
        if (value)
            ::setenv(name_, value->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    const char* name_;
    std::optional<std::string> old_;
};

// The program's folder as installed system-wide: nobody but its owner may write it. Made
// writable again at the end, so the scratch folder can go.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(fs::path folder) : folder_(std::move(folder)) {
        fs::permissions(folder_, fs::perms(0555));
    }
    ~ReadOnlyFolder() { fs::permissions(folder_, fs::perms(0755)); }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

private:
    fs::path folder_;
};

std::string ReadText(const fs::path& path) {
    const std::vector<std::uint8_t> bytes = ReadBytes(path.string());
    return std::string(bytes.begin(), bytes.end());
}

unsigned Mode(const fs::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// An updater of `size` bytes signed by `publisher` for a build after this one: only a newer
// updater is taken.
std::vector<std::uint8_t> NewerSignedUpdater(const SigningKey& publisher, int size) {
    VersionNumber newer = OwnVersion();
    ++newer.build;
    const QByteArray updater = PatternBytes(size);
    return SignedCopy(
        std::span(reinterpret_cast<const std::uint8_t*>(updater.data()), updater.size()), publisher,
        newer);
}

void ServeUpdater(ScriptedHttpServer& server, const std::vector<std::uint8_t>& updater) {
    const QByteArray body(reinterpret_cast<const char*>(updater.data()),
                          static_cast<qsizetype>(updater.size()));
    server.Answer("/zumbrelaupdate.exe",
                  {Send(AnswerHead("HTTP/1.1 200 OK",
                                   {"Content-Length: " + QByteArray::number(body.size())}) +
                        body)});
}

// ---------------------------------------------------------------- where the settings go

TEST(SettingsPlace, BesideAProgramTheUserMayWriteElseInTheUsersSettingsFolder) {
    if (RanAsUserNotRoot()) return;
    struct Case {
        const char* name;
        bool program_writable;
        std::optional<std::string> xdg_config_home;  // "{base}" stands for the scratch folder
        std::string settings;                        // below the scratch folder
        std::string first_made;                      // the first folder a write makes, if any
        bool write_succeeds;
    };
    const Case cases[] = {
        {"portable_copy", true, "{base}/xdg", "program", "", true},
        {"installed_xdg_unset", false, std::nullopt, "home/.config/zumbrela", "home/.config", true},
        {"installed_xdg_set", false, "{base}/xdg", "xdg/zumbrela", "xdg", true},
        {"installed_xdg_with_a_trailing_separator", false, "{base}/xdg/", "xdg/zumbrela", "xdg",
         true},
        {"installed_xdg_empty", false, "", "home/.config/zumbrela", "home/.config", true},
        {"installed_xdg_relative", false, "xdg", "home/.config/zumbrela", "home/.config", true},
        {"installed_settings_folder_exists", false, "{base}/made", "made/zumbrela", "", true},
        {"installed_folder_cannot_be_made", false, "{base}/a_file/xdg", "a_file/xdg/zumbrela", "",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir scratch;
        const fs::path base = scratch.path();
        const fs::path program = base / "program";
        fs::create_directories(program);
        fs::create_directories(base / "home");
        fs::create_directories(base / "made/zumbrela");
        WriteBytes((base / "a_file").string(), {'x'});
        std::optional<std::string> xdg = c.xdg_config_home;
        if (xdg && xdg->starts_with("{base}")) xdg = base.string() + xdg->substr(6);
        const ScopedEnv home("HOME", (base / "home").string());
        const ScopedEnv config_home("XDG_CONFIG_HOME", xdg);
        std::optional<ReadOnlyFolder> installed;
        if (!c.program_writable) installed.emplace(program);

        StartIn(program);
        const fs::path settings = base / c.settings;
        EXPECT_EQ(AppPath, Q(program) + "/");
        EXPECT_EQ(SettingsPath(), Q(settings) + "/");
        EXPECT_EQ(ConfigFilePath(), Q(settings / "config.ini"));
        EXPECT_EQ(SavedOutputDir, "");
        if (!c.first_made.empty()) {
            EXPECT_FALSE(fs::exists(base / c.first_made)) << "start-up made a folder";
        }

        if (c.write_succeeds) {
            WriteOutputDir(QStringLiteral("/srv/图片"));
            EXPECT_EQ(ReadText(settings / "config.ini"), "[cfg]\noutputdir=/srv/图片\n");
            // Every folder the write made is the user's alone.
            if (!c.first_made.empty())
                for (fs::path made = settings;; made = made.parent_path()) {
                    EXPECT_EQ(Mode(made), 0700u) << made;
                    if (made == base / c.first_made) break;
                }
            StartIn(program);
            EXPECT_EQ(SavedOutputDir, "/srv/图片");
        } else {
            try {
                WriteOutputDir(QStringLiteral("/srv/图片"));
                ADD_FAILURE() << "the write succeeded";
            } catch (const Error& error) {
                EXPECT_EQ(error.message(),
                          "Unable to write to " + (settings / "config.ini").string());
            }
        }
        if (!c.program_writable) {
            EXPECT_FALSE(fs::exists(program / "config.ini"));
        }
    }
}

// Root may write every folder, so writability alone would make /usr/bin a portable copy and
// another user's folder root's settings folder. Run as the user the test runs as and, for root,
// once more as uid 65534.
TEST(SettingsPlace, BesideTheProgramOnlyInAPortableFolderOfTheUsersOwn) {
    struct Case {
        const char* name;
        // The program's folder, made below the scratch folder; empty when unavailable here.
        std::function<fs::path(const fs::path& scratch)> make;
        bool portable;
    };
    const bool root = ::geteuid() == 0;
    const Case cases[] = {
        {"own_writable_folder",
         [](const fs::path& base) {
             fs::create_directories(base / "program");
             return base / "program";
         },
         true},
        {"own_folder_marked_as_installed",
         [](const fs::path& base) {
             fs::create_directories(base / "program");
             WriteBytes((base / "program" / kInstalledMarkerName).string(), {});
             return base / "program";
         },
         false},
        {"system_program_folder", [](const fs::path&) { return fs::path("/usr/bin"); }, false},
        {"link_to_a_system_program_folder",
         [](const fs::path& base) {
             fs::create_directory_symlink("/usr/bin", base / "link");
             return base / "link";
         },
         false},
        {"another_users_folder_open_to_all",
         [root](const fs::path& base) {
             if (!root) {
                 // A folder of root's that everyone may write, as nobody but root can make one.
                 struct stat status {};
                 return ::stat("/tmp", &status) == 0 && status.st_uid != ::geteuid()
                            ? fs::path("/tmp")
                            : fs::path();
             }
             const fs::path folder = base / "program";
             fs::create_directories(folder);
             fs::permissions(folder, fs::perms(0777));
             EXPECT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
             return folder;
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir scratch;
        const fs::path program = c.make(scratch.path());
        if (program.empty()) {
            std::printf("[ SKIPPED  ] %s: no such folder for uid %d here\n", c.name,
                        static_cast<int>(::geteuid()));
            continue;
        }
        const fs::path xdg = scratch.path() / "xdg";
        const ScopedEnv config_home("XDG_CONFIG_HOME", xdg.string());
        StartIn(program);
        const QString expected = c.portable ? Q(program) + "/" : Q(xdg / "zumbrela") + "/";
        EXPECT_EQ(SettingsPath(), expected);
        EXPECT_EQ(ConfigFilePath(), expected + "config.ini");
    }
    // A leftover updater in a folder that is not the user's is none of the start-up's business.
    if (root) {
        TempDir scratch;
        const fs::path program = scratch.path() / "program";
        fs::create_directories(program);
        WriteBytes((program / "zumbrelaupdate.exe").string(), {'M', 'Z'});
        ASSERT_EQ(::chown(program.c_str(), kNobody, kNobody), 0);
        const ScopedEnv config_home("XDG_CONFIG_HOME", (scratch.path() / "xdg").string());
        ScriptedDialogs dialogs;
        auto window = ShowMainWindow(program);
        EXPECT_TRUE(fs::exists(program / "zumbrelaupdate.exe"));
        EXPECT_FALSE(fs::exists(program / "config.ini"));
    }
    RerunAsNobody();
}

// The installed program, restarted: the chosen folder comes back, and the updater's leftover
// is looked for where the updater would have been saved.
TEST(SettingsPlace, InstalledProgramRemembersTheFolderInTheUsersSettings) {
    if (RanAsUserNotRoot()) return;
    TempDir scratch;
    TempDir out;
    const fs::path program = scratch.path() / "program";
    const fs::path settings = scratch.path() / "xdg/zumbrela";
    fs::create_directories(program);
    fs::create_directories(settings);
    WriteBytes((program / "zumbrelaupdate.exe").string(), {'M', 'Z'});
    WriteBytes((settings / "zumbrelaupdate.exe").string(), {'M', 'Z'});
    const ScopedEnv config_home("XDG_CONFIG_HOME", (scratch.path() / "xdg").string());
    const ReadOnlyFolder installed(program);
    ScriptedDialogs dialogs;
    {
        auto window = ShowMainWindow(program);
        EXPECT_FALSE(fs::exists(settings / "zumbrelaupdate.exe"));
        EXPECT_TRUE(fs::exists(program / "zumbrelaupdate.exe")) << "not the program's to remove";
        dialogs.pickFolder(Q(out.path()));
        QTest::mouseClick(Child<QToolButton>(*window, "btnDir"), Qt::LeftButton);
        EXPECT_TRUE(dialogs.boxes().empty()) << "the folder could not be remembered";
    }
    auto restarted = ShowMainWindow(program);
    EXPECT_EQ(Child<QLineEdit>(*restarted, "edtDir")->text(), Q(out.path()));
    EXPECT_FALSE(fs::exists(program / "config.ini"));
}

TEST(SettingsPlace, UpdaterIsDownloadedIntoTheUsersSettingsFolder) {
    if (RanAsUserNotRoot()) return;
    TempDir scratch;
    const fs::path program = scratch.path() / "program";
    const fs::path settings = scratch.path() / "xdg/zumbrela";
    fs::create_directories(program);
    const ScopedEnv config_home("XDG_CONFIG_HOME", (scratch.path() / "xdg").string());
    const ReadOnlyFolder installed(program);
    const SigningKey publisher = SigningKey::Generate();
    SetTrustedUpdateKeyForTesting(publisher.PublicHex());
    const std::vector<std::uint8_t> signed_updater = NewerSignedUpdater(publisher, 2000);
    ScriptedHttpServer server;
    ServeUpdater(server, signed_updater);
    ScriptedDialogs dialogs;
    auto window = ShowMainWindow(program);

    window->DownLoadUpdate(server.Url("/zumbrelaupdate.exe"));

    SetTrustedUpdateKeyForTesting(std::nullopt);
    EXPECT_TRUE(dialogs.boxes().empty());
    ASSERT_EQ(dialogs.startedPrograms().size(), 1u);
    EXPECT_EQ(dialogs.startedPrograms()[0], Q(settings / "zumbrelaupdate.exe"));
    EXPECT_EQ(ReadBytes((settings / "zumbrelaupdate.exe").string()), signed_updater);
    EXPECT_EQ(Mode(settings), 0700u);
}

// Only an administrator may replace an installation for all users, so its updater is started
// after the consent prompt; the user's own installation and a portable copy start it plainly.
TEST(SettingsPlace, TheUpdaterOfAnAllUsersInstallationAsksForAdministratorRights) {
    const struct {
        const char* name;
        std::optional<std::string> marker;  // the installer's mark in the program's folder
        bool as_administrator;
    } cases[] = {
        {"all_users_installation", "all-users\r\n", true},
        {"the_users_installation", "current-user\r\n", false},
        {"portable_copy", std::nullopt, false},
    };
    const SigningKey publisher = SigningKey::Generate();
    SetTrustedUpdateKeyForTesting(publisher.PublicHex());
    const std::vector<std::uint8_t> signed_updater = NewerSignedUpdater(publisher, 1000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir scratch;
        const fs::path program = scratch.path() / "program";
        fs::create_directories(program);
        if (c.marker)
            WriteBytes((program / kInstalledMarkerName).string(),
                       std::vector<std::uint8_t>(c.marker->begin(), c.marker->end()));
        EXPECT_EQ(IsAllUsersInstallation(Q(program)), c.as_administrator);
        const ScopedEnv config_home("XDG_CONFIG_HOME", (scratch.path() / "xdg").string());
        ScriptedHttpServer server;
        ServeUpdater(server, signed_updater);
        ScriptedDialogs dialogs;
        auto window = ShowMainWindow(program);
        window->DownLoadUpdate(server.Url("/zumbrelaupdate.exe"));
        EXPECT_TRUE(dialogs.boxes().empty());
        ASSERT_EQ(dialogs.startedPrograms().size(), 1u);
        EXPECT_EQ(dialogs.startedAsAdministrator(),
                  c.as_administrator ? dialogs.startedPrograms() : std::vector<QString>{});
    }
    SetTrustedUpdateKeyForTesting(std::nullopt);
}

// ---------------------------------------------------------------- Qt's texts

TEST(QtTexts, FollowTheWindowsLanguage) {
    const QString kNoSuchFile = QStringLiteral("No such file or directory");
    struct Case {
        const char* locale;
        QStringList texts;           // the window's caption; OK, Cancel, Yes, No; the file dialog's
                                     // look-in, name and type labels; a failed open's message
        const char* languages = "";  // LANGUAGE, the user's list of preferred languages
    };
    const QStringList simplified = {"翠栎压图",       "确定",       "取消",
                                    "是(&Y)",         "否(&N)",     "查找范围：",
                                    "文件名称(&N)：", "文件类型：", kNoSuchFile};
    const QStringList traditional = {"翠櫟壓圖", "確定",       "取消",       "是(&Y)",   "否(&N)",
                                     "尋找於：", "檔名(&N)：", "檔案型態：", kNoSuchFile};
    const QStringList english = {"Zumbrela", "OK",          "Cancel",         "&Yes",     "&No",
                                 "Look in:", "File &name:", "Files of type:", kNoSuchFile};
    // A language the window does not speak gets Simplified Chinese, Qt's texts too. Qt's error
    // messages are a library's and stay as Qt writes them.
    const Case cases[] = {
        {"C", simplified},
        {"zh_CN.UTF-8", simplified},
        {"zh_TW.UTF-8", traditional},
        {"zh_HK.UTF-8", traditional},
        {"en_US.UTF-8", english},
        {"en_GB.UTF-8", english},
        {"de_DE.UTF-8", simplified},
        // The first language of the user's list that the window speaks.
        {"de_DE.UTF-8", english, "de_DE:fr:en_GB:zh_TW"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + c.languages);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"})
            environment.remove(QString::fromLatin1(name));
        environment.insert(QStringLiteral("LANG"), QString::fromLatin1(c.locale));
        if (*c.languages) environment.insert(QStringLiteral("LANGUAGE"), c.languages);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        QProcess helper;
        helper.setProcessEnvironment(environment);
        helper.start(QStringLiteral(ZUMBRELA_QT_TEXTS_PATH), {});
        ASSERT_TRUE(helper.waitForFinished(60000));
        EXPECT_EQ(helper.exitCode(), 0);
        const QString printed = QString::fromUtf8(helper.readAllStandardOutput());
        EXPECT_EQ(printed.split(u'\n', Qt::SkipEmptyParts), c.texts);
    }
}

}  // namespace
}  // namespace zumbrela::test
