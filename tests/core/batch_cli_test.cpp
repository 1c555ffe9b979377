// zumbrela-batch as a script would use it: arguments, the walk over the files, skipping, and
// stopping at the first error without touching the files after it.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_io.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace zumbrela::test {
namespace {

// A 24-bit bottom-up BMP of one colour; enough for the pass itself to be exercised.
std::vector<std::uint8_t> SolidBmp(int width, int height, std::uint8_t r, std::uint8_t g,
                                   std::uint8_t b) {
    const std::uint32_t row = (static_cast<std::uint32_t>(width) * 3 + 3) & ~3u;
    const std::uint32_t data = row * static_cast<std::uint32_t>(height);
    std::vector<std::uint8_t> out;
    auto put = [&out](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    out.push_back('B');
    out.push_back('M');
    put(54 + data, 4);
    put(0, 4);
    put(54, 4);
    put(40, 4);
    put(static_cast<std::uint32_t>(width), 4);
    put(static_cast<std::uint32_t>(height), 4);
    put(1, 2);
    put(24, 2);
    for (int i = 0; i < 6; ++i) put(0, 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            out.push_back(b);
            out.push_back(g);
            out.push_back(r);
        }
        for (std::uint32_t pad = static_cast<std::uint32_t>(width) * 3; pad < row; ++pad)
            out.push_back(0);
    }
    return out;
}

ProcessResult Batch(const std::vector<std::string>& args) {
    return RunProcess(ZUMBRELA_BATCH_PATH, args);
}

bool IsJpeg(const std::vector<std::uint8_t>& bytes) {
    return bytes.size() > 4 && bytes[0] == 0xFF && bytes[1] == 0xD8 &&
           bytes[bytes.size() - 2] == 0xFF && bytes[bytes.size() - 1] == 0xD9;
}

TEST(BatchCli, HelpExplainsAndSucceeds) {
    const auto result = Batch({"--help"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_NE(result.out.find("--type png|jpg|gif|bmp --quality Q --output DIR FILE..."),
              std::string::npos);
    EXPECT_NE(result.out.find("nothing is ever overwritten"), std::string::npos);
}

TEST(BatchCli, BadArgumentsGiveUsageAndExitTwo) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"nothing", {}, "--type, --quality and --output are all required"},
        {"unknown type",
         {"--type", "tiff", "--quality", "60", "--output", "/tmp", "a"},
         "unknown picture type: tiff"},
        {"quality zero",
         {"--type", "png", "--quality", "0", "--output", "/tmp", "a"},
         "quality must be"},
        {"quality 101",
         {"--type", "png", "--quality", "101", "--output", "/tmp", "a"},
         "quality must be"},
        {"quality text",
         {"--type", "png", "--quality", "6x", "--output", "/tmp", "a"},
         "quality must be"},
        {"no output value",
         {"--type", "png", "--quality", "60", "--output"},
         "--output needs a value"},
        {"unknown option",
         {"--type", "png", "--quality", "60", "--output", "/tmp", "--force", "a"},
         "unknown option: --force"},
        {"no files", {"--type", "png", "--quality", "60", "--output", "/tmp"}, "no files given"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = Batch(c.args);
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("Usage: zumbrela-batch"), std::string::npos);
    }
}

TEST(BatchCli, ConvertsInOrderSkipsTakenNamesAndNeverOverwrites) {
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "in");
    std::filesystem::create_directory(dir.path() / "out");
    const std::string a = dir.file("in/a.bmp"), b = dir.file("in/b.bmp"), c = dir.file("in/c.bmp");
    WriteBytes(a, SolidBmp(5, 3, 255, 0, 0));
    WriteBytes(b, SolidBmp(4, 4, 0, 255, 0));
    WriteBytes(c, SolidBmp(3, 5, 0, 0, 255));
    const std::vector<std::uint8_t> taken = {'k', 'e', 'e', 'p'};
    WriteBytes(dir.file("out/b.bmp"), taken);

    const auto result =
        Batch({"--type", "bmp", "--quality", "60", "--output", dir.file("out"), a, b, c});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(ReadBytes(dir.file("out/b.bmp")), taken);
    EXPECT_TRUE(IsJpeg(ReadBytes(dir.file("out/a.bmp"))));
    EXPECT_TRUE(IsJpeg(ReadBytes(dir.file("out/c.bmp"))));
    const auto a_line = result.out.find("converted " + a);
    const auto b_line = result.out.find("skipped   " + b);
    const auto c_line = result.out.find("converted " + c);
    ASSERT_NE(a_line, std::string::npos) << result.out;
    ASSERT_NE(b_line, std::string::npos) << result.out;
    ASSERT_NE(c_line, std::string::npos) << result.out;
    EXPECT_LT(a_line, b_line);
    EXPECT_LT(b_line, c_line);
    EXPECT_NE(result.out.find("2 converted, 1 skipped"), std::string::npos);

    // The same run again finds every name taken.
    const auto again =
        Batch({"--type", "bmp", "--quality", "60", "--output", dir.file("out"), a, b, c});
    EXPECT_EQ(again.exit_code, 0);
    EXPECT_NE(again.out.find("0 converted, 3 skipped"), std::string::npos) << again.out;
}

TEST(BatchCli, StopsAtTheFirstErrorAndLeavesLaterFilesAlone) {
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "out");
    const std::string good = dir.file("good.bmp"), bad = dir.file("bad.bmp"),
                      later = dir.file("later.bmp");
    WriteBytes(good, SolidBmp(2, 2, 10, 20, 30));
    WriteBytes(bad, {'N', 'O', 't', ' ', 'a', ' ', 'b', 'm', 'p', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    WriteBytes(later, SolidBmp(2, 2, 10, 20, 30));

    const auto result =
        Batch({"--type", "bmp", "--quality", "80", "--output", dir.file("out"), good, bad, later});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.err.find("Bitmap image is not valid"), std::string::npos) << result.err;
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "out" / "good.bmp"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "out" / "bad.bmp"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "out" / "later.bmp"));
    EXPECT_EQ(result.out.find("later.bmp"), std::string::npos);
    // Nothing half-written is left behind under any name.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path() / "out"), {}), 1);
}

TEST(BatchCli, MissingSourceNamesTheFile) {
    TempDir dir;
    const std::string missing = dir.file("gone.png");
    const auto result =
        Batch({"--type", "png", "--quality", "60", "--output", dir.file(""), missing});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.err.find("Cannot open file \"" + missing + "\". " + SystemErrorText(ENOENT)),
              std::string::npos)
        << result.err;
}

}  // namespace
}  // namespace zumbrela::test
