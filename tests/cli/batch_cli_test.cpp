// zumbrela-batch as a script would use it: arguments, the walk over the files, skipping, and
// stopping at the first error without touching the files after it.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

#include "imaging/picture_reencoder.h"
#include "platform/error.h"
#include "platform/file_io.h"
#include "support/bmp_fixtures.h"
#include "cli/batch_process.h"
#include "support/run_process.h"
#include "support/temp_dir.h"
#include "support/varied_pictures.h"

namespace zumbrela::test {
namespace {

// A BMP of one colour; enough for the pass itself to be exercised.
std::vector<std::uint8_t> SolidBmp(int width, int height, std::uint8_t r, std::uint8_t g,
                                   std::uint8_t b) {
    // The lambda ignores the coordinates, so each pixel gets the same colour.
    return MakeBmp24(width, height, [=](int, int) { return Rgb8{r, g, b}; });
}

// Looks only at the JPEG start marker FF D8 and end marker FF D9, so a file cut short before its
// end marker fails too. The size test comes first because it keeps the indexes from the end in
// range for empty or tiny files. Converted files hold JPEG bytes whatever their extension: the
// tests below expect this even of out/a.bmp.
bool IsJpeg(const std::vector<std::uint8_t>& bytes) {
    return bytes.size() > 4 && bytes[0] == 0xFF && bytes[1] == 0xD8 &&
           bytes[bytes.size() - 2] == 0xFF && bytes[bytes.size() - 1] == 0xD9;
}

// Help that was asked for counts as success: exit code 0, with the text on standard output. The
// usage shown after bad arguments goes to standard error with exit code 2.
TEST(BatchCli, HelpExplainsAndSucceeds) {
    const auto result = Batch({"--help"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_NE(result.out.find("--type png|jpg|gif|bmp --quality Q --output DIR FILE..."),
              std::string::npos);
    EXPECT_NE(result.out.find("nothing is ever overwritten"), std::string::npos);
}

// Each row is one command line that must be refused before any work: exit code 2, its own message
// and the usage on standard error. Exit code 1 is for errors met during the pass, as the later
// tests check.
TEST(BatchCli, BadArgumentsGiveUsageAndExitTwo) {
    // Puts valid required options in front of `rest`, so only what the row adds can be at fault.
    // Required({"--shard", "3/3", "a"}) becomes --type png --quality 60 --output /tmp --shard 3/3
    // a.
    auto Required = [](std::vector<std::string> rest) {
        rest.insert(rest.begin(), {"--type", "png", "--quality", "60", "--output", "/tmp"});
        return rest;
    };
    struct Case {
        const char* name;
        std::vector<std::string> args;
        // Searched for as a substring of standard error, so a row may give just the start of a
        // message.
        const char* message;
    };
    // Number rows sit just outside the accepted range (0 and 101 for quality, 0 and 65 for jobs)
    // or carry trailing text such as 6x, which must not be read as 6. Shards count from 0, so 3/3
    // is already one past the last share. Rows about a missing value put the option last, where
    // nothing follows that could be taken as its value.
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
        {"jobs zero",
         {"--type", "png", "--quality", "60", "--output", "/tmp", "--jobs", "0", "a"},
         "jobs must be a whole number from 1 to 64: 0"},
        {"jobs past the most",
         {"--type", "png", "--quality", "60", "--output", "/tmp", "--jobs", "65", "a"},
         "jobs must be"},
        {"jobs negative",
         {"--type", "png", "--quality", "60", "--output", "/tmp", "--jobs", "-2", "a"},
         "jobs must be"},
        {"jobs text",
         {"--type", "png", "--quality", "60", "--output", "/tmp", "--jobs", "2x", "a"},
         "jobs must be"},
        {"no jobs value",
         {"--type", "png", "--quality", "60", "--output", "/tmp", "a", "--jobs"},
         "--jobs needs a value"},
        {"shard past the last", Required({"--shard", "3/3", "a"}),
         "--shard must be K/N with whole numbers 0 <= K < N: 3/3"},
        {"shard negative", Required({"--shard", "-1/2", "a"}),
         "--shard must be K/N with whole numbers 0 <= K < N: -1/2"},
        {"shard of no shares", Required({"--shard", "1/0", "a"}),
         "--shard must be K/N with whole numbers 0 <= K < N: 1/0"},
        {"shard text", Required({"--shard", "x/y", "a"}),
         "--shard must be K/N with whole numbers 0 <= K < N: x/y"},
        {"shard without a slash", Required({"--shard=1", "a"}), "--shard must be K/N"},
        {"shard with a sign", Required({"--shard", "+1/2", "a"}), "--shard must be K/N"},
        {"shard with a space", Required({"--shard", "1/ 2", "a"}), "--shard must be K/N"},
        {"no list value", Required({"a", "--files-from"}), "--files-from needs a value"},
        {"empty list name", Required({"a", "--files-from="}), "--files-from needs a file name"},
        {"no report value", Required({"a", "--report"}), "--report needs a value"},
        {"standard input twice", Required({"--files-from", "-", "--files-from=-"}),
         "standard input can be read as a list only once"},
        {"a switch given a value", Required({"a", "--quiet=yes"}),
         "option takes no value: --quiet=yes"},
    };
    for (const Case& c : cases) {
        // Names the row in a failure message; the checks are EXPECT, so one bad row does not hide
        // those after it.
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
    // Four bytes that are no picture at all: had the tool written to this name, the comparison
    // below would show it.
    const std::vector<std::uint8_t> taken = {'k', 'e', 'e', 'p'};
    WriteBytes(dir.file("out/b.bmp"), taken);

    const auto result =
        Batch({"--type", "bmp", "--quality", "60", "--output", dir.file("out"), a, b, c});
    // Fatal, because the output files read next would not be there after a failed run.
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(ReadBytes(dir.file("out/b.bmp")), taken);
    EXPECT_TRUE(IsJpeg(ReadBytes(dir.file("out/a.bmp"))));
    EXPECT_TRUE(IsJpeg(ReadBytes(dir.file("out/c.bmp"))));
    const auto a_line = result.out.find("converted " + a);
    // The extra spaces pad "skipped" to the width of "converted", so the paths line up in one
    // column.
    const auto b_line = result.out.find("skipped   " + b);
    const auto c_line = result.out.find("converted " + c);
    // These must be fatal: npos is the largest value of its type, so a missing line would make the
    // order checks below meaningless.
    ASSERT_NE(a_line, std::string::npos) << result.out;
    ASSERT_NE(b_line, std::string::npos) << result.out;
    ASSERT_NE(c_line, std::string::npos) << result.out;
    // Positions in the printed text stand for order: the lines must follow the arguments, with the
    // skipped file in its own place between the two converted ones.
    EXPECT_LT(a_line, b_line);
    EXPECT_LT(b_line, c_line);
    EXPECT_NE(result.out.find("2 converted, 1 skipped"), std::string::npos);

    // The same run again finds every name taken.
    const auto again =
        Batch({"--type", "bmp", "--quality", "60", "--output", dir.file("out"), a, b, c});
    // Having nothing left to convert is still a success.
    EXPECT_EQ(again.exit_code, 0);
    EXPECT_NE(again.out.find("0 converted, 3 skipped"), std::string::npos) << again.out;
}

// Both ways through the pass: on this thread alone, and with workers reading ahead.
const char* const kJobs[] = {"1", "4"};

// Lacks the BM signature, so converting it would stop the pass with an error.
const std::vector<std::uint8_t> kNotABmp = {'N', 'O', 't', ' ', 'a', ' ', 'b', 'm', 'p',
                                            0,   0,   0,   0,   0,   0,   0,   0,   0};

// A good picture, one that fails, and a good one after it; out/ empty.
struct GoodBadLater {
    GoodBadLater() {
        std::filesystem::create_directory(dir.path() / "out");
        WriteBytes(good, SolidBmp(2, 2, 10, 20, 30));
        WriteBytes(bad, kNotABmp);
        WriteBytes(later, SolidBmp(3, 2, 10, 20, 30));
    }
    ProcessResult Run(const char* quality, const char* jobs) const {
        return Batch({"--type", "bmp", "--quality", quality, "--output", dir.file("out"), "--jobs",
                      jobs, good, bad, later});
    }
    TempDir dir;
    const std::string good = dir.file("good.bmp"), bad = dir.file("bad.bmp"),
                      later = dir.file("later.bmp");
};

TEST(BatchCli, StopsAtTheFirstErrorAndLeavesLaterFilesAlone) {
    for (const char* jobs : kJobs) {
        SCOPED_TRACE(jobs);
        const GoodBadLater files;
        const TempDir& dir = files.dir;
        const std::string& bad = files.bad;
        const auto result = files.Run("80", jobs);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.err, "zumbrela-batch: " + bad + ": Bitmap image is not valid\n");
        EXPECT_TRUE(std::filesystem::exists(dir.path() / "out" / "good.bmp"));
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "out" / "bad.bmp"));
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "out" / "later.bmp"));
        EXPECT_EQ(result.out.find("later.bmp"), std::string::npos);
        // Nothing half-written is left behind under any name.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path() / "out"), {}), 1);
    }
}

TEST(BatchCli, MissingSourceNamesTheFile) {
    for (const char* jobs : kJobs) {
        SCOPED_TRACE(jobs);
        TempDir dir;
        const std::string missing = dir.file("gone.png");
        const auto result = Batch({"--type", "png", "--quality", "60", "--output", dir.file(""),
                                   "--jobs", jobs, missing});
        EXPECT_EQ(result.exit_code, 1);
        // The path appears twice: once as the file the pass stopped at, and once inside the open
        // error itself. The reason comes from SystemErrorText because its wording depends on the
        // system.
        EXPECT_EQ(result.err, "zumbrela-batch: " + missing + ": Cannot open file \"" + missing +
                                  "\". " + SystemErrorText(ENOENT) + "\n");
    }
}

// Converts the same nine pictures with one job and with four, and requires the same printed lines
// and the same bytes in each file. This is repeated for each picture type.
TEST(BatchCli, OutputIsTheSameWhateverTheJobs) {
    for (PictureType type : {ptPNG, ptJPG, ptGIF, ptBMP}) {
        const std::string extension = ExtensionOf(type);
        SCOPED_TRACE(extension);
        TempDir dir;
        // Each run gets its own output folder; in a shared one the second run would find every
        // name taken and skip it all.
        for (const char* folder : {"in", "one", "four"})
            std::filesystem::create_directory(dir.path() / folder);
        std::vector<std::string> sources;
        int n = 0;
        for (const auto& bytes : VariedPictures(type, 9)) {
            // Gives p0 to p8 plus the extension, listed in that order for both runs.
            sources.push_back(dir.file("in/p" + std::to_string(n++) + extension));
            WriteBytes(sources.back(), bytes);
        }
        auto run = [&](const char* jobs, const char* folder) {
            // substr(1) drops the leading dot, since --type takes "png" and not ".png".
            std::vector<std::string> args = {"--type",   extension.substr(1), "--quality", "75",
                                             "--output", dir.file(folder),    "--jobs",    jobs};
            args.insert(args.end(), sources.begin(), sources.end());
            const auto result = Batch(args);
            // EXPECT and not ASSERT: a fatal check returns without a value, which a lambda
            // returning a string cannot do.
            EXPECT_EQ(result.exit_code, 0) << result.err;
            // The lines name the output folder; apart from it they must match.
            std::string out = result.out;
            // The slash is part of the match, so it is the folder prefix of a path that gets
            // replaced.
            const std::string named = dir.file(folder) + "/";
            // Each round removes one occurrence and searches again from the start, until both runs
            // name their folder as OUT/.
            for (auto at = out.find(named); at != std::string::npos; at = out.find(named))
                out.replace(at, named.size(), "OUT/");
            return out;
        };
        const std::string one = run("1", "one");
        const std::string four = run("4", "four");
        EXPECT_EQ(one, four);
        // Equal text alone would also pass if both runs had skipped or failed alike; the count
        // proves that all nine were converted.
        EXPECT_NE(one.find("9 converted, 0 skipped"), std::string::npos) << one;
        for (const std::string& source : sources) {
            const std::string name = std::filesystem::path(source).filename().string();
            SCOPED_TRACE(name);
            const auto bytes = ReadBytes(dir.file("one/" + name));
            EXPECT_TRUE(IsJpeg(bytes));
            // Compared byte for byte, so the encoding itself must not depend on the number of
            // jobs.
            EXPECT_EQ(ReadBytes(dir.file("four/" + name)), bytes);
        }
    }
}

TEST(BatchCli, FailingFileWhoseNameIsTakenIsSkippedQuietly) {
    for (const char* jobs : kJobs) {
        SCOPED_TRACE(jobs);
        const GoodBadLater files;
        const TempDir& dir = files.dir;
        const std::vector<std::uint8_t> taken = {'k', 'e', 'e', 'p'};
        WriteBytes(dir.file("out/bad.bmp"), taken);

        const auto result = files.Run("60", jobs);
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_TRUE(result.err.empty()) << result.err;
        EXPECT_NE(result.out.find("2 converted, 1 skipped"), std::string::npos) << result.out;
        EXPECT_EQ(ReadBytes(dir.file("out/bad.bmp")), taken);
        EXPECT_TRUE(IsJpeg(ReadBytes(dir.file("out/later.bmp"))));
    }
}

}  // namespace
}  // namespace zumbrela::test

namespace zumbrela::test {
namespace {

TEST(BatchCli, AMissingOutputFolderIsOneLineBeforeAnyPicture) {
    TempDir dir;
    std::vector<std::string> sources;
    for (int i = 0; i < 3; ++i) {
        sources.push_back(dir.file("p" + std::to_string(i) + ".bmp"));
        WriteBytes(sources.back(), SolidBmp(3, 2, 10, 20, static_cast<std::uint8_t>(i)));
    }
    WriteBytes(dir.file("a-file"), {1});
    struct Case {
        const char* name;
        std::string output;
        const char* said;
    };
    const Case cases[] = {
        {"missing", dir.file("none"), ": the output folder does not exist"},
        {"a file", dir.file("a-file"), ": the output folder is a file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"--type", "bmp",          "--quality", "60", "--output",
                                         c.output, "--keep-going", "--jobs",    "2"};
        args.insert(args.end(), sources.begin(), sources.end());
        const auto result = Batch(args);
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_EQ(result.err, "zumbrela-batch: " + c.output + c.said + "\n");
        EXPECT_EQ(result.out, "");
    }
}

TEST(BatchCli, TypesInAnyCaseAndListsWithWindowsLineEnds) {
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "out");
    const std::string a = dir.file("a.bmp"), b = dir.file("b.bmp");
    WriteBytes(a, SolidBmp(3, 2, 1, 2, 3));
    WriteBytes(b, SolidBmp(2, 3, 4, 5, 6));
    const std::string list = a + "\r\n" + b + "\r\n";
    WriteBytes(dir.file("list.txt"), std::vector<std::uint8_t>(list.begin(), list.end()));
    const auto result = Batch({"--type", "BMP", "--quality", "60", "--output", dir.file("out"),
                               "--files-from", dir.file("list.txt")});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "out" / "a.bmp"));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "out" / "b.bmp"));

    std::filesystem::create_directory(dir.path() / "out2");
    const auto jpeg = Batch({"--type", "Jpeg", "--quality", "60", "--output", dir.file("out2"),
                             "--files-from", dir.file("list.txt")});
    // Taken as jpg: the BMPs are then not valid pictures, which is what it tells.
    EXPECT_EQ(jpeg.exit_code, 1);
    EXPECT_EQ(jpeg.err.find("unknown picture type"), std::string::npos) << jpeg.err;

    const auto unknown =
        Batch({"--type", "Tiff", "--quality", "60", "--output", dir.file("out"), a});
    EXPECT_EQ(unknown.exit_code, 2);
    EXPECT_NE(
        unknown.err.find("unknown picture type: Tiff (the types: png, jpg, jpeg, gif, bmp)\n"),
        std::string::npos)
        << unknown.err;
}

}  // namespace
}  // namespace zumbrela::test
