// The last pictures of a pass begin on tail threads while every worker has one of its first: as
// many as the engine allows, each within the memory pool, and a stop lets every one end and be
// joined. The pictures are held as their encoding begins, through a band runner of the test's,
// so that what is under way at once can be counted.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "imaging/band_runner.h"
#include "imaging/pass_engine.h"
#include "imaging/picture_reencoder.h"
#include "platform/error.h"
#include "support/bmp_fixtures.h"
#include "support/temp_dir.h"
#include "support/pass_outputs.h"

namespace zumbrela::test {
namespace {

using namespace std::chrono_literals;

constexpr int kQuality = 75;

// Large enough for the encoder to ask the runner how wide it is, as its encoding begins.
std::string LargeBmp(TempDir& folder) {
    const std::string source = folder.file("large.bmp");
    WriteBytes(source, MakeBmp24(2112, 1904, [](int x, int y) {
                   return Rgb8{static_cast<std::uint8_t>(x / 9), static_cast<std::uint8_t>(y / 7),
                               static_cast<std::uint8_t>((x ^ y) & 0xff)};
               }));
    return source;
}

// Holds every picture as its encoding begins until opened; one band each, on the asking thread.
class EncodingGate {
public:
    EncodingGate() {
        runner_.width = 2;
        runner_.width_now = [this] {
            std::unique_lock lock(mutex_);
            ++arrived_;
            changed_.notify_all();
            changed_.wait(lock, [this] { return open_; });
            return 1;
        };
        runner_.run = [](int count, const std::function<void(int)>& task) {
            for (int band = 0; band < count; ++band) task(band);
        };
    }
    const BandRunner* runner() const { return &runner_; }
    // Whether `count` pictures are held (or were) within `within`.
    bool Arrived(int count, std::chrono::milliseconds within) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, within, [&] { return arrived_ >= count; });
    }
    void Open() {
        const std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    void Close() {
        const std::lock_guard lock(mutex_);
        open_ = false;
    }

private:
    BandRunner runner_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int arrived_ = 0;
    bool open_ = false;
};

// A lost picture fails the test instead of hanging the suite; no speed is measured.
constexpr auto kBegins = std::chrono::milliseconds(std::chrono::minutes(2));
// How long a picture that must not begin is given to show that it does.
constexpr auto kStaysOut = 300ms;

PassEngine::Settings GatedSettings(const EncodingGate& gate, unsigned workers) {
    PassEngine::Settings settings(ptBMP, kQuality);
    settings.Workers(workers).LookAhead(8);
    settings.band_runner = gate.runner();
    return settings;
}

TEST(PassTail, TheLastPicturesBeginAtOnceOnAsManyTailThreadsAsAllowed) {
    TempDir folder;
    const std::string source = LargeBmp(folder);
    const LargeBytes expected = OneThreadStream(ptBMP, source, kQuality);
    struct Case {
        const char* name;
        unsigned tail_threads;
        bool told_the_end;
        std::size_t rows_in_pass;
        // Rows made to their end before the five others are asked for.
        std::size_t made_first;
        int under_way;  // of the five, those that begin while the first two are held
    };
    const Case cases[] = {
        {"two tail threads", 2, true, 5, 0, 4},
        {"enough for every row", 8, true, 5, 0, 5},
        {"none allowed", 0, true, 5, 0, 2},
        // Without its end told, the engine cannot know that no row comes after these.
        {"end not told", 8, false, 5, 0, 2},
        // Rows beyond the look-ahead are still to come: the workers will have them next.
        {"end beyond the look-ahead", 8, true, 9, 0, 2},
        // The workers are out of step once a picture has ended: the next free one takes them.
        {"after a picture ended", 8, true, 7, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EncodingGate gate;
        PassEngine engine(GatedSettings(gate, 2).TailThreads(c.tail_threads));
        if (c.told_the_end) engine.Ends(c.rows_in_pass);
        if (c.made_first > 0) {
            gate.Open();
            for (std::size_t row = 0; row < c.made_first; ++row)
                EXPECT_TRUE(engine.Wait(row, source).stream == expected) << "row " << row;
            gate.Close();
        }
        const std::size_t rows = c.made_first + 5;
        for (std::size_t row = c.made_first; row < rows; ++row)
            ASSERT_TRUE(engine.Request(row, source));
        const int arrived = static_cast<int>(c.made_first) + c.under_way;
        EXPECT_TRUE(gate.Arrived(arrived, kBegins));
        EXPECT_FALSE(gate.Arrived(arrived + 1, kStaysOut));
        gate.Open();
        for (std::size_t row = c.made_first; row < rows; ++row) {
            const PassOutput output = engine.Wait(row, source);
            ASSERT_FALSE(output.error) << ErrorOf(output);
            EXPECT_TRUE(output.stream == expected) << "row " << row;
        }
    }
}

TEST(PassTail, TailThreadsTakeTheirMemoryFromThePassPool) {
    TempDir folder;
    const std::string source = LargeBmp(folder);
    const LargeBytes expected = OneThreadStream(ptBMP, source, kQuality);
    std::size_t alone = 0;
    {
        PictureReencoder reencoder(ptBMP);
        reencoder.Load(source);
        alone = reencoder.HeldBytes() + reencoder.WorkBytes(kQuality).value();
    }
    EncodingGate gate;
    // Room for three pictures at once, not four: the two workers' and one tail thread's.
    PassEngine engine(GatedSettings(gate, 2).TailThreads(4).MemoryPool(alone * 7 / 2));
    engine.Ends(6);
    for (std::size_t row = 0; row < 6; ++row) ASSERT_TRUE(engine.Request(row, source));
    EXPECT_TRUE(gate.Arrived(3, kBegins));
    EXPECT_FALSE(gate.Arrived(4, kStaysOut));
    gate.Open();
    for (std::size_t row = 0; row < 6; ++row) {
        const PassOutput output = engine.Wait(row, source);
        ASSERT_FALSE(output.error) << ErrorOf(output);
        EXPECT_TRUE(output.stream == expected) << "row " << row;
    }
}

TEST(PassTail, AStopWhileTailThreadsRunLetsThemEndAndBeginsNothingMore) {
    TempDir folder;
    const std::string source = LargeBmp(folder);
    const LargeBytes expected = OneThreadStream(ptBMP, source, kQuality);
    EncodingGate gate;
    {
        PassEngine engine(GatedSettings(gate, 2).TailThreads(2));
        engine.Ends(5);
        for (std::size_t row = 0; row < 5; ++row) ASSERT_TRUE(engine.Request(row, source));
        ASSERT_TRUE(gate.Arrived(4, kBegins));
        // As a signal's thread would.
        std::thread([&engine] { engine.Stop(); }).join();
        const PassOutput dropped = engine.Wait(4, source);
        EXPECT_EQ(ErrorOf(dropped), ReadCancelledError(source).message());
        gate.Open();
        // What was begun before the stop is still handed over, the tail threads' too.
        for (std::size_t row = 0; row < 4; ++row) {
            const PassOutput output = engine.Wait(row, source);
            ASSERT_FALSE(output.error) << ErrorOf(output);
            EXPECT_TRUE(output.stream == expected) << "row " << row;
        }
        EXPECT_FALSE(gate.Arrived(5, kStaysOut)) << "a picture began after the stop";
    }  // joins the workers and the tail threads
}

}  // namespace
}  // namespace zumbrela::test
