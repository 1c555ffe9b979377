// zumbrela-batch in scripts: lists, folders, shares of a list, going on past a failed file,
// the report, and input refused before anything is written.

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cli/json_line.h"
#include "imaging/picture_types.h"
#include "platform/file_io.h"
#include "cli/batch_process.h"
#include "support/run_process.h"
#include "support/temp_dir.h"
#include "support/varied_pictures.h"

namespace zumbrela::test {
namespace {

namespace fs = std::filesystem;

// Both ways through the pass: on this thread alone, and with workers reading ahead.
const char* const kJobs[] = {"1", "4"};

// Eighteen bytes, the first two "NO" where a bitmap file has "BM". The tests expect them to fail
// as a picture, not as a mistake on the command line.
const std::vector<std::uint8_t> kNotABmp = {'N', 'O', 't', ' ', 'a', ' ', 'b', 'm', 'p',
                                            0,   0,   0,   0,   0,   0,   0,   0,   0};

// The iterator pair copies the text by its length, so NUL bytes inside it are kept; the
// NUL-separated lists below depend on this.
void WriteText(const std::string& path, const std::string& text) {
    WriteBytes(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

std::string ReadText(const std::string& path) {
    const auto bytes = ReadBytes(path);
    return {bytes.begin(), bytes.end()};
}

// Counts direct entries of whatever kind without going into subfolders, so a leftover partial file
// in an output folder would change the number as well.
std::size_t CountEntries(const fs::path& folder) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), {}));
}

// A folder of BMP pictures p0.bmp ... and an empty output folder.
struct Pictures {
    // files[i] is the path of in/p<i>.bmp, so the index used in a test agrees with the number in
    // the expected output name.
    explicit Pictures(int count) {
        fs::create_directory(dir.path() / "in");
        fs::create_directory(dir.path() / "out");
        int n = 0;
        for (const auto& bytes : VariedPictures(ptBMP, count)) {
            files.push_back(dir.file("in/p" + std::to_string(n++) + ".bmp"));
            WriteBytes(files.back(), bytes);
        }
    }
    // Holds options and no source, so that a test can append further options and its files in the
    // order it wants to check.
    std::vector<std::string> Args(const char* jobs) const {
        return {"--type", "bmp", "--quality", "70", "--output", dir.file("out"), "--jobs", jobs};
    }
    // in/bad.bmp, which fails as not a bitmap; its path.
    std::string WriteBad() const {
        const std::string bad = dir.file("in/bad.bmp");
        WriteBytes(bad, kNotABmp);
        return bad;
    }
    TempDir dir;
    std::vector<std::string> files;
};

// Joins argument lists; taking the left one by value leaves the caller's list as it was. The right
// operand has to be spelled std::vector<std::string>{...}, because a bare brace list cannot stand
// after a binary operator.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Five sources cover the outcomes: p0 and p1 are converted, p2 is skipped, bad.bmp has the wrong
// contents and missing.bmp does not exist. The failures stand in the middle, so the lines for p1
// and p2 prove that the run went past them. Both streams are compared whole, which fixes the order
// of their lines for one worker and for four.
TEST(BatchCliInputs, KeepGoingReportsEachFailureAndGoesOn) {
    for (const char* jobs : kJobs) {
        SCOPED_TRACE(jobs);
        Pictures pictures(3);
        const std::string bad = pictures.WriteBad();
        const std::string missing = pictures.dir.file("in/missing.bmp");
        const std::vector<std::uint8_t> taken = {'k', 'e', 'e', 'p'};
        // A target that exists already is what makes p2 a skip. Its four bytes are read back at
        // the end to show that the run did not replace them.
        WriteBytes(pictures.dir.file("out/p2.bmp"), taken);
        const auto& p = pictures.files;

        const auto result =
            Batch(pictures.Args(jobs) +
                  std::vector<std::string>{"--keep-going", p[0], bad, missing, p[1], p[2]});
        EXPECT_EQ(result.exit_code, 1);
        // The missing path appears twice, as the prefix naming the file and again inside the
        // message. The system's text for ENOENT is asked for and not spelled out, since it differs
        // between platforms.
        EXPECT_EQ(result.err, "zumbrela-batch: " + bad + ": Bitmap image is not valid\n" +
                                  "zumbrela-batch: " + missing + ": Cannot open file \"" + missing +
                                  "\". " + SystemErrorText(ENOENT) + "\n");
        const std::string out = pictures.dir.file("out");
        EXPECT_EQ(result.out, "converted " + p[0] + " -> " + out + "/p0.bmp\n" + "converted " +
                                  p[1] + " -> " + out + "/p1.bmp\n" + "skipped   " + p[2] + " (" +
                                  out + "/p2.bmp exists)\n" + "2 converted, 1 skipped, 2 failed\n");
        // The three entries are p0, p1 and the planted p2, so neither failed source left a file
        // behind.
        EXPECT_EQ(CountEntries(pictures.dir.path() / "out"), 3u);
        EXPECT_EQ(ReadBytes(pictures.dir.file("out/p2.bmp")), taken);
    }
}

// The output folder is counted as well as the streams, because a run that printed nothing might
// also have converted nothing: both good pictures must be there, with the failure between them.
TEST(BatchCliInputs, QuietPrintsOnlyErrors) {
    for (const char* jobs : kJobs) {
        SCOPED_TRACE(jobs);
        Pictures pictures(2);
        const std::string bad = pictures.WriteBad();
        const auto result =
            Batch(pictures.Args(jobs) + std::vector<std::string>{"--quiet", "--keep-going",
                                                                 pictures.files[0], bad,
                                                                 pictures.files[1]});
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "zumbrela-batch: " + bad + ": Bitmap image is not valid\n");
        EXPECT_EQ(CountEntries(pictures.dir.path() / "out"), 2u);
    }
}

// Each case puts a usable picture, p0, ahead of the faulty argument. A program that converted
// while it was still reading its arguments would have written p0.bmp before meeting the fault, so
// an empty output folder shows that the checks come first.
TEST(BatchCliInputs, InputThatCannotBeUsedIsRefusedBeforeAnythingIsWritten) {
    struct Case {
        const char* name;
        // What the list file holds (written only when not empty), then the arguments after the
        // picture that would be written first.
        std::string list;
        std::vector<std::string> args;
        std::string message;  // after "zumbrela-batch: "; @ stands for the test's folder
    };
    const std::string kGone = "Cannot open file \"@/none.txt\". " + SystemErrorText(ENOENT);
    // Lists with NUL bytes inside are built with an explicit length, since a std::string made from
    // a plain literal ends at the first NUL.
    const std::vector<Case> cases = {
        {"list that does not exist", "", {"--files-from", "@/none.txt"}, "@/none.txt: " + kGone},
        {"list that is a folder", "", {"--files-from", "@/in"}, "@/in: Cannot open file \"@/in\""},
        {"empty line",
         "@/in/p1.bmp\n\n@/in/p1.bmp\n",
         {"--files-from", "@/list"},
         "@/list: line 2 is empty"},
        {"empty last line",
         "@/in/p1.bmp\n\n",
         {"--files-from", "@/list"},
         "@/list: line 2 is empty"},
        {"NUL in a newline list",
         std::string("@/in/p1.bmp\nx\0y\n", 17),
         {"--files-from", "@/list"},
         "@/list: line 2 holds a NUL byte"},
        {"empty NUL-separated name",
         std::string("@/in/p1.bmp\0\0", 13),
         {"-0", "--files-from", "@/list"},
         "@/list: name 2 is empty"},
        {"folder without --recursive",
         "",
         {"@/in"},
         "@/in: is a folder (--recursive takes the pictures inside it)"},
        {"folder in a list without --recursive",
         "@/in\n",
         {"--files-from", "@/list"},
         "@/in: is a folder (--recursive takes the pictures inside it)"},
        {"report where no file can be made",
         "",
         {"--report", "@/none/report.jsonl"},
         "@/none/report.jsonl: cannot be written as the report"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pictures pictures(2);
        const std::string root = pictures.dir.file("");
        // Puts the test's folder in for each @. The last character of root is dropped because the
        // @ in the cases brings its own slash, so "@/in" becomes the folder followed by "/in".
        auto place = [&](std::string text) {
            for (auto at = text.find('@'); at != std::string::npos; at = text.find('@', at))
                text.replace(at, 1, root.substr(0, root.size() - 1));
            return text;
        };
        if (!c.list.empty()) WriteText(pictures.dir.file("list"), place(c.list));
        std::vector<std::string> args = pictures.Args("2");
        args.push_back(pictures.files[0]);
        for (const std::string& arg : c.args) args.push_back(place(arg));

        const auto result = Batch(args);
        // Status 2 tells a refused command line from status 1, which the tests above expect when
        // single files fail.
        EXPECT_EQ(result.exit_code, 2);
        // rfind with position 0 matches only at the very start, so this is a prefix test: the
        // program may add to the message, such as a reason from the system, without failing the
        // case.
        EXPECT_EQ(result.err.rfind("zumbrela-batch: " + place(c.message), 0), 0u) << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(CountEntries(pictures.dir.path() / "out"), 0u) << "a file was written";
    }
}

// One picture stands before --files-from and one after it. The three names in the list must be
// handled between them, at the place of the option, and not gathered at the front or the end.
TEST(BatchCliInputs, ListsTakeTheirPlaceAmongTheArguments) {
    struct Case {
        const char* name;
        bool null_separated;
        bool last_ended;
    };
    const Case cases[] = {
        {"lines", false, true},
        {"last line unended", false, false},
        {"NUL-separated", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pictures pictures(4);
        const auto& p = pictures.files;
        // A name with spaces, and one that starts with a dash, are names like any other.
        const std::string spaced = pictures.dir.file("in/a picture.bmp");
        const std::string dashed = pictures.dir.file("in/-x.bmp");
        // p3 lends its contents to the two specially named files and is not passed itself, which
        // is why four pictures and two copies give five conversions.
        fs::copy_file(PathOf(p[3]), PathOf(spaced));
        fs::copy_file(PathOf(p[3]), PathOf(dashed));
        // Built by count, since a string made from the literal "\0" would be empty and the names
        // would run together.
        const std::string end = c.null_separated ? std::string(1, '\0') : "\n";
        std::string list = p[2] + end + spaced + end + dashed;
        // Without a closing separator the last name must still be taken and not dropped as
        // unfinished.
        if (c.last_ended) list += end;
        WriteText(pictures.dir.file("list"), list);
        std::vector<std::string> args = pictures.Args("3");
        if (c.null_separated) args.push_back("--null");
        args =
            args + std::vector<std::string>{p[1], "--files-from", pictures.dir.file("list"), p[0]};

        const auto result = Batch(args);
        ASSERT_EQ(result.exit_code, 0) << result.err;
        std::vector<std::string> order;
        for (const std::string& source : {p[1], p[2], spaced, dashed, p[0]})
            order.push_back("converted " + source + " -> ");
        // Each search starts where the previous line was found, so a source reported too early is
        // not found and the order is proved without comparing the whole output.
        std::size_t at = 0;
        for (const std::string& line : order) {
            const auto found = result.out.find(line, at);
            ASSERT_NE(found, std::string::npos) << line << " not in order in:\n" << result.out;
            at = found;
        }
        EXPECT_NE(result.out.find("5 converted, 0 skipped\n"), std::string::npos);
    }
}

// The same tree is read once for each type name, with "jpg" and "jpeg" expected to choose the same
// files. The report on standard output gives the order in which sources were taken, so the rows
// can be compared by index.
TEST(BatchCliInputs, FoldersGiveThePicturesOfTheTypeInAStatedOrder) {
    TempDir dir;
    const fs::path in = dir.path() / "in";
    fs::create_directories(in / "sub");
    fs::create_directories(in / "z.png");  // a folder named like a picture is walked
    struct File {
        const char* name;
        PictureType type;
    };
    // The choice goes by extension in either case, not by contents: notes.txt holds a bitmap and
    // "png" a PNG picture, yet no run takes them, and g.jpe is left out of the JPEG runs.
    const File files[] = {
        {"b.PNG", ptPNG},     {"a.png", ptPNG},     {"a b.png", ptPNG},     {"E.Png", ptPNG},
        {"sub/c.png", ptPNG}, {"sub/a.png", ptPNG}, {"z.png/d.pNg", ptPNG}, {"e.JPEG", ptJPG},
        {"f.jpg", ptJPG},     {"g.jpe", ptJPG},     {"h.Gif", ptGIF},       {"i.bmp", ptBMP},
        {"notes.txt", ptBMP}, {"png", ptPNG},
    };
    for (const File& file : files)
        WriteBytes(dir.file("in/" + std::string(file.name)), VariedPictures(file.type, 1)[0]);

    struct Case {
        const char* type;
        // In the order stated: each folder's entries by the bytes of their names.
        std::vector<std::string> taken;
    };
    // Byte order puts capitals before small letters, so E.Png (0x45) precedes a.png (0x61), and "a
    // b.png" precedes "a.png" because a space (0x20) is below a dot (0x2E).
    const Case cases[] = {
        {"png", {"E.Png", "a b.png", "a.png", "b.PNG", "sub/a.png", "sub/c.png", "z.png/d.pNg"}},
        {"jpg", {"e.JPEG", "f.jpg"}},
        {"jpeg", {"e.JPEG", "f.jpg"}},
        {"gif", {"h.Gif"}},
        {"bmp", {"i.bmp"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // A folder for each type name keeps the "jpeg" run from skipping what the "jpg" run has
        // just written.
        const fs::path out = dir.path() / (std::string("out-") + c.type);
        fs::create_directory(out);
        const auto result = Batch({"--type", c.type, "--quality", "60", "--output", Utf8Of(out),
                                   "--recursive", "--report", "-", dir.file("in")});
        ASSERT_EQ(result.exit_code, 0) << result.err;
        const auto rows = ReadJsonLines(result.out);
        ASSERT_TRUE(rows) << result.out;
        // One row for each source taken and a last one with the totals.
        ASSERT_EQ(rows->size(), c.taken.size() + 1) << result.out;
        for (std::size_t i = 0; i < c.taken.size(); ++i) {
            SCOPED_TRACE(c.taken[i]);
            EXPECT_EQ((*rows)[i].at("source").text,
                      Utf8Of((in / PathOf(c.taken[i])).make_preferred()));
            // Two sources with one name: the first in the stated order wins.
            const bool second_a = c.taken[i] == "sub/a.png";
            // Subfolders are not repeated in the output, so in/a.png and in/sub/a.png both lead to
            // a.png and the later one finds its target taken.
            EXPECT_EQ((*rows)[i].at("status").text, second_a ? "skipped" : "written");
        }
    }
}

// One run over the whole folder gives the reference. The same folder is then split into two and
// into three shares that write to one common folder, and the result must match in its counts,
// names and bytes.
TEST(BatchCliInputs, SharesWriteTogetherWhatOneRunWrites) {
    Pictures pictures(14);
    // A second source of one name, in a later folder: whatever the shares, the first one wins.
    fs::create_directory(pictures.dir.path() / "in" / "again");
    // Picture 14 and not another copy of p3: if both sources named p3.bmp were alike, the byte
    // comparison below could not show which of them won.
    WriteBytes(pictures.dir.file("in/again/p3.bmp"), VariedPictures(ptBMP, 15)[14]);
    const fs::path all = pictures.dir.path() / "all", shared = pictures.dir.path() / "shared";
    fs::create_directory(all);
    fs::create_directory(shared);
    // Runs the program on the whole input folder and hands back the last row of its report, the
    // totals.
    auto run = [&](const fs::path& out, const char* jobs, std::vector<std::string> more) {
        std::vector<std::string> args = {
            "--type", "bmp", "--quality",   "70",       "--output", Utf8Of(out),
            "--jobs", jobs,  "--recursive", "--report", "-",        pictures.dir.file("in")};
        const auto result = Batch(args + more);
        // EXPECT and not ASSERT, because the ASSERT macros of gtest return without a value and
        // this lambda has to return one.
        EXPECT_EQ(result.exit_code, 0) << result.err;
        const auto rows = ReadJsonLines(result.out);
        EXPECT_TRUE(rows && !rows->empty()) << result.out;
        return rows ? rows->back() : JsonObject{};
    };
    const JsonObject one = run(all, "2", {});
    // Fifteen sources: the fourteen pictures and the second p3.bmp, which is the one skipped.
    ASSERT_EQ(one.at("written").number, 14);
    ASSERT_EQ(one.at("skipped").number, 1);

    for (const char* count : {"2", "3"}) {
        SCOPED_TRACE(count);
        // Emptied before each count; otherwise the round with three shares would find the files of
        // the round with two and skip them.
        for (const auto& entry : fs::directory_iterator(shared)) fs::remove(entry.path());
        double written = 0, skipped = 0;
        for (int k = 0; k < std::stoi(count); ++k) {
            const std::string shard = std::to_string(k) + "/" + count;
            // Shares are numbered from 0, and odd ones run on one worker while even ones use four,
            // so the number of workers must not affect what a share takes.
            const JsonObject totals = run(shared, k % 2 ? "1" : "4", {"--shard", shard});
            written += totals.at("written").number;
            skipped += totals.at("skipped").number;
        }
        // Each file once: no share skipped what another wrote.
        EXPECT_EQ(written, 14);
        // Still one skip over all shares: a share is chosen by file name, so both p3.bmp sources
        // fall to the same one.
        EXPECT_EQ(skipped, 1);
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(all)) {
            const std::string name = Utf8Of(entry.path().filename());
            names.insert(name);
            EXPECT_EQ(ReadBytes(Utf8Of(shared / entry.path().filename())),
                      ReadBytes(Utf8Of(entry.path())))
                << name;
        }
        // The loop shows that what the single run wrote is in the shared folder with the same
        // bytes; equal counts add that nothing else is there.
        EXPECT_EQ(CountEntries(shared), names.size());
    }
}

// For 4 shares the low two bits of the hash decide. They start at 1, and each byte is xored in and
// the result multiplied by 3, the FNV prime modulo 4. For a.png this gives 0, 2, 2, 0, 1, so share
// 1. The two spellings of "photo 1.png" must land together because letters are lowered first.
TEST(BatchCliInputs, TheShareOfANameIsTheSameEverywhere) {
    // 64-bit FNV-1a of the name with ASCII letters in lower case, modulo the count: worked out
    // apart from the program, so a changed hash (which would split lists differently on two
    // versions) shows here.
    const std::map<std::string, unsigned> share_of_4 = {
        {"a.png", 1},        {"b.png", 0}, {"c.png", 3},       {"d.png", 2},
        {"e.png", 1},        {"f.png", 0}, {"g.png", 3},       {"h.png", 2},
        {"IMG_0001.png", 3}, {"z.png", 0}, {"Photo 1.PNG", 1}, {"photo 1.png", 1},
    };
    TempDir dir;
    // The files do not exist, so each one a share takes shows up as an error naming it, and no
    // picture has to be made. --keep-going is needed, or a run would end at its first missing
    // file.
    std::vector<std::string> args = {"--type",   "png",        "--quality",    "60",
                                     "--output", dir.file(""), "--keep-going", "--quiet"};
    for (const auto& [name, share] : share_of_4) args.push_back(dir.file("gone/" + name));
    for (unsigned k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        auto with_shard = args;
        with_shard.insert(with_shard.begin(), {"--shard", std::to_string(k) + "/4"});
        const auto result = Batch(with_shard);
        for (const auto& [name, share] : share_of_4) {
            const bool named = result.err.find("gone/" + name + ": ") != std::string::npos;
            // Checked in both directions: a share must name the files that belong to it and must
            // not name those of the other shares.
            EXPECT_EQ(named, share == k) << name << "\n" << result.err;
        }
    }
}

// Four sources with the outcomes written, skipped, failed and written are checked row by row
// against the files on disk; the totals row is then checked against sums kept along the way.
TEST(BatchCliInputs, ReportSaysWhatBecameOfEachFile) {
    for (const char* jobs : kJobs) {
        SCOPED_TRACE(jobs);
        Pictures pictures(3);
        const auto& p = pictures.files;
        const std::string bad = pictures.WriteBad();
        WriteBytes(pictures.dir.file("out/p1.bmp"), {'k', 'e', 'e', 'p'});
        const std::string report = pictures.dir.file("report.jsonl");
        const auto result =
            Batch(pictures.Args(jobs) + std::vector<std::string>{"--keep-going", "--report", report,
                                                                 p[0], p[1], bad, p[2]});
        ASSERT_EQ(result.exit_code, 1) << result.err;
        const auto rows = ReadJsonLines(ReadText(report));
        ASSERT_TRUE(rows) << ReadText(report);
        ASSERT_EQ(rows->size(), 5u);

        struct Expected {
            std::string source;
            const char* status;
            std::string message;
        };
        const std::string out = pictures.dir.file("out");
        const Expected expected[] = {
            {p[0], "written", ""},
            {p[1], "skipped", out + "/p1.bmp exists"},
            {bad, "failed", "Bitmap image is not valid"},
            {p[2], "written", ""},
        };
        // These add up the written files alone, as the other rows leave the loop before the sums.
        // The totals are thus expected to leave out the sizes of skipped and failed sources,
        // though their own rows state them.
        double source_total = 0, output_total = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            const JsonObject& row = (*rows)[i];
            const Expected& want = expected[i];
            SCOPED_TRACE(want.source);
            EXPECT_EQ(row.at("source").text, want.source);
            // A target is reported for skipped and failed sources too, where this run wrote
            // nothing.
            const std::string target = out + "/" + Utf8Of(PathOf(want.source).filename());
            EXPECT_EQ(row.at("target").text, target);
            EXPECT_EQ(row.at("status").text, want.status);
            const double source_bytes = static_cast<double>(ReadBytes(want.source).size());
            EXPECT_EQ(row.at("source_bytes").number, source_bytes);
            // Having nothing to say is reported as null and not as an empty string.
            if (want.message.empty())
                EXPECT_TRUE(row.at("message").is_null());
            else
                EXPECT_EQ(row.at("message").text, want.message);
            EXPECT_GE(row.at("seconds").number, 0);
            if (std::string(want.status) != "written") {
                EXPECT_TRUE(row.at("output_bytes").is_null());
                EXPECT_TRUE(row.at("saving_percent").is_null());
                continue;
            }
            const double output_bytes = static_cast<double>(ReadBytes(target).size());
            EXPECT_EQ(row.at("output_bytes").number, output_bytes);
            // The saving is a share of the source size: 1000 bytes made into 400 save 60 percent.
            // The tolerance of 0.05 leaves room for a figure rounded to one decimal.
            EXPECT_NEAR(row.at("saving_percent").number,
                        100 * (source_bytes - output_bytes) / source_bytes, 0.05);
            source_total += source_bytes;
            output_total += output_bytes;
        }
        const JsonObject& totals = rows->back();
        EXPECT_TRUE(totals.at("totals").flag);
        EXPECT_EQ(totals.at("files").number, 4);
        // Done counts files dealt with in whatever way: 2 written, 1 skipped and 1 failed.
        EXPECT_EQ(totals.at("done").number, 4);
        EXPECT_EQ(totals.at("written").number, 2);
        EXPECT_EQ(totals.at("skipped").number, 1);
        EXPECT_EQ(totals.at("failed").number, 1);
        EXPECT_EQ(totals.at("source_bytes").number, source_total);
        EXPECT_EQ(totals.at("output_bytes").number, output_total);
        EXPECT_NEAR(totals.at("saving_percent").number,
                    100 * (source_total - output_total) / source_total, 0.05);
        EXPECT_EQ(totals.at("ended").text, "completed");
    }
}

// Without --keep-going the second of three files ends the run. With four workers the third may
// already have been read ahead, but it must not get a row.
TEST(BatchCliInputs, ReportOfARunStoppedByAnErrorEndsThere) {
    for (const char* jobs : kJobs) {
        SCOPED_TRACE(jobs);
        Pictures pictures(2);
        const std::string bad = pictures.WriteBad();
        // On standard output the report stands alone: no per-file or closing lines.
        const auto result =
            Batch(pictures.Args(jobs) + std::vector<std::string>{"--report", "-", pictures.files[0],
                                                                 bad, pictures.files[1]});
        EXPECT_EQ(result.exit_code, 1);
        const auto rows = ReadJsonLines(result.out);
        ASSERT_TRUE(rows) << result.out;
        // A row for the written file, one for the failed file and the totals; the third source has
        // none.
        ASSERT_EQ(rows->size(), 3u) << result.out;
        EXPECT_EQ((*rows)[0].at("status").text, "written");
        EXPECT_EQ((*rows)[1].at("source").text, bad);
        EXPECT_EQ((*rows)[1].at("status").text, "failed");
        EXPECT_EQ((*rows)[2].at("ended").text, "error");
        // The totals still state the 3 files asked for beside the 2 dealt with, so a reader of the
        // report can tell that one was left.
        EXPECT_EQ((*rows)[2].at("files").number, 3);
        EXPECT_EQ((*rows)[2].at("done").number, 2);
    }
}

// "zumbrela-batch A.B.C.D\n", four runs of digits.
bool IsVersionLine(const std::string& line) {
    const std::string prefix = "zumbrela-batch ";
    if (!line.starts_with(prefix) || !line.ends_with('\n')) return false;
    int parts = 1;
    bool digit_seen = false;
    // Stops one short of the end, as the last character is the newline checked above.
    for (std::size_t i = prefix.size(); i + 1 < line.size(); ++i) {
        // A dot counts only after a digit, so "1..2" and ".1" fall through to the refusal below.
        if (line[i] == '.' && digit_seen) {
            ++parts;
            digit_seen = false;
        } else if (line[i] >= '0' && line[i] <= '9') {
            digit_seen = true;
        } else {
            return false;
        }
    }
    // The last part needs a digit of its own: "1.2.3." reaches four parts but ends with digit_seen
    // false.
    return parts == 4 && digit_seen;
}

TEST(BatchCliInputs, VersionAndHelp) {
    const auto version = Batch({"--version"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_TRUE(IsVersionLine(version.out)) << version.out;
    // --version and --help answer whatever else is on the line.
    EXPECT_EQ(Batch({"--shard", "9/2", "--version"}).out, version.out);

    const auto help = Batch({"--quality", "0", "--help"});
    EXPECT_EQ(help.exit_code, 0);
    // Looks for the presence of these texts alone, so the help may be reordered or reworded around
    // them, but dropping or renaming one of the listed options fails here.
    for (const char* option :
         {"--type", "--quality", "--output", "--jobs", "--keep-going", "--files-from", "-0, --null",
          "--recursive", "--shard K/N", "--report FILE", "--quiet", "--version", "-h, --help",
          "Exit status:", "130", "143", "'zumbrela-batch: FILE: MESSAGE'"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
}

}  // namespace
}  // namespace zumbrela::test
