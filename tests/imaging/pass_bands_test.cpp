// A large picture alone in a pass is encoded in bands on the workers that would otherwise sit
// idle, and its stream is the one a single re-encoder on one thread makes.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "imaging/baseline_encoder.h"
#include "imaging/pass_engine.h"
#include "imaging/picture_reencoder.h"
#include "support/bmp_fixtures.h"
#include "support/temp_dir.h"
#include "support/pass_outputs.h"

namespace zumbrela::test {
namespace {

constexpr int kQuality = 75;

Rgb8 Pixel(int x, int y) {
    std::uint32_t v = static_cast<std::uint32_t>(x * 2654435761u) ^ static_cast<std::uint32_t>(y);
    v ^= v >> 15;
    return {static_cast<std::uint8_t>(x / 9), static_cast<std::uint8_t>((y / 7) ^ (v & 0x1F)),
            static_cast<std::uint8_t>(v >> 24)};
}

PassOutput LonePass(PassEngine::Settings settings, const std::string& source) {
    PassEngine engine(settings);
    EXPECT_TRUE(engine.Request(0, source));
    return engine.Wait(0, source);
}

TEST(PassBands, ALonePictureLargeEnoughIsCutAndGivesTheSameStream) {
    TempDir folder;
    // Just over the size from which a picture is shared.
    const std::string source = folder.file("large.bmp");
    WriteBytes(source, MakeBmp24(2112, 1904, Pixel));
    const LargeBytes expected = OneThreadStream(ptBMP, source, kQuality);

    // The engine's own helpers.
    const PassOutput own = LonePass(PassEngine::Settings(ptBMP, kQuality).Workers(4), source);
    ASSERT_FALSE(own.error);
    EXPECT_TRUE(own.stream == expected);

    // A runner of the caller's, which says how many bands it was given.
    std::atomic<int> asked{0};
    const BandRunner runner{
        .width = 6, .width_now = {}, .run = [&](int count, const std::function<void(int)>& task) {
            asked = count;
            for (int band = count - 1; band >= 0; --band) task(band);
        }};
    PassEngine::Settings settings(ptBMP, kQuality);
    settings.Workers(2);
    settings.band_runner = &runner;
    const PassOutput given = LonePass(settings, source);
    ASSERT_FALSE(given.error);
    // Three bands a thread would be 18; its 119 rows of MCUs give 14 of at least eight.
    EXPECT_EQ(asked.load(), 14);
    EXPECT_TRUE(given.stream == expected);
}

}  // namespace
}  // namespace zumbrela::test
