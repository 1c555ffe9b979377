// The helpers of a pass's bands: requests made at the same time share them, and never do more
// of them run bands than the pass has idle workers, however that count changes meanwhile.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "imaging/band_pool.h"

namespace zumbrela {
namespace {

using namespace std::chrono_literals;

// Runs `count` bands of about two milliseconds each through `runner` on the calling thread,
// and tells on which threads they ran and how many ran at most at once on other threads.
struct Bands {
    std::mutex mutex;
    std::set<std::thread::id> threads;
    std::vector<int> calls;
    int others_now = 0, others_most = 0;

    void Run(const BandRunner& runner, int count, const std::function<void(int)>& first = {}) {
        calls.assign(static_cast<std::size_t>(count), 0);
        const std::thread::id asking = std::this_thread::get_id();
        runner.run(count, [&](int band) {
            if (band == 0 && first) first(band);
            const bool other = std::this_thread::get_id() != asking;
            {
                const std::lock_guard lock(mutex);
                threads.insert(std::this_thread::get_id());
                ++calls[static_cast<std::size_t>(band)];
                if (other) others_most = std::max(others_most, ++others_now);
            }
            std::this_thread::sleep_for(2ms);
            const std::lock_guard lock(mutex);
            if (other) --others_now;
        });
    }
    bool EachOnce() const {
        return std::all_of(calls.begin(), calls.end(), [](int n) { return n == 1; });
    }
};

TEST(BandPool, SharesItsHelpersWithARequestMadeWhileAnotherIsServed) {
    const BandPool pool(3);
    std::mutex mutex;
    std::condition_variable changed;
    bool first_begun = false, second_done = false;
    // The first request's one band lasts until the second request is over.
    std::thread first([&] {
        pool.Runner().run(1, [&](int) {
            std::unique_lock lock(mutex);
            first_begun = true;
            changed.notify_all();
            changed.wait(lock, [&] { return second_done; });
        });
    });
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return first_begun; });
    }
    Bands second;
    second.Run(pool.Runner(), 24);
    {
        const std::lock_guard lock(mutex);
        second_done = true;
    }
    changed.notify_all();
    first.join();
    EXPECT_TRUE(second.EachOnce());
    EXPECT_GT(second.threads.size(), 1u) << "the second request ran on its own thread alone";
    EXPECT_LE(second.others_most, 3);
}

TEST(BandPool, LendsNoMoreHelpersThanTheCallerHasIdleWorkers) {
    for (const int idle : {0, 1, 2}) {
        SCOPED_TRACE("idle " + std::to_string(idle));
        const BandPool pool(4, [idle] { return idle; });
        EXPECT_EQ(pool.Runner().Width(), 1 + idle);
        Bands bands;
        bands.Run(pool.Runner(), 16);
        EXPECT_TRUE(bands.EachOnce());
        EXPECT_LE(bands.others_most, idle);
        if (idle == 0) {
            EXPECT_EQ(bands.threads.size(), 1u);
        }
    }
}

TEST(BandPool, AWorkerThatGoesIdleDuringARequestHelpsWithItsRemainingBands) {
    std::atomic<int> idle{0};
    std::atomic<bool> ending{false};
    const BandPool pool(
        4, [&] { return idle.load(); }, [&] { return ending.load(); });
    // Nothing idle: one band wide, whether more pictures are to come or not.
    EXPECT_EQ(pool.Runner().Width(), 1);
    ending = true;
    EXPECT_EQ(pool.Runner().Width(), 1);
    // One idle worker and nothing more to begin: as wide as the pool, for the workers about
    // to end; with more to begin, as wide as what is idle.
    idle = 1;
    EXPECT_EQ(pool.Runner().Width(), 5);
    ending = false;
    EXPECT_EQ(pool.Runner().Width(), 2);
    idle = 0;
    Bands bands;
    bands.Run(pool.Runner(), 40, [&](int) { idle = 2; });
    EXPECT_TRUE(bands.EachOnce());
    EXPECT_GT(bands.threads.size(), 1u) << "no helper joined once workers went idle";
    EXPECT_LE(bands.others_most, 2);
}

}  // namespace
}  // namespace zumbrela
