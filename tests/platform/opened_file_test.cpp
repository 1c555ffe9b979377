// A source file opened once: its head, the rest read as ReadWholeFile reads a file, pieces read
// where they lie from several threads at once, and a file that changed since it was opened
// found out, on every system.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/error.h"
#include "platform/file_io.h"
#include "support/error_message.h"
#include "support/temp_dir.h"

namespace zumbrela::test {
namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// Multiplying by 7 alone would repeat every 256 bytes; adding i / 251 breaks that, so byte 0 is 0
// while byte 256 is 1. A read taken from the wrong offset, such as one 4096 bytes off, then fails
// the comparison.
Bytes Numbered(std::size_t size) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return bytes;
}

TEST(OpenedFile, ReadsItsHeadAndThenTheRestAsAWholeFileReads) {
    TempDir folder;
    // An empty file, one shorter than the 4096-byte head, one that fills it exactly, and one that
    // leaves 295904 bytes for ReadRest.
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{5}, std::size_t{4096}, std::size_t{300000}}) {
        SCOPED_TRACE(size);
        const std::string path = folder.file("f" + std::to_string(size));
        const Bytes file = Numbered(size);
        WriteBytes(path, file);
        Bytes head(4096);
        OpenedFile opened(path, head, SIZE_MAX);
        EXPECT_TRUE(opened.regular());
        EXPECT_EQ(opened.size(), size);
        EXPECT_TRUE(std::ranges::equal(opened.head(),
                                       std::span(file).first(std::min(size, std::size_t{4096}))));
        LargeBytes whole;
        // The result must hold the head as well as what follows it, so it is compared with the
        // whole file.
        opened.ReadRest(whole);
        EXPECT_TRUE(std::ranges::equal(whole, file));
        LargeBytes expected;
        ReadWholeFile(path, expected);
        // Both buffers start out empty, so equal capacities show that both ways of reading reserve
        // the same room.
        EXPECT_EQ(whole.capacity(), expected.capacity());
    }
}

TEST(OpenedFile, ReadsPiecesWhereTheyLieFromSeveralThreads) {
    TempDir folder;
    const std::string path = folder.file("pieces");
    const Bytes file = Numbered(1 << 20);
    WriteBytes(path, file);
    Bytes head(16);
    const OpenedFile opened(path, head, SIZE_MAX);
    // One slot per thread, so the counts need no lock; they are read only after the joins.
    std::vector<int> wrong(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            Bytes piece(10007);
            // The threads start 1000 bytes apart and read 10007 bytes at a time, so their ranges
            // overlap: thread 0 takes 0 to 10006 while thread 1 takes 1000 to 11006. Reads that
            // shared one file position would mix up their bytes.
            for (std::size_t at = static_cast<std::size_t>(t) * 1000;
                 at + piece.size() <= file.size(); at += 40000) {
                opened.ReadAt(at, piece);
                if (!std::equal(piece.begin(), piece.end(), file.begin() + static_cast<long>(at)))
                    ++wrong[static_cast<std::size_t>(t)];
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
    Bytes last(1);
    // A piece ending exactly at the end of the file is still within it.
    opened.ReadAt(file.size() - 1, last);
    EXPECT_EQ(last[0], file.back());
}

TEST(OpenedFile, AFileThatChangedOnceOpenedIsFoundOut) {
    TempDir folder;
    const std::string path = folder.file("changing");
    const std::string changed =
        "Cannot open file \"" + path + "\". The file changed while it was read";
    const Bytes file = Numbered(50000);
    WriteBytes(path, file);
    Bytes head(100);
    {
        const OpenedFile opened(path, head, SIZE_MAX);
        EXPECT_EQ(MessageOf([&] { opened.CheckUnchanged(); }), "");
        Bytes beyond(10);
        // Only 5 of the 10 bytes asked for exist. Coming up short counts as a change, even though
        // the file is as it was.
        EXPECT_EQ(MessageOf([&] { opened.ReadAt(file.size() - 5, beyond); }), changed);
    }
    {
        const OpenedFile opened(path, head, SIZE_MAX);
        fs::resize_file(path, 20000);
        Bytes piece(100);
        // Offset 30000 was inside the 50000 bytes present at opening but lies past the new end at
        // 20000.
        EXPECT_EQ(MessageOf([&] { opened.ReadAt(30000, piece); }), changed);
        EXPECT_EQ(MessageOf([&] { opened.CheckUnchanged(); }), changed);
    }
    {
        // The block above left the file cut short, so it is written in full again before opening.
        WriteBytes(path, file);
        const OpenedFile opened(path, head, SIZE_MAX);
        // The size and the bytes stay the same here, so only the write time can give the change
        // away.
        fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(3));
        EXPECT_EQ(MessageOf([&] { opened.CheckUnchanged(); }), changed);
    }
}

// Opening fails as ReadWholeFile fails, word for word.
TEST(OpenedFile, FailsToOpenAsAWholeFileRead) {
    TempDir folder;
    const std::string large = folder.file("large");
    WriteBytes(large, Numbered(1000));
    for (const std::string& path : {folder.file("missing"), folder.path().string()}) {
        SCOPED_TRACE(path);
        Bytes head(10);
        LargeBytes buffer;
        const std::string expected = MessageOf([&] { ReadWholeFile(path, buffer); });
        // Two empty messages would compare equal below and prove nothing.
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(MessageOf([&] { OpenedFile opened(path, head, SIZE_MAX); }), expected);
    }
    Bytes head(10);
    // The limit is inclusive: 1000 bytes are refused at 999 and accepted at 1000.
    EXPECT_EQ(MessageOf([&] { OpenedFile opened(large, head, 999); }),
              "OutOfMemoryError: Out of memory");
    const OpenedFile fits(large, head, 1000);
    EXPECT_EQ(fits.size(), 1000u);
}

}  // namespace
}  // namespace zumbrela::test
