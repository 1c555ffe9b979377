// zumbrela-batch stopped while it works: by SIGINT or SIGTERM (once, or twice), by a failed row
// whose error was ready before an earlier row's outcome, by a file gone before its turn. The
// rows the test must time are FIFOs, read only at their turn and fed when the test says.

#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli/child_process_posix.h"
#include "cli/fifo_posix.h"
#include "cli/json_line.h"
#include "platform/file_io.h"
#include "support/run_process.h"
#include "support/temp_dir.h"
#include "support/bmp_fixtures.h"
#include "support/varied_pictures.h"

namespace zumbrela::test {
namespace {

namespace fs = std::filesystem;

const std::vector<std::uint8_t> kNotABmp = {'N', 'O', 't', ' ', 'a', ' ', 'b', 'm', 'p',
                                            0,   0,   0,   0,   0,   0,   0,   0,   0};

// in/ with the pictures the rows name, ref/ with what one plain run makes of them, out/ empty.
struct Rows {
    explicit Rows(int count) : pictures(VariedPictures(ptBMP, count)) {
        for (const char* folder : {"in", "ref", "out"}) fs::create_directory(dir.path() / folder);
        std::vector<std::string> args = {"--type", "bmp",      "--quality",
                                         "70",     "--output", dir.file("ref")};
        for (int i = 0; i < count; ++i) {
            names.push_back("p" + std::to_string(i) + ".bmp");
            sources.push_back(dir.file("in/" + names.back()));
            WriteBytes(sources.back(), pictures[static_cast<std::size_t>(i)]);
            args.push_back(sources.back());
        }
        if (RunProcess(ZUMBRELA_BATCH_PATH, args).exit_code != 0)
            throw std::runtime_error("the plain run failed");
    }
    std::vector<std::string> Args(const std::string& jobs) const {
        std::vector<std::string> args = {
            "--type",        "bmp",    "--quality", "70",       "--output",
            dir.file("out"), "--jobs", jobs,        "--report", dir.file("report.jsonl")};
        args.insert(args.end(), sources.begin(), sources.end());
        return args;
    }
    // Makes row `row` a FIFO held back until the test feeds it.
    HeldRow& Hold(int row) {
        fs::remove(PathOf(sources[static_cast<std::size_t>(row)]));
        held = std::make_unique<HeldRow>(sources[static_cast<std::size_t>(row)]);
        return *held;
    }
    std::string Converted(int row) const {
        return "converted " + sources[static_cast<std::size_t>(row)] + " -> " + dir.file("out") +
               "/" + names[static_cast<std::size_t>(row)] + "\n";
    }
    // What is in out/: each name there must be a whole file, byte for byte the plain run's.
    std::set<std::string> CheckWritten() const {
        std::set<std::string> written;
        for (const auto& entry : fs::directory_iterator(dir.path() / "out")) {
            const std::string name = Utf8Of(entry.path().filename());
            written.insert(name);
            EXPECT_EQ(ReadBytes(Utf8Of(entry.path())), ReadBytes(dir.file("ref/" + name)))
                << name << " is not what the plain run wrote (partial, or left over)";
        }
        return written;
    }
    std::optional<std::vector<JsonObject>> Report() const {
        const auto bytes = ReadBytes(dir.file("report.jsonl"));
        return ReadJsonLines({bytes.begin(), bytes.end()});
    }

    TempDir dir;
    std::vector<std::vector<std::uint8_t>> pictures;
    std::vector<std::string> names, sources;
    std::unique_ptr<HeldRow> held;
};

const char* const kJobs[] = {"1", "4"};

// A run SIGINT ended while its second row waited: the first alone is written and reported.
void ExpectStoppedBySigintAfterRow1(ChildProcess& tool, const Rows& rows) {
    EXPECT_EQ(tool.Finish(), 130);
    EXPECT_EQ(tool.out, rows.Converted(0) +
                            "1 converted, 0 skipped; stopped by SIGINT after 1 of " +
                            std::to_string(rows.sources.size()) + " files\n");
    EXPECT_EQ(rows.CheckWritten(), std::set<std::string>{"p0.bmp"});
    const auto report = rows.Report();
    ASSERT_TRUE(report);
    ASSERT_EQ(report->size(), 2u);
    EXPECT_EQ(report->back().at("ended").text, "SIGINT");
    EXPECT_EQ(report->back().at("done").number, 1);
}

TEST(BatchCliStop, AStopSignalEndsTheRunOnceTheFileAtHandIsWritten) {
    struct Case {
        int signal;
        int status;
        const char* name;
    };
    // A hang-up (a closed terminal, a scheduler's notice) stops as SIGTERM does.
    for (const Case& c : {Case{SIGINT, 130, "SIGINT"}, Case{SIGTERM, 143, "SIGTERM"},
                          Case{SIGHUP, 143, "SIGTERM"}}) {
        for (const char* jobs : kJobs) {
            SCOPED_TRACE(std::string(c.name) + ", jobs " + jobs);
            Rows rows(4);
            HeldRow& held = rows.Hold(1);
            ChildProcess tool(ZUMBRELA_BATCH_PATH, rows.Args(jobs), {});
            ASSERT_TRUE(held.WaitForTurn()) << "row 2 was never read";
            tool.Signal(c.signal);
            ASSERT_TRUE(tool.ErrHas("stopping once the file at hand is done")) << tool.err;
            // The file at hand is still read, converted and written whole.
            ASSERT_TRUE(held.Feed(rows.pictures[1]));
            EXPECT_EQ(tool.Finish(), c.status);

            EXPECT_EQ(tool.out, rows.Converted(0) + rows.Converted(1) +
                                    "2 converted, 0 skipped; stopped by " + c.name +
                                    " after 2 of 4 files\n");
            EXPECT_EQ(rows.CheckWritten(), (std::set<std::string>{"p0.bmp", "p1.bmp"}));
            const auto report = rows.Report();
            ASSERT_TRUE(report);
            ASSERT_EQ(report->size(), 3u);
            EXPECT_EQ(report->back().at("ended").text, c.name);
            EXPECT_EQ(report->back().at("done").number, 2);
            EXPECT_EQ(report->back().at("files").number, 4);
        }
    }
}

TEST(BatchCliStop, AFifoNobodyFeedsDoesNotHoldTheFirstSignal) {
    for (const char* jobs : kJobs) {
        SCOPED_TRACE(jobs);
        Rows rows(3);
        // Row 2 is a FIFO that no writer ever opens: opening it to read would wait for ever.
        fs::remove(PathOf(rows.sources[1]));
        ASSERT_EQ(::mkfifo(rows.sources[1].c_str(), 0600), 0);
        ChildProcess tool(ZUMBRELA_BATCH_PATH, rows.Args(jobs), {});
        // The signal comes while the FIFO's turn waits for a writer.
        ASSERT_TRUE(tool.WaitsForAFifoPartner());
        tool.Signal(SIGINT);
        ExpectStoppedBySigintAfterRow1(tool, rows);
    }
}

TEST(BatchCliStop, TheClosingObjectIsWrittenWhileAPictureAheadIsStillBeingMade) {
    // Row 4 is asked for ahead while it is a file, and has become a FIFO the test holds by the
    // time a worker begins it: a picture being made ahead for as long as the test likes. Row 3,
    // a FIFO nobody feeds, then has its turn, and the stop gives it up. The record of the run
    // must be whole while row 4 is still being made: a scheduler's SIGKILL then loses nothing.
    Rows rows(4);
    // Large enough to keep its worker busy while row 4 becomes a FIFO, once it is read and
    // closed: 16-bit rows are read whole and drawn, where 24-bit ones are read as encoded.
    BmpLayout large;
    large.width = 6000;
    large.height = 4000;
    large.bits = 16;
    large.pixels = PackBmpPixels(large.width, large.height, 16, false, [](int x, int y) {
        return static_cast<std::uint32_t>((x * 7 + y) ^ (y << 5)) & 0x7FFF;
    });
    WriteBytes(rows.sources[1], MakeBmp(large));
    fs::remove(rows.dir.path() / "ref" / "p1.bmp");
    ASSERT_EQ(RunProcess(ZUMBRELA_BATCH_PATH, {"--type", "bmp", "--quality", "70", "--output",
                                               rows.dir.file("ref"), rows.sources[1]})
                  .exit_code,
              0);
    fs::remove(PathOf(rows.sources[2]));
    ASSERT_EQ(::mkfifo(rows.sources[2].c_str(), 0600), 0);
    HeldRow& first = rows.Hold(0);
    ReadWatch watch(rows.dir.file("in"));
    ChildProcess tool(ZUMBRELA_BATCH_PATH, rows.Args("2"), {});
    // One worker waits for row 1's bytes, the other makes row 2; row 4 waits in the queue.
    ASSERT_TRUE(watch.WaitUntilRead({"p1.bmp"}));
    fs::remove(PathOf(rows.sources[3]));
    HeldRow ahead(rows.sources[3]);
    ASSERT_TRUE(ahead.WaitForTurn()) << "row 4 was not begun ahead";
    // The report's lines are written as they come; its last one, once `done` holds.
    std::optional<std::vector<JsonObject>> report;
    const auto report_until = [&](const std::function<bool()>& done, const char* what) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!(report = rows.Report()) || !done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return ::testing::AssertionFailure() << what;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return ::testing::AssertionSuccess();
    };
    ASSERT_TRUE(first.Feed(rows.pictures[0]));
    ASSERT_TRUE(report_until([&] { return report->size() == 2; }, "rows 1 and 2 not done"));
    ASSERT_TRUE(tool.WaitsForAFifoPartner());
    tool.Signal(SIGINT);

    ASSERT_TRUE(report_until([&] { return !report->empty() && report->back().contains("totals"); },
                             "no closing object while a picture is still being made ahead"));
    EXPECT_TRUE(tool.Running());
    EXPECT_EQ(report->back().at("ended").text, "SIGINT");
    EXPECT_EQ(report->back().at("done").number, 2);
    EXPECT_EQ(report->size(), 3u);
    // The picture ahead is let end, unseen.
    ASSERT_TRUE(ahead.Feed(rows.pictures[3]));
    EXPECT_EQ(tool.Finish(), 130);
    EXPECT_EQ(tool.out, rows.Converted(0) + rows.Converted(1) +
                            "2 converted, 0 skipped; stopped by SIGINT after 2 of 4 files\n");
    EXPECT_EQ(rows.CheckWritten(), (std::set<std::string>{"p0.bmp", "p1.bmp"}));
    EXPECT_EQ(rows.Report()->size(), 3u);
}

TEST(BatchCliStop, ASecondInterruptEndsTheRunAtOnce) {
    for (const char* jobs : kJobs) {
        SCOPED_TRACE(jobs);
        Rows rows(4);
        HeldRow& held = rows.Hold(1);
        ChildProcess tool(ZUMBRELA_BATCH_PATH, rows.Args(jobs), {});
        ASSERT_TRUE(held.WaitForTurn());
        tool.Signal(SIGINT);
        ASSERT_TRUE(tool.ErrHas("stopping once the file at hand is done")) << tool.err;
        // Row 2 is never fed: the tool must not wait for it.
        tool.Signal(SIGINT);
        ExpectStoppedBySigintAfterRow1(tool, rows);
    }
}

TEST(BatchCliStop, StoppedAtAnyMomentOnlyWholeFilesAreLeft) {
    // The signals go once the given number of files has been reported (0: once the first file
    // has been read), so they fall while the first file is made, between files, and while files
    // are being written.
    struct Case {
        std::size_t after_lines;
        std::vector<int> signals;
        int status;
    };
    const std::vector<Case> cases = {
        {0, {SIGINT}, 130},         {3, {SIGINT}, 130},         {9, {SIGTERM}, 143},
        {0, {SIGINT, SIGINT}, 130}, {5, {SIGINT, SIGINT}, 130}, {14, {SIGTERM, SIGTERM}, 143},
    };
    Rows rows(24);
    for (const Case& c : cases) {
        for (const char* jobs : kJobs) {
            SCOPED_TRACE("after " + std::to_string(c.after_lines) + " lines, " +
                         std::to_string(c.signals.size()) + " signals, jobs " + jobs);
            for (const auto& entry : fs::directory_iterator(rows.dir.path() / "out"))
                fs::remove(entry.path());
            // Each run makes its report new: it never writes over the last one.
            fs::remove(rows.dir.path() / "report.jsonl");
            ReadWatch watch(rows.dir.file("in"));
            ChildProcess tool(ZUMBRELA_BATCH_PATH, rows.Args(jobs), {});
            if (c.after_lines == 0)
                ASSERT_TRUE(watch.WaitUntilRead({"p0.bmp"}));
            else
                ASSERT_TRUE(tool.OutLines(c.after_lines)) << tool.out;
            for (int signal : c.signals) tool.Signal(signal);
            const int status = tool.Finish();

            const std::set<std::string> written = rows.CheckWritten();
            const auto report = rows.Report();
            ASSERT_TRUE(report) << "the report is not whole lines of JSON";
            ASSERT_FALSE(report->empty());
            const JsonObject& totals = report->back();
            ASSERT_TRUE(totals.contains("totals"));
            EXPECT_EQ(totals.at("done").number, static_cast<double>(report->size() - 1));
            EXPECT_EQ(totals.at("written").number, static_cast<double>(written.size()));
            if (written.size() == rows.sources.size()) {
                // A run that had already finished may end as it would have.
                EXPECT_TRUE(status == 0 || status == c.status) << status;
            } else {
                EXPECT_EQ(status, c.status);
            }
        }
    }
}

TEST(BatchCliStop, AnEarlierRowsOutcomeComesFirstWhateverIsReadyFirst) {
    // Row 2 is held back until rows 3 and 4 have been read ahead; row 3's error is then ready
    // before row 2 has even been read. Row 2's outcome still comes first: written, or the error
    // that stops the run.
    struct Case {
        const char* name;
        bool row2_broken;
        bool row3_broken;
        int status;
        bool row2_written;
        int error_row;  // which row's error is the one line on stderr (1-based); 0: none
    };
    const Case cases[] = {
        {"row 2 fails, rows after it are fine", true, false, 1, false, 2},
        {"row 3 fails first, row 2 is fine", false, true, 1, true, 3},
        {"both fail, row 3 first", true, true, 1, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rows rows(5);
        if (c.row3_broken) WriteBytes(rows.sources[2], kNotABmp);
        HeldRow& held = rows.Hold(1);
        ReadWatch watch(rows.dir.file("in"));
        ChildProcess tool(ZUMBRELA_BATCH_PATH, rows.Args("4"), {});
        ASSERT_TRUE(watch.WaitUntilRead({"p2.bmp", "p3.bmp"})) << "rows 3 and 4 not read ahead";
        ASSERT_TRUE(held.Feed(c.row2_broken ? kNotABmp : rows.pictures[1]));
        EXPECT_EQ(tool.Finish(), c.status);

        const int failed = c.error_row - 1;
        EXPECT_EQ(tool.err, "zumbrela-batch: " + rows.sources[static_cast<std::size_t>(failed)] +
                                ": Bitmap image is not valid\n");
        EXPECT_EQ(tool.out, rows.Converted(0) + (c.row2_written ? rows.Converted(1) : ""));
        std::set<std::string> expected = {"p0.bmp"};
        if (c.row2_written) expected.insert("p1.bmp");
        EXPECT_EQ(rows.CheckWritten(), expected) << "a row after the failed one was written";
    }
}

TEST(BatchCliStop, AFileGoneBeforeItsTurnFailsByName) {
    for (const char* jobs : kJobs) {
        for (const bool keep_going : {false, true}) {
            SCOPED_TRACE(std::string("jobs ") + jobs + (keep_going ? ", --keep-going" : ""));
            Rows rows(4);
            HeldRow& held = rows.Hold(0);
            std::vector<std::string> args = rows.Args(jobs);
            if (keep_going) args.insert(args.begin(), "--keep-going");
            ReadWatch watch(rows.dir.file("in"));
            ChildProcess tool(ZUMBRELA_BATCH_PATH, args, {});
            ASSERT_TRUE(held.WaitForTurn());
            // With workers, row 2 may well have been read already; it is gone all the same.
            if (std::string(jobs) != "1") {
                ASSERT_TRUE(watch.WaitUntilRead({"p1.bmp"}));
            }
            fs::remove(PathOf(rows.sources[1]));
            ASSERT_TRUE(held.Feed(rows.pictures[0]));
            EXPECT_EQ(tool.Finish(), 1);

            EXPECT_EQ(tool.err, "zumbrela-batch: " + rows.sources[1] + ": Cannot open file \"" +
                                    rows.sources[1] + "\". " + SystemErrorText(ENOENT) + "\n");
            std::set<std::string> expected = {"p0.bmp"};
            if (keep_going) expected.insert({"p2.bmp", "p3.bmp"});
            EXPECT_EQ(rows.CheckWritten(), expected);
            if (keep_going) {
                EXPECT_NE(tool.out.find("3 converted, 0 skipped, 1 failed\n"), std::string::npos)
                    << tool.out;
            }
        }
    }
}

}  // namespace
}  // namespace zumbrela::test
