// The report file is made as every output is: new, never over a file or through a link, and a
// report that cannot be written fails the run instead of ending it as if all were recorded.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/json_line.h"
#include "support/run_process.h"
#include "support/temp_dir.h"
#include "support/varied_pictures.h"

namespace zumbrela::test {
namespace {

namespace fs = std::filesystem;

struct ReportRun {
    TempDir dir;
    std::vector<std::string> sources;
    ReportRun() {
        fs::create_directory(dir.path() / "in");
        fs::create_directory(dir.path() / "out");
        int n = 0;
        for (const auto& bytes : VariedPictures(ptBMP, 10)) {
            sources.push_back(dir.file("in/p" + std::to_string(n++) + ".bmp"));
            WriteBytes(sources.back(), bytes);
        }
    }
    std::vector<std::string> Args(const std::string& report) const {
        std::vector<std::string> args = {"--type",   "bmp",           "--quality", "70",
                                         "--output", dir.file("out"), "--report",  report};
        args.insert(args.end(), sources.begin(), sources.end());
        return args;
    }
};

TEST(BatchCliReport, ATakenNameOrAnOutputsNameIsRefusedAndLeftAlone) {
    struct Case {
        const char* name;
        // Makes the name the report is given; returns it.
        std::string (*arrange)(ReportRun&);
        const char* said;  // after "zumbrela-batch: <report>: "
    };
    const Case cases[] = {
        {"a source", [](ReportRun& run) { return run.sources[3]; },
         "exists; the report is made new and never written over a file"},
        {"an output already written",
         [](ReportRun& run) {
             WriteBytes(run.dir.file("out/old.jpg"), {'o', 'l', 'd'});
             return run.dir.file("out/old.jpg");
         },
         "exists; the report is made new and never written over a file"},
        {"a link to another file",
         [](ReportRun& run) {
             WriteBytes(run.dir.file("other"), {'o', 't', 'h', 'e', 'r'});
             fs::create_symlink(run.dir.path() / "other", run.dir.path() / "link");
             return run.dir.file("link");
         },
         "exists; the report is made new and never written over a file"},
        {"a dangling link",
         [](ReportRun& run) {
             fs::create_symlink(run.dir.path() / "made-through-link", run.dir.path() / "dangling");
             return run.dir.file("dangling");
         },
         "exists; the report is made new and never written over a file"},
        {"a device", [](ReportRun&) { return std::string("/dev/full"); },
         "exists; the report is made new and never written over a file"},
        {"the name an output will take", [](ReportRun& run) { return run.dir.file("out/p4.bmp"); },
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReportRun run;
        const std::string report = c.arrange(run);
        std::vector<std::vector<std::uint8_t>> before;
        for (const std::string& source : run.sources) before.push_back(ReadBytes(source));
        const auto other = fs::exists(run.dir.path() / "other") ? ReadBytes(run.dir.file("other"))
                                                                : std::vector<std::uint8_t>{};

        const ProcessResult result = RunProcess(ZUMBRELA_BATCH_PATH, run.Args(report));
        EXPECT_EQ(result.exit_code, 2);
        const std::string said = c.said
                                     ? c.said
                                     : "is where " + run.dir.file("in/p4.bmp") +
                                           " would be written; the report needs a name of its own";
        EXPECT_EQ(result.err, "zumbrela-batch: " + report + ": " + said + "\n");
        // Nothing was written or changed: not the sources, the outputs, nor a link's file.
        for (std::size_t i = 0; i < run.sources.size(); ++i)
            EXPECT_EQ(ReadBytes(run.sources[i]), before[i]) << run.sources[i];
        std::size_t outputs = 0;
        for (const auto& entry : fs::directory_iterator(run.dir.path() / "out")) {
            ++outputs;
            EXPECT_EQ(entry.path().filename(), "old.jpg");
        }
        EXPECT_LE(outputs, 1u);
        if (!other.empty()) {
            EXPECT_EQ(ReadBytes(run.dir.file("other")), other);
        }
        EXPECT_FALSE(fs::exists(run.dir.path() / "made-through-link"));
    }
}

TEST(BatchCliReport, AReportThatCannotBeWrittenFailsTheRun) {
    // A file size limit of 2 KiB: each picture fits, the report of ten does not. The write past
    // it fails with EFBIG (the signal the limit also sends is ignored).
    ReportRun run;
    const std::string report = run.dir.file("report.jsonl");
    std::string command = "ulimit -f 2 && exec \"$0\" \"$@\"";
    std::vector<std::string> args = {"-c", command, ZUMBRELA_BATCH_PATH};
    for (const std::string& arg : run.Args(report)) args.push_back(arg);
    const ProcessResult result = RunProcess("/bin/bash", args);
    EXPECT_EQ(result.exit_code, 1) << result.err;
    EXPECT_EQ(result.err, "zumbrela-batch: Cannot write file \"" + report + "\". File too large\n");
    // What is in the report is whole lines, and the run went no further than it could record.
    const std::vector<std::uint8_t> bytes = ReadBytes(report);
    const std::string text(bytes.begin(), bytes.end());
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    const auto rows = ReadJsonLines(text);
    ASSERT_TRUE(rows) << text;
    std::size_t outputs = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(run.dir.path() / "out"))
        ++outputs;
    EXPECT_LT(rows->size(), run.sources.size());
    EXPECT_LE(outputs, rows->size() + 1);
}

}  // namespace
}  // namespace zumbrela::test
