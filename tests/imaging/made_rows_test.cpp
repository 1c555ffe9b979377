#include "imaging/made_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zumbrela {
namespace {

constexpr int kWidth = 3;
constexpr std::size_t kRowBytes = 3 * kWidth;

// Makes `groups` groups of a picture `height` rows high, each row's bytes its row number, and
// gives the blocks they were made in.
std::vector<std::uint8_t*> MakeGroups(MadeRows& rows, int groups, int height) {
    std::vector<std::uint8_t*> blocks;
    for (int g = 0; g < groups; ++g) {
        std::uint8_t* block = rows.NextBlock();
        for (int r = 0; r < MadeRows::kGroupRows; ++r) {
            const int y = g * MadeRows::kGroupRows + r;
            if (y < height)
                std::fill_n(block + kRowBytes * r, kRowBytes, static_cast<std::uint8_t>(y));
        }
        rows.Publish(block);
        blocks.push_back(block);
    }
    return blocks;
}

void ExpectRows(const PixelRows& got, int first, int count) {
    ASSERT_EQ(got.height, count);
    for (int y = 0; y < count; ++y)
        for (std::size_t i = 0; i < kRowBytes; ++i)
            ASSERT_EQ(got.row(y)[i], first + y) << "row " << first + y;
}

// How many of the blocks given were handed out again for later groups.
int Reused(MadeRows& rows, const std::vector<std::uint8_t*>& blocks, int asks) {
    const std::set<std::uint8_t*> made(blocks.begin(), blocks.end());
    int reused = 0;
    for (int i = 0; i < asks; ++i) reused += made.count(rows.NextBlock()) ? 1 : 0;
    return reused;
}

// Read as the encoder reads a picture cut into bands, in both orders at the joins: every group
// is let go once all its readers had it, all but the picture's last, which nobody waits for.
TEST(MadeRows, GroupsAreLetGoOnceEveryBandThatReadsThemHadThem) {
    constexpr int kHeight = 4 * 16 + 5;  // five groups, the last partial
    for (const bool predictions_first : {false, true}) {
        SCOPED_TRACE(predictions_first ? "predictions first" : "owners first");
        MadeRows rows(kRowBytes, kWidth, kHeight, PixelRows::Order::kRgb);
        const std::vector<std::uint8_t*> blocks = MakeGroups(rows, 5, kHeight);
        // Band A: groups 0 and 1; band B: 2 to 4, with group 1 for its predictions.
        std::vector<std::uint8_t> a, b;
        const auto band_b = [&] {
            ExpectRows(rows.Fetch(16, 16, b), 16, 16);
            ExpectRows(rows.Fetch(32, 16, b), 32, 16);
            ExpectRows(rows.Fetch(48, 16, b), 48, 16);
            ExpectRows(rows.Fetch(64, 5, b), 64, 5);
        };
        if (predictions_first) band_b();
        ExpectRows(rows.Fetch(0, 16, a), 0, 16);
        ExpectRows(rows.Fetch(16, 16, a), 16, 16);
        if (!predictions_first) band_b();
        EXPECT_THROW(rows.Fetch(16, 16, a), std::logic_error);
        EXPECT_EQ(Reused(rows, blocks, 6), 5);
    }
}

// Rows asked for other than a group at a time are copied across the groups, which are kept.
TEST(MadeRows, RowsAcrossGroupsAreCopiedAndKept) {
    constexpr int kHeight = 40;
    MadeRows rows(kRowBytes, kWidth, kHeight, PixelRows::Order::kBgr);
    const std::vector<std::uint8_t*> blocks = MakeGroups(rows, 3, kHeight);
    std::vector<std::uint8_t> scratch;
    const PixelRows across = rows.Fetch(10, 12, scratch);
    EXPECT_EQ(across.order, PixelRows::Order::kBgr);
    EXPECT_EQ(across.width, kWidth);
    ExpectRows(across, 10, 12);
    ExpectRows(rows.Fetch(0, 16, scratch), 0, 16);
    ExpectRows(rows.Fetch(16, 16, scratch), 16, 16);
    ExpectRows(rows.Fetch(32, 8, scratch), 32, 8);
    // Only the last group, never read across, goes.
    EXPECT_EQ(Reused(rows, blocks, 3), 1);
}

// A band waits for its rows; the maker's failure ends the wait with the maker's error, and every
// later fetch with it too.
TEST(MadeRows, TheMakersFailureEndsEveryWait) {
    MadeRows rows(kRowBytes, kWidth, 64, PixelRows::Order::kRgb);
    MakeGroups(rows, 1, 64);
    std::string waited;
    std::thread band([&] {
        std::vector<std::uint8_t> scratch;
        try {
            rows.Fetch(32, 16, scratch);
        } catch (const std::runtime_error& e) {
            waited = e.what();
        }
    });
    rows.Fail(std::make_exception_ptr(std::runtime_error("JPEG error #35")));
    band.join();
    EXPECT_EQ(waited, "JPEG error #35");
    std::vector<std::uint8_t> scratch;
    ExpectRows(rows.Fetch(0, 16, scratch), 0, 16);  // made before the failure
    EXPECT_THROW(rows.Fetch(16, 16, scratch), std::runtime_error);
}

}  // namespace
}  // namespace zumbrela
