// zumbrela-batch as a script would use it: arguments, the walk over the files, skipping, and
// stopping at the first error without touching the files after it.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <string>
#include <vector>

#include "imaging/picture_reencoder.h"
#include "platform/error.h"
#include "platform/file_io.h"
#include "support/run_process.h"
#include "support/temp_dir.h"
#include "support/varied_pictures.h"

namespace zumbrela::test {
namespace {

// A 24-bit bottom-up BMP of one colour; enough for the pass itself to be exercised.
std::vector<std::uint8_t> SolidBmp(int width, int height, std::uint8_t r, std::uint8_t g,
                                   std::uint8_t b) {
    // BMP rows are padded to a multiple of four bytes. Adding 3 and clearing the two low bits
    // rounds up: width 5 needs 15 colour bytes, and 18 & ~3 gives a row of 16.
    const std::uint32_t row = (static_cast<std::uint32_t>(width) * 3 + 3) & ~3u;
    const std::uint32_t data = row * static_cast<std::uint32_t>(height);
    std::vector<std::uint8_t> out;
    // Appends the low `bytes` bytes of v, lowest first, because BMP header fields are
    // little-endian.
    auto put = [&out](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    out.push_back('B');
    out.push_back('M');
    // The whole file's size: a 14-byte file header and a 40-byte info header make 54, then the
    // pixels. A 5x3 picture has 3 rows of 16, so 54 + 48 = 102.
    put(54 + data, 4);
    put(0, 4);
    put(54, 4);
    put(40, 4);
    put(static_cast<std::uint32_t>(width), 4);
    // A positive height means the rows run bottom to top; with one colour throughout, the order of
    // rows makes no difference.
    put(static_cast<std::uint32_t>(height), 4);
    put(1, 2);
    put(24, 2);
    // Six zero fields finish the 40-byte info header (4 + 4 + 4 + 2 + 2 + 24). Zero compression
    // means plain pixels, for which the image size may also be zero.
    for (int i = 0; i < 6; ++i) put(0, 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // BMP stores a pixel as blue, green, red, the reverse of the parameter order.
            out.push_back(b);
            out.push_back(g);
            out.push_back(r);
        }
        // Fills the row up to its padded length: one byte at width 5, none at width 4, three at
        // width 3.
        for (std::uint32_t pad = static_cast<std::uint32_t>(width) * 3; pad < row; ++pad)
            out.push_back(0);
    }
    return out;
}

// Runs the real program as a separate process, so the tests judge it only by its exit code, its
// two output streams and the files it leaves.
ProcessResult Batch(const std::vector<std::string>& args) {
    return RunProcess(ZUMBRELA_BATCH_PATH, args);
}

// Looks only at the start marker FF D8 and the end marker FF D9, without decoding, so a file cut
// off before its end fails. The size test comes first because the indexes counted from the end
// would wrap on an empty vector.
bool IsJpeg(const std::vector<std::uint8_t>& bytes) {
    return bytes.size() > 4 && bytes[0] == 0xFF && bytes[1] == 0xD8 &&
           bytes[bytes.size() - 2] == 0xFF && bytes[bytes.size() - 1] == 0xD9;
}

TEST(BatchCli, HelpExplainsAndSucceeds) {
    const auto result = Batch({"--help"});
    EXPECT_EQ(result.exit_code, 0);
    // Matched word for word, so a change to the usage line in the program must be made here too.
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
    // The numeric rows sit just outside the limits (0 and 101 for quality, 0 and 65 for jobs),
    // while "6x" and "2x" check that a number with text after it is refused rather than cut short.
    // In the last row --jobs follows a file name, so options must still be recognised there.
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = Batch(c.args);
        // Exit code 2 is for a bad command line; the tests below expect 1 when a picture fails.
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
    // Widths 5, 4 and 3 need 1, 0 and 3 bytes of row padding, so one run covers padded and
    // unpadded rows.
    WriteBytes(a, SolidBmp(5, 3, 255, 0, 0));
    WriteBytes(b, SolidBmp(4, 4, 0, 255, 0));
    WriteBytes(c, SolidBmp(3, 5, 0, 0, 255));
    // Not a picture at all, so writing any conversion over it would show in the comparison below.
    const std::vector<std::uint8_t> taken = {'k', 'e', 'e', 'p'};
    WriteBytes(dir.file("out/b.bmp"), taken);

    const auto result =
        Batch({"--type", "bmp", "--quality", "60", "--output", dir.file("out"), a, b, c});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(ReadBytes(dir.file("out/b.bmp")), taken);
    // The output keeps the source's name, .bmp included, but its content is JPEG.
    EXPECT_TRUE(IsJpeg(ReadBytes(dir.file("out/a.bmp"))));
    EXPECT_TRUE(IsJpeg(ReadBytes(dir.file("out/c.bmp"))));
    const auto a_line = result.out.find("converted " + a);
    const auto b_line = result.out.find("skipped   " + b);
    const auto c_line = result.out.find("converted " + c);
    // These must pass before the positions are compared: npos is the largest possible value, so a
    // missing line for c would otherwise satisfy b_line < c_line.
    ASSERT_NE(a_line, std::string::npos) << result.out;
    ASSERT_NE(b_line, std::string::npos) << result.out;
    ASSERT_NE(c_line, std::string::npos) << result.out;
    EXPECT_LT(a_line, b_line);
    EXPECT_LT(b_line, c_line);
    EXPECT_NE(result.out.find("2 converted, 1 skipped"), std::string::npos);

    // The same run again finds every name taken.
    const auto again =
        Batch({"--type", "bmp", "--quality", "60", "--output", dir.file("out"), a, b, c});
    // A run that skips everything still succeeds. Here a and c were taken by the first run and b
    // from the start.
    EXPECT_EQ(again.exit_code, 0);
    EXPECT_NE(again.out.find("0 converted, 3 skipped"), std::string::npos) << again.out;
}

TEST(BatchCli, StopsAtTheFirstErrorAndLeavesLaterFilesAlone) {
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "out");
    const std::string good = dir.file("good.bmp"), bad = dir.file("bad.bmp"),
                      later = dir.file("later.bmp");
    WriteBytes(good, SolidBmp(2, 2, 10, 20, 30));
    // Starts with "NO" instead of the "BM" signature, so it fails as a bitmap although the file
    // itself opens and reads normally.
    WriteBytes(bad, {'N', 'O', 't', ' ', 'a', ' ', 'b', 'm', 'p', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    WriteBytes(later, SolidBmp(2, 2, 10, 20, 30));

    const auto result =
        Batch({"--type", "bmp", "--quality", "80", "--output", dir.file("out"), good, bad, later});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.err.find("Bitmap image is not valid"), std::string::npos) << result.err;
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "out" / "good.bmp"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "out" / "bad.bmp"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "out" / "later.bmp"));
    // The later file must not be mentioned even as skipped, since the run ends before its turn.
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
    // The system's part of the message is looked up from ENOENT rather than spelled out, so the
    // test doesn't depend on the platform's wording.
    EXPECT_NE(result.err.find("Cannot open file \"" + missing + "\". " + SystemErrorText(ENOENT)),
              std::string::npos)
        << result.err;
}

TEST(BatchCli, OutputIsTheSameWhateverTheJobs) {
    for (PictureType type : {ptPNG, ptJPG, ptGIF, ptBMP}) {
        const std::string extension = ExtensionOf(type);
        SCOPED_TRACE(extension);
        TempDir dir;
        for (const char* folder : {"in", "one", "four"})
            std::filesystem::create_directory(dir.path() / folder);
        std::vector<std::string> sources;
        int n = 0;
        // Nine sources are more than the four jobs of the second run, which gives the workers a
        // chance to finish out of list order.
        for (const auto& bytes : VariedPictures(type, 9)) {
            sources.push_back(dir.file("in/p" + std::to_string(n++) + extension));
            WriteBytes(sources.back(), bytes);
        }
        // Each run needs its own empty folder: in a shared one the second run would find all nine
        // names taken and convert nothing. substr(1) drops the dot, so the extension doubles as
        // the value for --type.
        auto run = [&](const char* jobs, const char* folder) {
            std::vector<std::string> args = {"--type",   extension.substr(1), "--quality", "75",
                                             "--output", dir.file(folder),    "--jobs",    jobs};
            args.insert(args.end(), sources.begin(), sources.end());
            const auto result = Batch(args);
            EXPECT_EQ(result.exit_code, 0) << result.err;
            // The lines name the output folder; apart from it they must match.
            std::string out = result.out;
            const std::string named = dir.file(folder) + "/";
            // Every replacement removes one mention of the folder, so the search ends once none is
            // left.
            for (auto at = out.find(named); at != std::string::npos; at = out.find(named))
                out.replace(at, named.size(), "OUT/");
            return out;
        };
        const std::string one = run("1", "one");
        const std::string four = run("4", "four");
        // Compares the whole text, so the order of the lines must match as well as their content.
        EXPECT_EQ(one, four);
        // Without this, two runs that both converted nothing would count as equal.
        EXPECT_NE(one.find("9 converted, 0 skipped"), std::string::npos) << one;
        for (const std::string& source : sources) {
            const std::string name = std::filesystem::path(source).filename().string();
            SCOPED_TRACE(name);
            const auto bytes = ReadBytes(dir.file("one/" + name));
            EXPECT_TRUE(IsJpeg(bytes));
            EXPECT_EQ(ReadBytes(dir.file("four/" + name)), bytes);
        }
    }
}

const std::vector<std::uint8_t> kNotABmp = {'N', 'O', 't', ' ', 'a', ' ', 'b', 'm', 'p',
                                            0,   0,   0,   0,   0,   0,   0,   0,   0};

// Feeds a FIFO once a reader has opened it; gives up (and says so) after a minute, so that a
// pass that never reads it fails instead of hanging.
bool FeedFifo(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    int fd = -1;
    // A non-blocking open of a FIFO for writing fails with ENXIO while nobody has it open for
    // reading, so that error means try again; any other ends the attempt.
    while ((fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK)) < 0) {
        if (errno != ENXIO || std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    ::fcntl(fd, F_SETFL, 0);
    std::size_t done = 0;
    // A write may accept only part of the bytes, so each round carries on from `done`.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return done == bytes.size();
}

// Waits until every file named in `names` has been read and closed in the folder `watch` was
// made for; false after a minute.
bool WaitUntilRead(int watch, std::vector<std::string> names) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    // The kernel packs events of varying length into the buffer, and the alignment lets it be read
    // as inotify_event.
    alignas(inotify_event) char buffer[4096];
    while (!names.empty()) {
        // The time left is worked out anew each round, so events for other files can't stretch the
        // minute.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd ready{watch, POLLIN, 0};
        // A timeout or an interrupted wait goes back to the top, where the deadline decides.
        if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
        const ssize_t got = ::read(watch, buffer, sizeof buffer);
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // Event names are relative to the watched folder, so `names` must hold bare file
            // names. Names not in the list are ignored, and erasing one twice does no harm.
            if (event->len > 0) std::erase(names, std::string(event->name));
            // `len` counts the name with its padding, so header plus `len` leads to the next
            // event.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return true;
}

TEST(BatchCli, ErrorStopsTheRunEvenWithLaterFilesAlreadyDecoded) {
    // Row 2 is a FIFO, read only at its turn; it is fed a broken picture only once rows 3 and 4
    // have been read ahead by the other workers.
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "in");
    std::filesystem::create_directory(dir.path() / "out");
    const auto pictures = VariedPictures(ptBMP, 5);
    const std::string first = dir.file("in/first.bmp"), failing = dir.file("in/failing.bmp"),
                      third = dir.file("in/third.bmp"), fourth = dir.file("in/fourth.bmp"),
                      fifth = dir.file("in/fifth.bmp");
    WriteBytes(first, pictures[0]);
    WriteBytes(third, pictures[2]);
    WriteBytes(fourth, pictures[3]);
    WriteBytes(fifth, pictures[4]);
    ASSERT_EQ(::mkfifo(failing.c_str(), 0600), 0);
    // The watch must exist before the batch starts, because inotify reports nothing that happened
    // earlier.
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // IN_CLOSE_NOWRITE reports the closing of a file opened only for reading, which here marks a
    // source as read.
    ASSERT_GE(::inotify_add_watch(watch, dir.file("in").c_str(), IN_CLOSE_NOWRITE), 0);
    bool read_ahead = false;
    bool fed = false;
    // A separate thread is needed because Batch returns only when the run has ended, and the run
    // can't end until the FIFO is fed. The two flags are read only after join.
    std::thread feeder([&] {
        // If the rows are never read ahead, this gives up after a minute and the FIFO is fed
        // anyway, so the run can end and the test fails on `read_ahead`.
        read_ahead = WaitUntilRead(watch, {"third.bmp", "fourth.bmp"});
        fed = FeedFifo(failing, kNotABmp);
        if (!fed) {  // frees a run stuck on the FIFO
            const int fd = ::open(failing.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
        }
    });

    const auto result = Batch({"--type", "bmp", "--quality", "60", "--output", dir.file("out"),
                               "--jobs", "4", first, failing, third, fourth, fifth});
    feeder.join();
    ::close(watch);

    EXPECT_TRUE(read_ahead) << "rows 3 and 4 were not read ahead of row 2";
    EXPECT_TRUE(fed) << "the run never read row 2";
    EXPECT_EQ(result.exit_code, 1);
    // The message of the failing file, as the same bytes in a plain file give it.
    std::string message = "no error";
    const std::string plain = dir.file("plain.bmp");
    WriteBytes(plain, kNotABmp);
    // If Encode doesn't throw, `message` stays "no error" and the comparison with stderr fails.
    try {
        PictureReencoder(ptBMP).Encode(plain, 60);
    } catch (const Error& error) {
        message = error.message();
    }
    // An exact match, so no second error from a row read ahead may appear.
    EXPECT_EQ(result.err, "zumbrela-batch: " + message + "\n");
    // Also exact: no line for the rows already decoded, and no closing count after an error.
    EXPECT_EQ(result.out, "converted " + first + " -> " + dir.file("out") + "/first.bmp\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path() / "out"), {}), 1)
        << "nothing after the failing file is written";
}

TEST(BatchCli, FailingFileWhoseNameIsTakenIsSkippedQuietly) {
    // With four jobs the broken file may be read before its turn, yet the result must be the same
    // as with one.
    for (const char* jobs : {"1", "4"}) {
        SCOPED_TRACE(jobs);
        TempDir dir;
        std::filesystem::create_directory(dir.path() / "out");
        const std::string good = dir.file("good.bmp"), bad = dir.file("bad.bmp"),
                          later = dir.file("later.bmp");
        WriteBytes(good, SolidBmp(2, 2, 10, 20, 30));
        WriteBytes(bad, kNotABmp);
        WriteBytes(later, SolidBmp(3, 2, 10, 20, 30));
        const std::vector<std::uint8_t> taken = {'k', 'e', 'e', 'p'};
        WriteBytes(dir.file("out/bad.bmp"), taken);

        const auto result = Batch({"--type", "bmp", "--quality", "60", "--output", dir.file("out"),
                                   "--jobs", jobs, good, bad, later});
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_TRUE(result.err.empty()) << result.err;
        EXPECT_NE(result.out.find("2 converted, 1 skipped"), std::string::npos) << result.out;
        EXPECT_EQ(ReadBytes(dir.file("out/bad.bmp")), taken);
        // The picture after the broken one is converted, which shows that the run carried on past
        // it.
        EXPECT_TRUE(IsJpeg(ReadBytes(dir.file("out/later.bmp"))));
    }
}

}  // namespace
}  // namespace zumbrela::test
