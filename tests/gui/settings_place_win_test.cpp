// Where an installed Windows copy keeps its settings: beside itself only as a portable copy,
// never in Program Files (which an administrator may write) nor in a folder the installer marked
// as installed, whose settings belong to the user's local application data.

#include <gtest/gtest.h>

#include <process.h>

#include <QDir>
#include <QString>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "common/ConfigHome.h"
#include "common/DMUnit.h"
#include "gui/support/main_window.h"
#include "gui/support/qstring_print.h"
#include "support/temp_dir.h"

namespace zumbrela::test {
namespace {

namespace fs = std::filesystem;

QString Native(const fs::path& folder) {
    return QDir::toNativeSeparators(QString::fromStdWString(folder.wstring())) + QDir::separator();
}

QString UsersSettings() {
    return QDir::toNativeSeparators(
               QDir::cleanPath(UserConfigHome() + QStringLiteral("/zumbrela"))) +
           QDir::separator();
}

// A folder of its own inside Program Files, gone with it; empty where the user may not make one.
class ProgramFilesFolder {
public:
    ProgramFilesFolder() {
        const QString top = qEnvironmentVariable("ProgramFiles");
        if (top.isEmpty()) return;
        const fs::path folder = fs::path(top.toStdWString()) /
                                ("zumbrela-settings-test-" + std::to_string(::_getpid()));
        std::error_code error;
        if (fs::create_directory(folder, error)) path_ = folder;
    }
    ~ProgramFilesFolder() {
        std::error_code error;
        if (!path_.empty()) fs::remove_all(path_, error);
    }
    ProgramFilesFolder(const ProgramFilesFolder&) = delete;
    ProgramFilesFolder& operator=(const ProgramFilesFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

TEST(SettingsPlace, BesideTheProgramOnlyForAPortableCopy) {
    TempDir scratch;
    const fs::path portable = scratch.path() / "portable";
    const fs::path marked = scratch.path() / "marked";
    fs::create_directories(portable);
    fs::create_directories(marked);
    WriteBytes(Utf8Of(marked / kInstalledMarkerName),
               {'a', 'l', 'l', '-', 'u', 's', 'e', 'r', 's'});
    const ProgramFilesFolder program_files;
    const struct {
        const char* name;
        fs::path folder;
        bool portable;
    } cases[] = {
        {"a_folder_of_the_users", portable, true},
        {"marked_as_installed", marked, false},
        {"inside_program_files", program_files.path(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.folder.empty()) {
            std::printf("[ SKIPPED  ] %s: no folder could be made inside Program Files\n", c.name);
            continue;
        }
        StartIn(c.folder);
        EXPECT_EQ(SettingsPath(), c.portable ? Native(c.folder) : UsersSettings());
    }
}

}  // namespace
}  // namespace zumbrela::test
