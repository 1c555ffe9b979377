// The memory pool of a pass: pictures that fit the pool one by one but not together are all
// made, with the same bytes as one thread makes them, however many workers wait for their
// turn; a picture that alone needs more than the whole pool fails with "Out of memory" and
// the pass goes on; a pass that ends while jobs wait for memory ends at once.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "imaging/pass_engine.h"
#include "imaging/picture_reencoder.h"
#include "platform/error.h"
#include "support/bmp_fixtures.h"
#include "support/jpeg_fixtures.h"
#include "support/temp_dir.h"
#include "support/pass_outputs.h"

namespace zumbrela::test {
namespace {

constexpr int kQuality = 80;
using Bytes = std::vector<std::uint8_t>;

Bytes Bmp(int width, int height) {
    return MakeBmp24(width, height, [width](int x, int y) {
        return Rgb8{static_cast<std::uint8_t>(x * 255 / width), static_cast<std::uint8_t>(y * 7),
                    static_cast<std::uint8_t>((x ^ y) & 0xff)};
    });
}

Bytes ProgressiveJpeg(int width, int height) {
    const SampleImage image = MakeSampleImage(width, height, 3, [](int x, int y, std::uint8_t* p) {
        p[0] = static_cast<std::uint8_t>(x * 3 + y);
        p[1] = static_cast<std::uint8_t>(y * 5);
        p[2] = static_cast<std::uint8_t>((x * y) >> 4);
    });
    return MakeJpeg(image, JpegOptions().Quality(90).Progressive());
}

// What the picture takes made alone: its file and what its header says the rest needs.
std::size_t Alone(PictureType type, const std::string& source) {
    PictureReencoder reencoder(type);
    reencoder.Load(source);
    return reencoder.HeldBytes() + reencoder.WorkBytes(kQuality).value();
}

std::string MessageOf(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const Error& e) {
        return e.message();
    }
}

struct Outcome {
    std::map<std::size_t, LargeBytes> published;
    std::map<std::size_t, std::string> failed;
};

// `ahead`, where given, is what the rows look like when they are made ahead; `sources` is
// what they are at their turn.
Outcome RunRows(PassEngine& engine, const std::vector<std::string>& sources, std::size_t stop_at,
                const std::vector<std::string>& ahead = {}) {
    Outcome outcome;
    PassSteps steps;
    steps.turn = [&](std::size_t row) -> std::optional<PassRow> {
        if (row >= stop_at) return std::nullopt;
        return PassRow{sources[row], ""};
    };
    steps.peek = [&](std::size_t row) -> std::optional<PassRow> {
        return PassRow{ahead.empty() ? sources[row] : ahead[row], ""};
    };
    steps.skip = [](std::size_t, const PassRow&) { return false; };
    steps.publish = [&](std::size_t row, const PassRow&, std::span<const std::uint8_t> stream) {
        outcome.published[row] = LargeBytes(stream.begin(), stream.end());
    };
    steps.failed = [&](std::size_t row, const PassRow&, std::exception_ptr error) {
        outcome.failed[row] = MessageOf(error);
    };
    RunPass(engine, sources.size(), steps);
    return outcome;
}

struct PoolCase {
    const char* name;
    PictureType type;
    const char* extension;
    std::function<Bytes(int width, int height)> make;
};

TEST(PassEnginePool, PicturesThatFitOnlyOneByOneAreAllMadeAndOnlyOneLargerThanThePoolFails) {
    const PoolCase cases[] = {
        {"bmp", ptBMP, ".bmp", Bmp},
        // A progressive source is encoded progressively: the encoder holds every coefficient.
        {"progressive_jpeg", ptJPG, ".jpg", ProgressiveJpeg},
    };
    for (const PoolCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        constexpr std::size_t kLarge = 4;
        // A file whose header says nothing gets its reader's own error, whatever the pool.
        constexpr std::size_t kBroken = 6;
        const Bytes broken = {'B', 'M', 0, 0, 'G', 'I', 'F', 0xFF, 0xD8, 0xFF};
        std::string broken_error;
        {
            const std::string alone = folder.file("alone" + std::string(c.extension));
            WriteBytes(alone, broken);
            try {
                OneThreadStream(c.type, alone, kQuality);
            } catch (const Error& e) {
                broken_error = e.message();
            }
            ASSERT_FALSE(broken_error.empty());
        }
        std::vector<std::string> sources;
        for (int i = 0; i < 9; ++i) {
            sources.push_back(folder.file("p" + std::to_string(i) + c.extension));
            const auto row = static_cast<std::size_t>(i);
            WriteBytes(sources.back(), row == kLarge    ? c.make(1600, 1200)
                                       : row == kBroken ? broken
                                                        : c.make(401 + 13 * i, 299 - 7 * i));
        }
        std::size_t most = 0;
        std::size_t least = static_cast<std::size_t>(-1);
        for (std::size_t row = 0; row < sources.size(); ++row) {
            if (row == kLarge || row == kBroken) continue;
            most = std::max(most, Alone(c.type, sources[row]));
            least = std::min(least, Alone(c.type, sources[row]));
        }
        const std::size_t pool = most + most / 2;
        ASSERT_GT(2 * least, pool) << "two of the pictures would fit the pool together";
        ASSERT_GT(Alone(c.type, sources[kLarge]), pool);

        struct Mode {
            const char* name;
            PassEngine::Settings settings;
        };
        const Mode modes[] = {
            {"four workers", PassEngine::Settings(c.type, kQuality).Workers(4).LookAhead(8)},
            // The look-ahead reaches every row: the rows no worker is free for begin at once.
            {"two workers and tail threads",
             PassEngine::Settings(c.type, kQuality).Workers(2).LookAhead(9).TailThreads(6)},
            {"calling thread", PassEngine::Settings(c.type, kQuality).OnCallingThread()},
        };
        for (Mode mode : modes) {
            SCOPED_TRACE(mode.name);
            PassEngine engine(mode.settings.MemoryPool(pool));
            EXPECT_EQ(engine.memory_pool(), pool);
            const Outcome outcome = RunRows(engine, sources, sources.size());
            EXPECT_EQ(outcome.failed, (std::map<std::size_t, std::string>{
                                          {kLarge, "Out of memory"}, {kBroken, broken_error}}));
            for (std::size_t row = 0; row < sources.size(); ++row) {
                if (row == kLarge || row == kBroken) continue;
                const auto found = outcome.published.find(row);
                ASSERT_NE(found, outcome.published.end()) << "row " << row;
                EXPECT_EQ(found->second, OneThreadStream(c.type, sources[row], kQuality))
                    << "row " << row;
            }
        }
    }
}

TEST(PassEnginePool, APassThatEndsWhileJobsWaitForMemoryEndsAtOnce) {
    TempDir folder;
    std::vector<std::string> sources;
    for (int i = 0; i < 12; ++i) {
        sources.push_back(folder.file("p" + std::to_string(i) + ".bmp"));
        WriteBytes(sources.back(), Bmp(500 + i, 400));
    }
    const std::size_t pool = Alone(ptBMP, sources.back()) * 3 / 2;
    for (std::size_t stop_at : {0u, 1u, 5u}) {
        SCOPED_TRACE(stop_at);
        PassEngine engine(
            PassEngine::Settings(ptBMP, kQuality).Workers(6).LookAhead(12).MemoryPool(pool));
        const Outcome outcome = RunRows(engine, sources, stop_at);
        EXPECT_EQ(outcome.published.size(), stop_at);
        EXPECT_TRUE(outcome.failed.empty());
        // The engine's end waits for the jobs still running; those waiting for memory give up.
    }
}

// Row 0 is made ahead from one file, and at its turn is another: its job is asked for again
// while the workers of later rows wait for memory, and they make way for it.
TEST(PassEnginePool, ARowAskedForAgainWhileLaterRowsWaitIsMade) {
    TempDir folder;
    std::vector<std::string> sources;
    for (int i = 0; i < 8; ++i) {
        sources.push_back(folder.file("p" + std::to_string(i) + ".bmp"));
        WriteBytes(sources.back(), Bmp(600 - 3 * i, 450));
    }
    const std::string before = folder.file("before.bmp");
    WriteBytes(before, Bmp(590, 440));
    std::vector<std::string> ahead = sources;
    ahead[0] = before;
    const std::size_t pool = Alone(ptBMP, sources[0]) * 3 / 2;
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE(run);
        PassEngine engine(
            PassEngine::Settings(ptBMP, kQuality).Workers(4).LookAhead(8).MemoryPool(pool));
        const Outcome outcome = RunRows(engine, sources, sources.size(), ahead);
        EXPECT_TRUE(outcome.failed.empty());
        ASSERT_EQ(outcome.published.size(), sources.size());
        EXPECT_EQ(outcome.published.at(0), OneThreadStream(ptBMP, sources[0], kQuality));
    }
}

}  // namespace
}  // namespace zumbrela::test
