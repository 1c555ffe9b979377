// The pass engine: results handed back by row and by source path, equal to what one
// re-encoder on one thread makes, errors kept with their row, the look-ahead bounded.

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include "imaging/pass_engine.h"
#include "imaging/picture_reencoder.h"
#include "platform/error.h"
#include "support/temp_dir.h"
#include "support/varied_pictures.h"

namespace zumbrela::test {
namespace {

constexpr int kQuality = 70;

std::vector<std::uint8_t> OneThreadStream(PictureType type, const std::string& source) {
    PictureReencoder reencoder(type);
    const auto stream = reencoder.Encode(source, kQuality);
    return {stream.begin(), stream.end()};
}

std::string ErrorOf(const PassOutput& output) {
    if (!output.error) return "no error";
    try {
        std::rethrow_exception(output.error);
    } catch (const Error& error) {
        return error.message();
    }
}

// Counts the engine's ready calls, so a test can wait until a given number of jobs is done.
class ReadyCount {
public:
    std::function<void()> callback() {
        return [this] {
            const std::lock_guard lock(mutex_);
            ++count_;
            changed_.notify_all();
        };
    }
    int count() {
        const std::lock_guard lock(mutex_);
        return count_;
    }
    void WaitFor(int count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return count_ >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

TEST(PassEngine, ResultsComeBackByRowEqualToOneThreadsOutput) {
    for (PictureType type : {ptPNG, ptJPG, ptGIF, ptBMP}) {
        SCOPED_TRACE(ExtensionOf(type));
        TempDir folder;
        std::vector<std::string> sources;
        int n = 0;
        for (const auto& bytes : VariedPictures(type, 10)) {
            sources.push_back(folder.file("p" + std::to_string(n++) + ExtensionOf(type)));
            WriteBytes(sources.back(), bytes);
        }
        PassEngine engine(PassEngine::Settings(type, kQuality).Workers(4).LookAhead(6));
        for (std::size_t row = 0; row < sources.size(); ++row) {
            engine.Forget(row);
            for (std::size_t ahead = row; ahead < sources.size(); ++ahead)
                if (!engine.Request(ahead, sources[ahead])) break;
            const PassOutput output = engine.Wait(row, sources[row]);
            ASSERT_FALSE(output.error) << ErrorOf(output);
            EXPECT_EQ(output.stream, OneThreadStream(type, sources[row])) << "row " << row;
        }
    }
}

TEST(PassEngine, RowAskedForFromAnotherSourceIsMadeAgain) {
    TempDir folder;
    const auto pictures = VariedPictures(ptBMP, 3);
    const std::string before = folder.file("before.bmp");
    const std::string after = folder.file("after.bmp");
    const std::string first = folder.file("first.bmp");
    WriteBytes(before, pictures[0]);
    WriteBytes(after, pictures[1]);
    WriteBytes(first, pictures[2]);
    ReadyCount ready;
    PassEngine engine(PassEngine::Settings(ptBMP, kQuality).Workers(2).Ready(ready.callback()));
    ASSERT_TRUE(engine.Request(0, first));
    ASSERT_TRUE(engine.Request(1, before));
    ready.WaitFor(2);  // both done: row 1 holds the stream of `before`

    // The list changed under row 1: its finished result must not be handed out for `after`.
    EXPECT_FALSE(engine.Take(1, after));
    EXPECT_EQ(engine.Wait(1, after).stream, OneThreadStream(ptBMP, after));
    EXPECT_EQ(engine.Wait(0, first).stream, OneThreadStream(ptBMP, first));
    // And asking again for the old source does not give back the new one.
    EXPECT_EQ(engine.Wait(1, before).stream, OneThreadStream(ptBMP, before));
}

TEST(PassEngine, SourceChangedSinceItWasReadIsReadAgain) {
    TempDir folder;
    const auto pictures = VariedPictures(ptBMP, 2);
    const std::string source = folder.file("p.bmp");
    WriteBytes(source, pictures[0]);
    ReadyCount ready;
    PassEngine engine(PassEngine::Settings(ptBMP, kQuality).Workers(2).Ready(ready.callback()));
    ASSERT_TRUE(engine.Request(0, source));
    ready.WaitFor(1);

    WriteBytes(source, pictures[1]);  // another size: rewritten after it was read
    EXPECT_EQ(engine.Wait(0, source).stream, OneThreadStream(ptBMP, source));
}

TEST(PassEngine, ErrorStaysWithItsRow) {
    TempDir folder;
    const std::string broken = folder.file("broken.bmp");
    const std::string good = folder.file("good.bmp");
    WriteBytes(broken, {'B', 'M', 0, 0});
    WriteBytes(good, VariedPictures(ptBMP, 1)[0]);
    std::string expected;
    try {
        OneThreadStream(ptBMP, broken);
    } catch (const Error& error) {
        expected = error.message();
    }
    ASSERT_FALSE(expected.empty());

    PassEngine engine(PassEngine::Settings(ptBMP, kQuality).Workers(2));
    engine.Request(0, broken);
    engine.Request(1, good);
    const PassOutput later = engine.Wait(1, good);
    EXPECT_FALSE(later.error) << ErrorOf(later);
    EXPECT_EQ(later.stream, OneThreadStream(ptBMP, good));
    const PassOutput failed = engine.Wait(0, broken);
    EXPECT_TRUE(failed.stream.empty());
    EXPECT_EQ(ErrorOf(failed), expected);
}

TEST(PassEngine, LookAheadIsBoundedFromTheFirstRowNotForgotten) {
    TempDir folder;
    const std::string source = folder.file("p.bmp");
    WriteBytes(source, VariedPictures(ptBMP, 1)[0]);
    PassEngine engine(PassEngine::Settings(ptBMP, kQuality).Workers(2).LookAhead(3));
    EXPECT_EQ(engine.look_ahead(), 3u);
    EXPECT_TRUE(engine.Request(0, source));
    EXPECT_TRUE(engine.Request(2, source));
    EXPECT_FALSE(engine.Request(3, source));
    engine.Forget(2);
    EXPECT_FALSE(engine.Request(1, source)) << "a forgotten row";
    EXPECT_TRUE(engine.Request(4, source));
    EXPECT_FALSE(engine.Request(5, source));
    // The default: twice the workers.
    PassEngine defaulted(PassEngine::Settings(ptBMP, 60).Workers(3));
    EXPECT_EQ(defaulted.workers(), 3u);
    EXPECT_EQ(defaulted.look_ahead(), 6u);
}

TEST(PassEngine, ForgottenJobsLetTheWorkersGoIdle) {
    TempDir folder;
    std::vector<std::string> sources;
    int n = 0;
    for (const auto& bytes : VariedPictures(ptPNG, 6)) {
        sources.push_back(folder.file("p" + std::to_string(n++) + ".png"));
        WriteBytes(sources.back(), bytes);
    }
    ReadyCount ready;
    PassEngine engine(
        PassEngine::Settings(ptPNG, kQuality).Workers(2).LookAhead(6).Ready(ready.callback()));
    for (std::size_t row = 0; row < sources.size(); ++row) engine.Request(row, sources[row]);
    engine.Forget(PassEngine::kEveryRow);
    // Whatever was running ends and says so; nothing queued is started afterwards.
    for (;;) {
        const int seen = ready.count();
        if (!engine.Busy()) break;
        ready.WaitFor(seen + 1);
    }
    EXPECT_FALSE(engine.Take(0, sources[0]));
    EXPECT_FALSE(engine.Busy()) << "a forgotten row is not worked on again";
}

}  // namespace
}  // namespace zumbrela::test
