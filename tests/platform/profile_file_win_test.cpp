// config.ini through the system's profile functions: the remembered folder comes back as it
// was written, in any script; other lines and an existing file's encoding stay; a refused
// write says so and leaves nothing behind.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/profile_file.h"
#include "support/error_message.h"
#include "support/temp_dir.h"

namespace zumbrela {
namespace {

using test::MessageOf;
using test::TempDir;

std::vector<std::uint8_t> Ascii(const std::string& text) { return {text.begin(), text.end()}; }

TEST(WindowsProfileFile, FoldersInAnyScriptComeBackAsWritten) {
    for (const std::string folder :
         {"C:\\out", "D:\\图片 输出\\", "E:\\\xF0\x9F\x98\x80 smile", "C:\\a=b;c", ""}) {
        SCOPED_TRACE(folder);
        TempDir dir;
        const std::string ini = dir.file("配置 config.ini");
        WriteProfileString(ini, "cfg", "outputdir", folder);
        EXPECT_EQ(ReadProfileString(ini, "cfg", "outputdir", "(none)"), folder);
        // The second write replaces the value in place.
        WriteProfileString(ini, "cfg", "outputdir", folder + "2");
        EXPECT_EQ(ReadProfileString(ini, "cfg", "outputdir"), folder + "2");
        const std::vector<std::uint8_t> bytes = test::ReadBytes(ini);
        ASSERT_GE(bytes.size(), 2u);
        EXPECT_EQ(bytes[0], 0xFF);  // a new file is UTF-16LE, so no name is lost to a code page
        EXPECT_EQ(bytes[1], 0xFE);
    }
}

TEST(WindowsProfileFile, AnExistingFileKeepsItsEncodingAndItsOtherLines) {
    TempDir dir;
    const std::string ini = dir.file("config.ini");
    test::WriteBytes(ini, Ascii("[other]\r\nkeep=1\r\n[cfg]\r\noutputdir=C:\\old\r\n"));
    WriteProfileString(ini, "cfg", "outputdir", "C:\\new");
    EXPECT_EQ(ReadProfileString(ini, "cfg", "outputdir"), "C:\\new");
    EXPECT_EQ(ReadProfileString(ini, "other", "keep"), "1");
    EXPECT_EQ(test::ReadBytes(ini), Ascii("[other]\r\nkeep=1\r\n[cfg]\r\noutputdir=C:\\new\r\n"));
}

TEST(WindowsProfileFile, AMissingFileGivesTheDefaultAndIsNotMade) {
    TempDir dir;
    const std::string ini = dir.file("config.ini");
    EXPECT_EQ(ReadProfileString(ini, "cfg", "outputdir", "C:\\fallback"), "C:\\fallback");
    EXPECT_EQ(ReadProfileString(ini, "cfg", "outputdir"), "");
    EXPECT_FALSE(std::filesystem::exists(test::PathOf(ini)));
}

TEST(WindowsProfileFile, RefusedWritesSaySoAndChangeNothing) {
    struct Case {
        const char* name;
        const char* file;  // inside the test's folder
        const char* value;
    };
    const Case cases[] = {
        {"missing_folder", "no such folder\\config.ini", "C:\\new"},
        {"line_break_in_value", "config.ini", "C:\\new\r\n[cfg]\r\nx=y"},
        {"line_break_in_new_file", "new.ini", "C:\\new\n[x]"},
    };
    const std::vector<std::uint8_t> before = Ascii("[cfg]\r\noutputdir=C:\\old\r\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string ini = dir.file(c.file);
        const bool exists = std::string(c.file) == "config.ini";
        if (exists) test::WriteBytes(ini, before);

        EXPECT_EQ(MessageOf([&] { WriteProfileString(ini, "cfg", "outputdir", c.value); }),
                  "Unable to write to " + ini);

        if (exists) {
            EXPECT_EQ(test::ReadBytes(ini), before);
        } else {
            EXPECT_FALSE(std::filesystem::exists(test::PathOf(ini)));
        }
    }
}

}  // namespace
}  // namespace zumbrela
