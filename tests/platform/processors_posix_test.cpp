// A pass starts a worker for each processor it may run on: a process narrowed to fewer (by
// taskset, a container's CPU set, a batch system) must not start one for every processor of
// the machine.

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>

#include "imaging/pass_engine.h"
#include "platform/processors.h"

namespace zumbrela {
namespace {

// Runs `check` on a thread of its own narrowed to `allowed`, so this process keeps its mask.
template <class Check>
void OnThreadNarrowedTo(const cpu_set_t& allowed, Check check) {
    std::thread thread([&] {
        ASSERT_EQ(::sched_setaffinity(0, sizeof allowed, &allowed), 0);
        check();
    });
    thread.join();
}

TEST(UsableProcessors, CountsTheProcessorsOfTheAffinityMask) {
    cpu_set_t all;
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(UsableProcessors(), static_cast<unsigned>(CPU_COUNT(&all)));
    EXPECT_EQ(PassEngine::HardwareWorkers(), UsableProcessors());

    int first = 0;
    while (!CPU_ISSET(first, &all)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    OnThreadNarrowedTo(one, [] {
        EXPECT_EQ(UsableProcessors(), 1u);
        EXPECT_EQ(PassEngine::HardwareWorkers(), 1u);
    });
}

}  // namespace
}  // namespace zumbrela
