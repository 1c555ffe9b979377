// The pass engine: results handed back by row and by source path, equal to what one
// re-encoder on one thread makes, errors kept with their row, the look-ahead bounded; and the
// one walk of a pass (RunPass) with its caller's steps.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <optional>
#include <span>
#include <exception>
#include <mutex>
#include <string>
#include <vector>
#include <filesystem>
#include <functional>
#include <thread>

#include "imaging/pass_engine.h"
#include "imaging/picture_reencoder.h"
#include "platform/error.h"
#include "platform/file_io.h"
#include "support/temp_dir.h"
#include "support/varied_pictures.h"
#include "support/pass_outputs.h"

namespace zumbrela::test {
namespace {

constexpr int kQuality = 70;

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
    // A lost call fails the test instead of hanging the suite; the bound is no speed limit.
    void WaitFor(int count) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, std::chrono::minutes(2), [&] { return count_ >= count; }))
            ADD_FAILURE() << "the engine never reported " << count << " ready calls";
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
            EXPECT_EQ(output.stream, OneThreadStream(type, sources[row], kQuality))
                << "row " << row;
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
    EXPECT_EQ(engine.Wait(1, after).stream, OneThreadStream(ptBMP, after, kQuality));
    EXPECT_EQ(engine.Wait(0, first).stream, OneThreadStream(ptBMP, first, kQuality));
    // And asking again for the old source does not give back the new one.
    EXPECT_EQ(engine.Wait(1, before).stream, OneThreadStream(ptBMP, before, kQuality));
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
    EXPECT_EQ(engine.Wait(0, source).stream, OneThreadStream(ptBMP, source, kQuality));
}

TEST(PassEngine, ErrorStaysWithItsRow) {
    TempDir folder;
    const std::string broken = folder.file("broken.bmp");
    const std::string good = folder.file("good.bmp");
    WriteBytes(broken, {'B', 'M', 0, 0});
    WriteBytes(good, VariedPictures(ptBMP, 1)[0]);
    std::string expected;
    try {
        OneThreadStream(ptBMP, broken, kQuality);
    } catch (const Error& error) {
        expected = error.message();
    }
    ASSERT_FALSE(expected.empty());

    PassEngine engine(PassEngine::Settings(ptBMP, kQuality).Workers(2));
    engine.Request(0, broken);
    engine.Request(1, good);
    const PassOutput later = engine.Wait(1, good);
    EXPECT_FALSE(later.error) << ErrorOf(later);
    EXPECT_EQ(later.stream, OneThreadStream(ptBMP, good, kQuality));
    const PassOutput failed = engine.Wait(0, broken);
    EXPECT_TRUE(failed.stream.empty());
    EXPECT_EQ(ErrorOf(failed), expected);
}

// A stream's storage given back is where a later picture's stream is written, on the calling
// thread and on a worker alike; a picture that fails leaves it for the next one.
TEST(PassEngine, StreamStorageGoesRound) {
    struct Case {
        const char* name;
        PassEngine::Settings settings;
    };
    const Case cases[] = {
        {"calling thread", PassEngine::Settings(ptBMP, kQuality).OnCallingThread()},
        {"one worker", PassEngine::Settings(ptBMP, kQuality).Workers(1)},
    };
    TempDir folder;
    const auto pictures = VariedPictures(ptBMP, 2);
    const std::string first = folder.file("first.bmp");
    const std::string broken = folder.file("broken.bmp");
    const std::string second = folder.file("second.bmp");
    WriteBytes(first, pictures[0]);
    WriteBytes(broken, {'B', 'M', 0, 0});
    WriteBytes(second, pictures[1]);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PassEngine engine(c.settings);
        const PassOutput output = engine.Wait(0, first);
        ASSERT_FALSE(output.error) << ErrorOf(output);
        EXPECT_EQ(output.stream, OneThreadStream(ptBMP, first, kQuality));

        // Storage no stream of these pictures would be given on its own: it is known by its
        // capacity, wherever it lies.
        LargeBytes given;
        given.reserve((7u << 20) + 123);
        engine.Recycle(std::move(given));
        engine.Forget(1);
        EXPECT_TRUE(engine.Wait(1, broken).error);
        engine.Forget(2);
        const PassOutput next = engine.Wait(2, second);
        ASSERT_FALSE(next.error) << ErrorOf(next);
        EXPECT_EQ(next.stream, OneThreadStream(ptBMP, second, kQuality));
        EXPECT_EQ(next.stream.capacity(), (7u << 20) + 123);
    }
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

// Holds every ready call until opened, so a test can hold the workers between two jobs.
class Gate {
public:
    std::function<void()> callback() {
        return [this] {
            std::unique_lock lock(mutex_);
            ++waiting_;
            changed_.notify_all();
            changed_.wait(lock, [&] { return open_; });
            ++passed_;
        };
    }
    void WaitForWaiting(int count) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, std::chrono::minutes(2), [&] { return waiting_ >= count; }))
            ADD_FAILURE() << "no worker reached the gate";
    }
    void Open() {
        const std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    int passed() {
        const std::lock_guard lock(mutex_);
        return passed_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int waiting_ = 0;
    int passed_ = 0;
    bool open_ = false;
};

TEST(PassEngine, ForgottenJobsAreNeverStarted) {
    TempDir folder;
    std::vector<std::string> sources;
    int n = 0;
    for (const auto& bytes : VariedPictures(ptBMP, 7)) {
        sources.push_back(folder.file("p" + std::to_string(n++) + ".bmp"));
        WriteBytes(sources.back(), bytes);
    }
    Gate gate;
    {
        // One worker takes the rows in order: held after row 0, it would take row 1 next if
        // the forgotten rows were still queued, and rows 1 to 5 all before row 6.
        PassEngine engine(
            PassEngine::Settings(ptBMP, kQuality).Workers(1).LookAhead(6).Ready(gate.callback()));
        for (std::size_t row = 0; row < 6; ++row) ASSERT_TRUE(engine.Request(row, sources[row]));
        gate.WaitForWaiting(1);
        engine.Forget(6);
        ASSERT_TRUE(engine.Request(6, sources[6]));
        gate.Open();
        EXPECT_EQ(engine.Wait(6, sources[6]).stream, OneThreadStream(ptBMP, sources[6], kQuality));
    }  // joins the worker: every ready call has been made
    EXPECT_EQ(gate.passed(), 2) << "rows made: 0 and 6 only";
    EXPECT_FALSE(PassEngine(PassEngine::Settings(ptBMP, kQuality).Workers(2)).Busy());
}

TEST(PassEngine, AStopDropsWhatIsNotBegunAndBeginsNothingMore) {
    TempDir folder;
    std::vector<std::string> sources;
    int n = 0;
    for (const auto& bytes : VariedPictures(ptBMP, 4)) {
        sources.push_back(folder.file("p" + std::to_string(n++) + ".bmp"));
        WriteBytes(sources.back(), bytes);
    }
    Gate gate;
    {
        PassEngine engine(
            PassEngine::Settings(ptBMP, kQuality).Workers(1).LookAhead(4).Ready(gate.callback()));
        for (std::size_t row = 0; row < 3; ++row) ASSERT_TRUE(engine.Request(row, sources[row]));
        // Row 0 is made; the one worker is held before it takes row 1.
        gate.WaitForWaiting(1);
        // As a signal's thread would.
        std::thread([&engine] { engine.Stop(); }).join();
        EXPECT_FALSE(engine.Request(3, sources[3]));
        // A row whose picture was not begun ends its turn at once, however long the worker
        // is held, and is not made again for being waited for.
        const PassOutput dropped = engine.Wait(1, sources[1]);
        EXPECT_EQ(ErrorOf(dropped), ReadCancelledError(sources[1]).message());
        EXPECT_TRUE(dropped.stream.empty());
        EXPECT_TRUE(engine.Take(2, sources[2]).has_value());
        gate.Open();
        // What was made before the stop is still handed over.
        EXPECT_EQ(engine.Wait(0, sources[0]).stream, OneThreadStream(ptBMP, sources[0], kQuality));
    }  // joins the worker: every ready call has been made
    EXPECT_EQ(gate.passed(), 1) << "only row 0 was made";
}

// --- RunPass

// A folder of pictures and what a pass over them did.
struct PassFixture {
    // `count` pictures; the one at `broken_row` (if any) is a BMP header and nothing else.
    explicit PassFixture(std::size_t count, std::size_t broken_row = static_cast<std::size_t>(-1)) {
        std::filesystem::create_directory(folder.file("out"));
        const auto pictures = VariedPictures(ptBMP, static_cast<int>(count));
        for (std::size_t i = 0; i < count; ++i) {
            sources.push_back(folder.file("p" + std::to_string(i) + ".bmp"));
            WriteBytes(sources.back(),
                       i == broken_row ? std::vector<std::uint8_t>{'B', 'M', 0, 0} : pictures[i]);
        }
    }

    TempDir folder;
    std::vector<std::string> sources;
    std::vector<std::string> log;
    std::vector<LargeBytes> published;

    PassRow RowOf(std::size_t row) const {
        return {sources[row], folder.file("out/" + std::to_string(row) + ".jpg")};
    }
    // Steps that publish into memory, skip rows whose target exists, and log every outcome.
    PassSteps Steps() {
        PassSteps steps;
        steps.turn = [this](std::size_t row) -> std::optional<PassRow> { return RowOf(row); };
        steps.peek = steps.turn;
        steps.skip = [](std::size_t, const PassRow& row) {
            return std::filesystem::exists(row.target);
        };
        steps.skipped = [this](std::size_t row, const PassRow&) {
            log.push_back("skipped " + std::to_string(row));
        };
        steps.publish = [this](std::size_t row, const PassRow&,
                               std::span<const std::uint8_t> stream) {
            log.push_back("published " + std::to_string(row));
            published.emplace_back(stream.begin(), stream.end());
        };
        return steps;
    }
};

// The ways a pass may be run: on the caller's thread alone, one worker, several workers, and
// several workers with a caller that waits in its own loop (as the window does).
struct EngineMode {
    const char* name;
    unsigned workers;
    bool caller_waits;
};
constexpr EngineMode kModes[] = {
    {"calling_thread", PassEngine::Settings::kCallingThread, false},
    {"one_worker", 1, false},
    {"four_workers", 4, false},
    {"four_workers_caller_waits", 4, true},
};

PassEngine EngineFor(const EngineMode& mode) {
    return PassEngine(PassEngine::Settings(ptBMP, kQuality).Workers(mode.workers));
}

void AddWait(const EngineMode& mode, PassSteps& steps) {
    if (mode.caller_waits)
        steps.wait = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
}

// A caller that waits in its own loop gets RunPass back only once the workers are idle, so that
// the engine's destructor never blocks it; a blocking caller leaves that to the destructor.
void ExpectWorkersFinished(const EngineMode& mode, const PassEngine& engine) {
    if (mode.caller_waits) {
        EXPECT_FALSE(engine.Busy());
    }
}

// What the broken picture of a fixture fails with, made on one thread.
std::string BrokenMessage() {
    TempDir folder;
    const std::string broken = folder.file("broken.bmp");
    WriteBytes(broken, {'B', 'M', 0, 0});
    try {
        OneThreadStream(ptBMP, broken, kQuality);
    } catch (const Error& error) {
        return error.message();
    }
    return "no error";
}

TEST(RunPass, PublishesInRowOrderAndSkipsTakenTargets) {
    for (const EngineMode& mode : kModes) {
        SCOPED_TRACE(mode.name);
        PassFixture fixture(6);
        WriteBytes(fixture.RowOf(1).target, {1});
        WriteBytes(fixture.RowOf(4).target, {1});
        PassSteps steps = fixture.Steps();
        AddWait(mode, steps);
        PassEngine engine = EngineFor(mode);
        RunPass(engine, fixture.sources.size(), steps);
        EXPECT_EQ(fixture.log,
                  (std::vector<std::string>{"published 0", "skipped 1", "published 2",
                                            "published 3", "skipped 4", "published 5"}));
        ASSERT_EQ(fixture.published.size(), 4u);
        EXPECT_EQ(fixture.published[2], OneThreadStream(ptBMP, fixture.sources[3], kQuality));
        ExpectWorkersFinished(mode, engine);
    }
}

TEST(RunPass, FirstFailingRowEndsThePassWithItsOwnError) {
    for (const EngineMode& mode : kModes) {
        SCOPED_TRACE(mode.name);
        // Row 2 fails at once, so with workers its error may well be ready before rows 0 and 1
        // are made: they are still published first, in order, and the error comes after.
        PassFixture fixture(5, 2);
        PassSteps steps = fixture.Steps();
        AddWait(mode, steps);
        PassEngine engine = EngineFor(mode);
        std::string message;
        try {
            RunPass(engine, fixture.sources.size(), steps);
            ADD_FAILURE() << "the broken row did not end the pass";
        } catch (const Error& error) {
            message = error.message();
        }
        EXPECT_EQ(message, BrokenMessage());
        EXPECT_EQ(fixture.log, (std::vector<std::string>{"published 0", "published 1"}));
        ExpectWorkersFinished(mode, engine);
    }
}

TEST(RunPass, FailedStepLetsThePassGoOn) {
    for (const EngineMode& mode : kModes) {
        SCOPED_TRACE(mode.name);
        PassFixture fixture(4, 1);
        PassSteps steps = fixture.Steps();
        AddWait(mode, steps);
        std::string message;
        steps.failed = [&](std::size_t row, const PassRow& at, std::exception_ptr error) {
            EXPECT_EQ(at.source, fixture.sources[row]);
            fixture.log.push_back("failed " + std::to_string(row));
            message = ErrorOf(PassOutput{{}, error});
        };
        PassEngine engine = EngineFor(mode);
        RunPass(engine, fixture.sources.size(), steps);
        EXPECT_EQ(fixture.log, (std::vector<std::string>{"published 0", "failed 1", "published 2",
                                                         "published 3"}));
        EXPECT_EQ(message, BrokenMessage());
    }
}

// Thrown by a step; RunPass must hand it on as this very type.
struct StepFailure {
    int code;
};

TEST(RunPass, StepErrorsLeaveAsThemselvesAndStopsEndThePass) {
    for (const EngineMode& mode : kModes) {
        SCOPED_TRACE(mode.name);
        PassFixture fixture(5);
        PassSteps steps = fixture.Steps();
        AddWait(mode, steps);
        const auto publish = steps.publish;
        steps.publish = [&](std::size_t row, const PassRow& at, std::span<const std::uint8_t> s) {
            if (row == 1) throw StepFailure{7};
            publish(row, at, s);
        };
        PassEngine engine = EngineFor(mode);
        try {
            RunPass(engine, fixture.sources.size(), steps);
            ADD_FAILURE() << "the step's error was swallowed";
        } catch (const StepFailure& failure) {
            EXPECT_EQ(failure.code, 7);
        }
        EXPECT_EQ(fixture.log, (std::vector<std::string>{"published 0"}));
        ExpectWorkersFinished(mode, engine);

        // A turn that answers nullopt (a stop asked for) ends the pass before that row.
        PassFixture stopped(5);
        PassSteps stopping = stopped.Steps();
        AddWait(mode, stopping);
        stopping.turn = [&](std::size_t row) -> std::optional<PassRow> {
            if (row == 3) return std::nullopt;
            return stopped.RowOf(row);
        };
        PassEngine second = EngineFor(mode);
        RunPass(second, stopped.sources.size(), stopping);
        EXPECT_EQ(stopped.log,
                  (std::vector<std::string>{"published 0", "published 1", "published 2"}));
    }
}

}  // namespace
}  // namespace zumbrela::test
