// zumbrela-batch with a FIFO and inotify: how a run behaves when later rows were read ahead.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <set>
#include <string>
#include <vector>

#include "cli/fifo_posix.h"
#include "cli/json_line.h"
#include "support/bmp_fixtures.h"
#include "support/run_process.h"
#include "support/temp_dir.h"
#include "support/varied_pictures.h"

namespace zumbrela::test {
namespace {

ProcessResult Batch(const std::vector<std::string>& args) {
    return RunProcess(ZUMBRELA_BATCH_PATH, args);
}

const std::vector<std::uint8_t> kNotABmp = {'N', 'O', 't', ' ', 'a', ' ', 'b', 'm', 'p',
                                            0,   0,   0,   0,   0,   0,   0,   0,   0};

// Feeds a FIFO once a reader has opened it: the open waits in the kernel for that reader. A run
// that ends without ever opening it is let go by ReleaseFifo, and then nothing is fed.
bool FeedFifo(const std::string& path, const std::vector<std::uint8_t>& bytes,
              const std::atomic<bool>& run_over) {
    const int fd = ::open(path.c_str(), O_WRONLY);
    if (fd < 0) return false;
    if (run_over) {  // the reader is ReleaseFifo's, not the run's
        ::close(fd);
        return false;
    }
    const bool whole = WriteAll(fd, bytes);
    ::close(fd);
    return whole;
}

// Opens the FIFO for reading, which ends a FeedFifo still waiting for the run; the descriptor
// is closed once the feeder has been joined.
int ReleaseFifo(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_NONBLOCK); }

TEST(BatchCliReadAhead, ErrorStopsTheRunEvenWithLaterFilesAlreadyDecoded) {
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
    ReadWatch watch(dir.file("in"));
    bool read_ahead = false;
    bool fed = false;
    std::atomic<bool> run_over{false};
    std::thread feeder([&] {
        read_ahead = watch.WaitUntilRead({"third.bmp", "fourth.bmp"});
        // Fed whether or not rows 3 and 4 were read ahead, so that the run never waits for ever.
        fed = FeedFifo(failing, kNotABmp, run_over);
    });

    const auto result = Batch({"--type", "bmp", "--quality", "60", "--output", dir.file("out"),
                               "--jobs", "4", first, failing, third, fourth, fifth});
    run_over = true;
    const int release = ReleaseFifo(failing);
    feeder.join();
    if (release >= 0) ::close(release);

    EXPECT_TRUE(read_ahead) << "rows 3 and 4 were not read ahead of row 2";
    EXPECT_TRUE(fed) << "the run never read row 2";
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "zumbrela-batch: " + failing + ": Bitmap image is not valid\n");
    EXPECT_EQ(result.out, "converted " + first + " -> " + dir.file("out") + "/first.bmp\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path() / "out"), {}), 1)
        << "nothing after the failing file is written";
}

TEST(BatchCliReadAhead, AFileSizeLimitFailsTheFileByNameAndLeavesNoPiece) {
    // Under a 2 KiB file size limit the small pictures fit and the noisy one does not: its
    // write fails (the signal the limit also sends is ignored) and nothing of it is left, under
    // its name or any other.
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "in");
    std::filesystem::create_directory(dir.path() / "out");
    const auto small = VariedPictures(ptBMP, 2);
    const std::string first = dir.file("in/first.bmp"), noisy = dir.file("in/noisy.bmp"),
                      third = dir.file("in/third.bmp");
    WriteBytes(first, small[0]);
    WriteBytes(
        noisy, MakeBmp24(200, 200, [](int x, int y) {
            const auto v = static_cast<std::uint8_t>((x * 7919 + y * 104729) % 251);
            return Rgb8{v, static_cast<std::uint8_t>(v * 3), static_cast<std::uint8_t>(x ^ y)};
        }));
    WriteBytes(third, small[1]);
    for (const char* jobs : {"1", "4"}) {
        SCOPED_TRACE(jobs);
        for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "out"))
            std::filesystem::remove(entry.path());
        const auto result = RunProcess(
            "/bin/bash", {"-c", "ulimit -f 2 && exec \"$0\" \"$@\"", ZUMBRELA_BATCH_PATH, "--type",
                          "bmp", "--quality", "60", "--output", dir.file("out"), "--jobs", jobs,
                          "--keep-going", "--quiet", first, noisy, third});
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.err, "zumbrela-batch: " + noisy + ": Cannot create file \"" +
                                  dir.file("out/noisy.bmp") + "\". File too large\n");
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "out"))
            names.insert(entry.path().filename().string());
        EXPECT_EQ(names, (std::set<std::string>{"first.bmp", "third.bmp"}));
    }
}

TEST(BatchCliReadAhead, ATargetTakenWhileItsPictureIsMadeIsSkipped) {
    // Row 2 is a FIFO: its skip test finds the name free, then, while the run waits for the
    // picture, another run takes the name. The row is skipped, as the skip test would have
    // skipped it a moment later, in the lines and the report alike; the other file stays.
    for (const char* jobs : {"1", "4"}) {
        for (const bool keep_going : {false, true}) {
            SCOPED_TRACE(std::string("jobs ") + jobs + (keep_going ? ", --keep-going" : ""));
            TempDir dir;
            std::filesystem::create_directory(dir.path() / "in");
            std::filesystem::create_directory(dir.path() / "out");
            const auto pictures = VariedPictures(ptBMP, 3);
            const std::string first = dir.file("in/first.bmp"), piped = dir.file("in/piped.bmp"),
                              third = dir.file("in/third.bmp");
            const std::string taken = dir.file("out/piped.bmp");
            WriteBytes(first, pictures[0]);
            WriteBytes(third, pictures[2]);
            ASSERT_EQ(::mkfifo(piped.c_str(), 0600), 0);
            const std::vector<std::uint8_t> theirs = {'t', 'h', 'e', 'i', 'r', 's'};
            std::atomic<bool> run_over{false};
            // Once the run opens the FIFO (after the skip test): the name is taken, then the
            // picture is handed over.
            auto take_then_feed = [&] {
                const int fd = ::open(piped.c_str(), O_WRONLY);
                if (fd < 0 || run_over) {
                    if (fd >= 0) ::close(fd);
                    return;
                }
                WriteBytes(taken, theirs);
                [[maybe_unused]] const ssize_t n =
                    ::write(fd, pictures[1].data(), pictures[1].size());
                ::close(fd);
            };
            std::thread feeder(take_then_feed);
            std::vector<std::string> args = {"--type",   "bmp",           "--quality", "60",
                                             "--output", dir.file("out"), "--jobs",    jobs,
                                             first,      piped,           third};
            if (keep_going) args.insert(args.begin(), "--keep-going");
            const auto lines = Batch(args);
            std::filesystem::remove(dir.file("out/first.bmp"));
            std::filesystem::remove(dir.file("out/third.bmp"));
            std::filesystem::remove(taken);
            args.insert(args.begin(), {"--report", "-"});
            // The same race once more, for the report.
            feeder.join();
            feeder = std::thread(take_then_feed);
            const auto report = Batch(args);
            run_over = true;
            const int release = ReleaseFifo(piped);
            feeder.join();
            if (release >= 0) ::close(release);

            EXPECT_EQ(lines.exit_code, 0) << lines.err;
            EXPECT_EQ(lines.err, "");
            const std::string out = dir.file("out");
            EXPECT_EQ(lines.out, "converted " + first + " -> " + out + "/first.bmp\n" +
                                     "skipped   " + piped + " (" + taken + " exists)\n" +
                                     "converted " + third + " -> " + out + "/third.bmp\n" +
                                     (keep_going ? "2 converted, 1 skipped, 0 failed\n"
                                                 : "2 converted, 1 skipped\n"));
            EXPECT_EQ(report.exit_code, 0) << report.err;
            const auto rows = ReadJsonLines(report.out);
            ASSERT_TRUE(rows) << report.out;
            ASSERT_EQ(rows->size(), 4u) << report.out;
            EXPECT_EQ((*rows)[1].at("status").text, "skipped");
            EXPECT_EQ((*rows)[1].at("message").text, taken + " exists");
            EXPECT_EQ(rows->back().at("skipped").number, 1);
            EXPECT_EQ(rows->back().at("failed").number, 0);
            EXPECT_EQ(ReadBytes(taken), theirs);
        }
    }
}

}  // namespace
}  // namespace zumbrela::test
