// Windows file access: UTF-8 paths in any script reach the system intact, a new file never
// replaces one, and a failed write leaves nothing behind under any name.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/file_io.h"
#include "support/error_message.h"
#include "support/temp_dir.h"
#include "support/windows_text_win.h"

namespace zumbrela {
namespace {

using test::MessageOf;
using test::TempDir;
using test::WindowsText;

std::size_t EntriesIn(const std::filesystem::path& folder) {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder),
                                                  std::filesystem::directory_iterator()));
}

// Seven bytes picked to catch text handling: the zero would end a C string early, and a text-mode
// write would turn the newline into two bytes.
const std::vector<std::uint8_t> kBytes = {'j', 'p', 'e', 'g', 0, 0xFF, '\n'};

TEST(WindowsFileIo, NamesInAnyScriptRoundTrip) {
    // The escaped name is a four-byte UTF-8 sequence, which takes a surrogate pair in UTF-16, so a
    // conversion that handles one unit per character fails here.
    for (const std::string name :
         {"plain.jpg", "with spaces.jpg", "图片 一.jpg", "照片", "\xF0\x9F\x98\x80.jpg"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        const std::string path = dir.file(name);
        WriteNewFile(path, kBytes);
        // The system sees the name as written, not a code-page rendering of it.
        EXPECT_TRUE(std::filesystem::exists(dir.path() / test::PathOf(name)));
        EXPECT_TRUE(FileExists(path));
        EXPECT_FALSE(DirectoryExists(path));
        std::vector<std::uint8_t> read;
        ReadWholeFile(path, read);
        EXPECT_EQ(read, kBytes);
        // The directory iterator skips the dot entries, so 1 means the new file alone, with no
        // temporary file beside it.
        EXPECT_EQ(EntriesIn(dir.path()), 1u);
    }
}

TEST(WindowsFileIo, NeverReplacesAndLeavesNoTemporaryFile) {
    TempDir dir;
    const std::string path = dir.file("taken 图.jpg");
    test::WriteBytes(path, {'o', 'l', 'd'});
    EXPECT_EQ(MessageOf([&] { WriteNewFile(path, kBytes); }),
              "Cannot create file \"" + path + "\". " + WindowsText(ERROR_FILE_EXISTS));
    // The old three bytes must survive: a write that opened the target and truncated it before
    // failing would show up here.
    EXPECT_EQ(test::ReadBytes(path), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(EntriesIn(dir.path()), 1u);
    // The errno-based text the callers compare with reads the same.
    EXPECT_EQ(SystemErrorText(EEXIST), WindowsText(ERROR_FILE_EXISTS));
}

TEST(WindowsFileIo, NamesWindowsCannotHoldFailWithTheSystemsText) {
    // Windows reserves each of these punctuation characters in file names. The path goes into the
    // message unescaped, so the last name shows its own quote inside the quoted path.
    for (const std::string name : {"a?b.jpg", "a*b.jpg", "a<b>.jpg", "a|b.jpg", "a\"b.jpg"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        const std::string path = dir.file(name);
        const std::string message = MessageOf([&] { WriteNewFile(path, kBytes); });
        EXPECT_EQ(message,
                  "Cannot create file \"" + path + "\". " + WindowsText(ERROR_INVALID_NAME));
        EXPECT_EQ(EntriesIn(dir.path()), 0u) << "something was left behind";
    }
}

TEST(WindowsFileIo, MissingFolderAndFileFailWithTheSystemsText) {
    TempDir dir;
    // The parent folder is never created, so the system reports a missing path and not a missing
    // file.
    const std::string in_missing = dir.file("无") + "\\x.jpg";
    EXPECT_EQ(MessageOf([&] { WriteNewFile(in_missing, kBytes); }),
              "Cannot create file \"" + in_missing + "\". " + WindowsText(ERROR_PATH_NOT_FOUND));
    std::vector<std::uint8_t> read;
    const std::string missing = dir.file("缺少.png");
    EXPECT_EQ(MessageOf([&] { ReadWholeFile(missing, read); }),
              "Cannot open file \"" + missing + "\". " + SystemErrorText(ENOENT));
    // The path that made ReadWholeFile throw gives plain values here: absence is an ordinary
    // answer for KindOfPath and ReadRegularFile.
    EXPECT_EQ(KindOfPath(missing), PathKind::kMissing);
    EXPECT_EQ(ReadRegularFile(missing), std::nullopt);
    EXPECT_EQ(EntriesIn(dir.path()), 0u);
}

TEST(WindowsFileIo, ReadsRespectTheLimitAndTellFoldersApart) {
    TempDir dir;
    const std::string path = dir.file("数据.bin");
    test::WriteBytes(path, kBytes);
    std::vector<std::uint8_t> read;
    // The limit is 6 for a file of 7 bytes, so being a single byte over is enough to throw.
    EXPECT_THROW(ReadWholeFile(path, read, kBytes.size() - 1), OutOfMemoryError);
    // Building the string from both iterators keeps the embedded zero, so the comparison covers
    // all seven bytes.
    EXPECT_EQ(ReadRegularFile(path), std::string(kBytes.begin(), kBytes.end()));
    EXPECT_EQ(KindOfPath(path), PathKind::kFile);
    EXPECT_EQ(KindOfPath(test::Utf8Of(dir.path())), PathKind::kOther);
    EXPECT_TRUE(DirectoryExists(test::Utf8Of(dir.path())));
    EXPECT_FALSE(FileExists(test::Utf8Of(dir.path())));
    // A folder gives nullopt just as a missing file does; a caller who must tell them apart needs
    // KindOfPath.
    EXPECT_EQ(ReadRegularFile(test::Utf8Of(dir.path())), std::nullopt);
}

TEST(WindowsFileIo, ReplaceFileSwapsTheWholeContent) {
    TempDir dir;
    const std::string path = dir.file("配置.ini");
    // Nothing exists under the name yet, so the first call has to create the file; the second one
    // replaces it.
    ASSERT_TRUE(ReplaceFile(path, "first\n"));
    EXPECT_EQ(ReadRegularFile(path), "first\n");
    ASSERT_TRUE(ReplaceFile(path, "second, longer\n"));
    EXPECT_EQ(ReadRegularFile(path), "second, longer\n");
    EXPECT_EQ(EntriesIn(dir.path()), 1u);
    // A folder under the name is never replaced.
    EXPECT_FALSE(ReplaceFile(test::Utf8Of(dir.path()), "x"));
    // ReplaceFile reports the refusal by returning false, and the file already in the folder is
    // still its single entry.
    EXPECT_EQ(EntriesIn(dir.path()), 1u);
}

}  // namespace
}  // namespace zumbrela
