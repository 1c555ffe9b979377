// zumbrela-batch with what only POSIX systems give it: names of any bytes piped in as
// `find -print0` writes them, folders that loop through a link, and standard error on a
// terminal, where the progress line belongs.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/child_process_posix.h"
#include "cli/json_line.h"
#include "support/bmp_fixtures.h"
#include "support/deep_tree_posix.h"
#include "support/run_as_nobody_posix.h"
#include "support/temp_dir.h"
#include "support/varied_pictures.h"

namespace zumbrela::test {
namespace {

namespace fs = std::filesystem;

void WriteText(const std::string& path, const std::string& text) {
    WriteBytes(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

TEST(BatchCliNames, AnyNameComesThroughStandardInputAndTheReport) {
    // Every byte but '/' and NUL may be in a name: a newline, quotes, a backslash, a tab, bytes
    // that are not UTF-8, and UTF-8 that is.
    const std::vector<std::string> names = {
        "line\nbreak.bmp",
        "quote\"d.bmp",
        "back\\slash.bmp",
        "tab\t.bmp",
        "latin1 \xe9t\xe9.bmp",
        "\xff\xfe.bmp",
        "\xe5\x9b\xbe\xe7\x89\x87.bmp",
        "-dash.bmp",
    };
    struct Case {
        const char* name;
        bool null_separated;
    };
    for (const Case& c : {Case{"NUL-separated", true}, Case{"lines", false}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        fs::create_directory(dir.path() / "in");
        fs::create_directory(dir.path() / "out");
        const auto pictures = VariedPictures(ptBMP, static_cast<int>(names.size()));
        std::vector<std::string> sources;
        std::string list;
        for (std::size_t i = 0; i < names.size(); ++i) {
            // A newline list cannot carry a name with a newline.
            if (!c.null_separated && names[i].find('\n') != std::string::npos) continue;
            sources.push_back(dir.file("in/" + names[i]));
            WriteBytes(sources.back(), pictures[i]);
            list += sources.back() + (c.null_separated ? std::string(1, '\0') : "\n");
        }
        WriteText(dir.file("list"), list);
        std::vector<std::string> args = {
            "--type",        "bmp",          "--quality", "60",       "--output",
            dir.file("out"), "--files-from", "-",         "--report", "-"};
        if (c.null_separated) args.push_back("-0");
        ChildProcess tool(ZUMBRELA_BATCH_PATH, args, {.stdin_path = dir.file("list")});
        ASSERT_EQ(tool.Finish(), 0) << tool.err;

        const auto rows = ReadJsonLines(tool.out);
        ASSERT_TRUE(rows) << tool.out;
        ASSERT_EQ(rows->size(), sources.size() + 1);
        for (std::size_t i = 0; i < sources.size(); ++i) {
            EXPECT_EQ((*rows)[i].at("source").text, sources[i]);
            EXPECT_EQ((*rows)[i].at("status").text, "written");
            const std::string name = sources[i].substr(sources[i].rfind('/') + 1);
            EXPECT_EQ((*rows)[i].at("target").text, dir.file("out/" + name));
            EXPECT_TRUE(fs::exists(dir.path() / "out" / name)) << name;
        }
    }
}

TEST(BatchCliNames, AFolderReachedAgainThroughALinkIsWalkedOnce) {
    TempDir dir;
    const fs::path in = dir.path() / "in";
    fs::create_directories(in / "sub");
    fs::create_directory(dir.path() / "out");
    WriteBytes(dir.file("in/a.png"), VariedPictures(ptPNG, 1)[0]);
    WriteBytes(dir.file("in/sub/b.png"), VariedPictures(ptPNG, 2)[1]);
    fs::create_directory_symlink("..", in / "sub" / "up");      // a loop back to in/
    fs::create_directory_symlink(".", in / "sub" / "here");     // a loop to itself
    fs::create_directory_symlink(in / "sub", in / "also sub");  // sub/ by another name
    fs::create_symlink("nowhere.png", in / "dangling.png");     // not a file: left out

    ChildProcess tool(ZUMBRELA_BATCH_PATH,
                      {"--type", "png", "--quality", "60", "--output", dir.file("out"),
                       "--recursive", "--report", "-", dir.file("in")},
                      {});
    ASSERT_EQ(tool.Finish(), 0) << tool.err;
    const auto rows = ReadJsonLines(tool.out);
    ASSERT_TRUE(rows) << tool.out;
    ASSERT_EQ(rows->size(), 3u) << tool.out;
    EXPECT_EQ((*rows)[0].at("source").text, dir.file("in/a.png"));
    // "also sub" sorts before "sub": the folder is walked there, under that name, and only there.
    EXPECT_EQ((*rows)[1].at("source").text, dir.file("in/also sub/b.png"));
    EXPECT_EQ(rows->back().at("written").number, 2);
}

TEST(BatchCliNames, TreesDeeperThanTheLongestPathAreWalkedAndConverted) {
    TempDir dir;
    fs::create_directory(dir.path() / "out");
    // 3000 levels: the deepest names are over 6000 bytes long, past PATH_MAX, and the picture
    // there is read all the same. The picture half way down has a path the system still opens.
    MakeChain(dir.path(), 3000, "d", [](int fd, int level) {
        if (level == 999) WriteAt(fd, "mid.png", VariedPictures(ptPNG, 1)[0]);
        if (level == 2999) WriteAt(fd, "deep.png", VariedPictures(ptPNG, 2)[1]);
    });
    ChildProcess tool(ZUMBRELA_BATCH_PATH,
                      {"--type", "png", "--quality", "60", "--output", dir.file("out"),
                       "--recursive", "--keep-going", "--quiet", "--report", "-", dir.file("d")},
                      {});
    tool.Finish();
    const auto rows = ReadJsonLines(tool.out);
    ASSERT_TRUE(rows) << tool.err;
    ASSERT_EQ(rows->size(), 3u) << tool.err;
    std::string deep = dir.path().string();
    for (int level = 0; level < 3000; ++level) deep += "/d";
    EXPECT_EQ((*rows)[0].at("source").text, deep + "/deep.png");
    EXPECT_EQ((*rows)[0].at("status").text, "written") << tool.err;
    EXPECT_EQ((*rows)[0].at("source_bytes").number,
              static_cast<double>(VariedPictures(ptPNG, 2)[1].size()));
    EXPECT_EQ((*rows)[1].at("source").text,
              deep.substr(0, dir.path().string().size() + 2000) + "/mid.png");
    EXPECT_EQ((*rows)[1].at("status").text, "written");
    EXPECT_TRUE(fs::exists(dir.path() / "out" / "mid.png"));
    EXPECT_TRUE(fs::exists(dir.path() / "out" / "deep.png"));
    EXPECT_EQ(rows->back().at("written").number, 2);
    fs::remove_all(dir.path() / "out");
    EmptyFolder(dir.path());
}

TEST(BatchCliNames, AnUnreadableFolderFailsByNameAndKeepGoingGoesOn) {
    // Root may read every folder.
    if (RerunAsNobody()) return;
    TempDir dir;
    const fs::path in = dir.path() / "in";
    fs::create_directories(in / "b-closed");
    fs::create_directory(dir.path() / "out");
    WriteBytes(dir.file("in/a.png"), VariedPictures(ptPNG, 1)[0]);
    WriteBytes(dir.file("in/b-closed/hidden.png"), VariedPictures(ptPNG, 2)[1]);
    WriteBytes(dir.file("in/c.png"), VariedPictures(ptPNG, 3)[2]);
    fs::permissions(in / "b-closed", fs::perms::none);
    const std::string closed = dir.file("in/b-closed");
    const std::string said = "zumbrela-batch: " + closed + ": Permission denied\n";

    std::vector<std::string> args = {"--type",   "png",           "--quality",   "60",
                                     "--output", dir.file("out"), "--recursive", "--report",
                                     "-",        dir.file("in")};
    // Without --keep-going the run is refused before anything is written.
    ChildProcess refused(ZUMBRELA_BATCH_PATH, args, {});
    EXPECT_EQ(refused.Finish(), 2);
    EXPECT_EQ(refused.err, said);
    EXPECT_TRUE(fs::is_empty(dir.path() / "out"));

    args.insert(args.begin(), "--keep-going");
    ChildProcess tool(ZUMBRELA_BATCH_PATH, args, {});
    EXPECT_EQ(tool.Finish(), 1);
    fs::permissions(in / "b-closed", fs::perms::owner_all);
    EXPECT_EQ(tool.err, said);
    const auto rows = ReadJsonLines(tool.out);
    ASSERT_TRUE(rows) << tool.out;
    ASSERT_EQ(rows->size(), 4u) << tool.out;
    EXPECT_EQ((*rows)[0].at("source").text, closed);
    EXPECT_EQ((*rows)[0].at("status").text, "failed");
    EXPECT_EQ((*rows)[0].at("message").text, "Permission denied");
    EXPECT_EQ((*rows)[1].at("source").text, dir.file("in/a.png"));
    EXPECT_EQ((*rows)[2].at("source").text, dir.file("in/c.png"));
    EXPECT_EQ(rows->back().at("written").number, 2);
    EXPECT_EQ(rows->back().at("failed").number, 1);
    EXPECT_EQ(rows->back().at("files").number, 3);
}

TEST(BatchCliNames, PrintedLinesEscapeControlBytes) {
    // A name may hold what a terminal takes as a command (ESC sequences, the C1 CSI in UTF-8)
    // or what splits a line; printed, each is spelled out, one line per file as ever. The
    // report keeps the bytes (as JSON escapes).
    TempDir dir;
    fs::create_directory(dir.path() / "in");
    fs::create_directory(dir.path() / "out");
    const std::vector<std::string> names = {"red\x1b[31m.bmp", "line\nbreak.bmp",
                                            "csi\xc2\x9b"
                                            "2J.bmp",
                                            "bell\x07 del\x7f.bmp", "caf\xc3\xa9 back\\slash.bmp"};
    const std::vector<std::string> printed = {"red\\x1b[31m.bmp", "line\\nbreak.bmp",
                                              "csi\\u009b2J.bmp", "bell\\x07 del\\x7f.bmp",
                                              "caf\xc3\xa9 back\\slash.bmp"};
    const auto pictures = VariedPictures(ptBMP, static_cast<int>(names.size()));
    std::vector<std::string> args = {"--type",   "bmp",           "--quality",   "60",
                                     "--output", dir.file("out"), "--keep-going"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        WriteBytes(dir.file("in/" + names[i]), pictures[i]);
        args.push_back(dir.file("in/" + names[i]));
    }
    const std::string broken = "broken\x1b]0;title\x07.bmp";
    WriteBytes(dir.file("in/" + broken), {'B', 'M', 0});
    args.push_back(dir.file("in/" + broken));
    ChildProcess tool(ZUMBRELA_BATCH_PATH, args, {});
    EXPECT_EQ(tool.Finish(), 1);
    std::string expected;
    for (const std::string& name : printed)
        expected += "converted " + dir.file("in/" + name) + " -> " + dir.file("out/" + name) + "\n";
    expected += "5 converted, 0 skipped, 1 failed\n";
    EXPECT_EQ(tool.out, expected);
    EXPECT_EQ(tool.err, "zumbrela-batch: " + dir.file("in/broken\\x1b]0;title\\x07.bmp") +
                            ": Bitmap image is not valid\n");
}

TEST(BatchCliNames, TimeLeftIsReckonedByBytes) {
    // Many small files first, then one large one: by files, the line would say "0:00 left"
    // once the small ones are done, with most of the work still to come.
    TempDir dir;
    fs::create_directory(dir.path() / "out");
    std::vector<std::string> args = {"--type",   "bmp",           "--quality", "60",
                                     "--output", dir.file("out"), "--jobs",    "1"};
    int n = 0;
    for (const auto& bytes : VariedPictures(ptBMP, 20)) {
        args.push_back(dir.file("p" + std::to_string(n++) + ".bmp"));
        WriteBytes(args.back(), bytes);
    }
    args.push_back(dir.file("large.bmp"));
    WriteBytes(args.back(), MakeBmp24(3000, 3000, [](int x, int y) {
                   return Rgb8{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 7};
               }));
    ChildProcess tool(ZUMBRELA_BATCH_PATH, args, {.stderr_on_terminal = true});
    EXPECT_EQ(tool.Finish(), 0) << tool.err;
    // The first line drawn, after the first small file: 27 MB of 27 MB and a bit are to come.
    const auto first = tool.err.find("\r1/21 files, ");
    ASSERT_NE(first, std::string::npos) << tool.err;
    const std::string line = tool.err.substr(first + 1, tool.err.find('\r', first + 1) - first - 1);
    EXPECT_NE(line.find(" left"), std::string::npos) << line;
    EXPECT_EQ(line.find(" 0:00 left"), std::string::npos) << line;
}

TEST(BatchCliNames, StreamedListsAreTakenAsTheyCome) {
    // Nothing that comes on standard input or from a device is gathered whole before it is
    // looked at: endless zeros fail at the first byte, and a name is refused once it is longer
    // than any path.
    TempDir dir;
    fs::create_directory(dir.path() / "out");
    const std::string long_name(200000, 'a');
    WriteText(dir.file("long"), dir.file("") + long_name + "\n");
    struct Case {
        const char* name;
        std::string input;
        bool null_separated;
        const char* said;
    };
    const Case cases[] = {
        {"zeros, newline list", "/dev/zero", false,
         "standard input: line 1 holds a NUL byte (-0 reads NUL-separated names)\n"},
        {"zeros, NUL-separated list", "/dev/zero", true, "standard input: name 1 is empty\n"},
        {"a name longer than any path", dir.file("long"), false,
         "standard input: line 1 is longer than 98304 bytes\n"},
        // A device named as the list is streamed too.
        {"zeros as a named list", "", false,
         "/dev/zero: line 1 holds a NUL byte (-0 reads NUL-separated names)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool named = c.input.empty();
        std::vector<std::string> args = {
            "--type",   "bmp",           "--quality",    "60",
            "--output", dir.file("out"), "--files-from", named ? "/dev/zero" : "-"};
        if (c.null_separated) args.push_back("-0");
        ChildProcess tool(ZUMBRELA_BATCH_PATH, args,
                          {.stdin_path = named ? std::string("/dev/null") : c.input});
        EXPECT_EQ(tool.Finish(), 2);
        EXPECT_EQ(tool.err, std::string("zumbrela-batch: ") + c.said);
    }
}

TEST(BatchCliNames, ProgressIsDrawnOnlyOnATerminal) {
    struct Case {
        const char* name;
        bool terminal;
        bool quiet;
        bool progress;
    };
    const Case cases[] = {
        {"terminal", true, false, true},
        {"terminal, --quiet", true, true, false},
        {"pipe", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        fs::create_directory(dir.path() / "out");
        std::vector<std::string> args = {"--type", "gif",      "--quality",
                                         "60",     "--output", dir.file("out")};
        if (c.quiet) args.push_back("--quiet");
        int n = 0;
        for (const auto& bytes : VariedPictures(ptGIF, 3)) {
            args.push_back(dir.file("p" + std::to_string(n++) + ".gif"));
            WriteBytes(args.back(), bytes);
        }
        ChildProcess tool(ZUMBRELA_BATCH_PATH, args, {.stderr_on_terminal = c.terminal});
        EXPECT_EQ(tool.Finish(), 0) << tool.err;

        if (c.progress) {
            EXPECT_NE(tool.err.find("\r3/3 files, "), std::string::npos) << tool.err;
            EXPECT_NE(tool.err.find(" MB read"), std::string::npos) << tool.err;
            // The line is wiped at the end: nothing but blanks after the last carriage return.
            const std::string last = tool.err.substr(tool.err.rfind('\r', tool.err.size() - 2));
            EXPECT_EQ(last.find_first_not_of(" \r"), std::string::npos) << tool.err;
        } else {
            EXPECT_EQ(tool.err, "");
        }
        // The per-file lines stay on standard output, apart from the progress.
        EXPECT_EQ(tool.out.empty(), c.quiet) << tool.out;
        EXPECT_EQ(tool.out.find('\r'), std::string::npos);
    }
}

}  // namespace
}  // namespace zumbrela::test
