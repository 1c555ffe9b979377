// The buffers a pass keeps from picture to picture: a file read into one holds exactly the
// file's bytes whatever the buffer held or could hold before, on both sides of the size where
// the storage changes from the heap to blocks of their own.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/file_io.h"
#include "platform/large_memory.h"
#include "support/temp_dir.h"

namespace zumbrela::test {
namespace {

std::vector<std::uint8_t> Pattern(std::size_t size, unsigned seed) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>((i * 131 + seed * 7 + i / 4096) & 0xFF);
    return bytes;
}

TEST(LargeBytes, FileAfterFileReadsEachExactly) {
    // In the order a pass meets them: growing past the heap's share, past the spare room a
    // buffer keeps, shrinking, and empty.
    const std::vector<std::size_t> sizes = {
        100, 70'000, (1u << 20) + 17, 3u << 20, (3u << 20) + 5, 50, (9u << 20) + 3, 0, 1u << 20};
    TempDir folder;
    LargeBytes buffer;
    std::vector<std::uint8_t> plain;
    unsigned seed = 0;
    for (const std::size_t size : sizes) {
        SCOPED_TRACE(size);
        const auto expected = Pattern(size, ++seed);
        const std::string path = folder.file("f" + std::to_string(seed));
        WriteBytes(path, expected);
        ReadWholeFile(path, buffer);
        ASSERT_EQ(buffer.size(), size);
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), expected.begin()));
        ReadWholeFile(path, plain);
        EXPECT_EQ(plain, expected);
    }
}

TEST(LargeBytes, FileOverTheLimitIsRefusedAndGrowingKeepsTheBytes) {
    TempDir folder;
    const auto expected = Pattern(2u << 20, 1);
    const std::string path = folder.file("f");
    WriteBytes(path, expected);
    LargeBytes buffer;
    EXPECT_THROW(ReadWholeFile(path, buffer, expected.size() - 1), OutOfMemoryError);
    ReadWholeFile(path, buffer, expected.size());
    ASSERT_EQ(buffer.size(), expected.size());

    // Growth past the capacity moves the bytes held into the new storage.
    buffer.resize(buffer.capacity() + (5u << 20));
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.begin()));
}

}  // namespace
}  // namespace zumbrela::test
