#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "imaging/baseline_encoder.h"

namespace zumbrela {

// Helper threads for the bands of large pictures. The thread that asks runs bands too, so a
// pool of N threads gives a runner N + 1 wide, or 1 + min(N, idle()) when `idle` is given:
// how many of the caller's own workers have nothing to do (the helpers stand in for them, so
// that no more threads run than the caller has workers). When `ending` is given too and says
// that no more pictures will begin, while a worker is idle already, a picture is cut N + 1
// wide: the workers that end their pictures later lend themselves to its bands not yet begun,
// since at no moment do more helpers run bands than idle() says. (With none idle, every
// worker has a picture that may well end with this one, and the bands would cost a copy of
// the stream for nothing.) Requests made at the same time are
// all served at once: each asking thread runs its own bands, and every helper free to run one
// takes the next band of the oldest request that has one left, one band at a time. So the
// last pictures of a pass share the workers that went idle between them, whichever asked first.
class BandPool {
public:
    explicit BandPool(unsigned helpers, std::function<int()> idle = {},
                      std::function<bool()> ending = {});
    ~BandPool();
    BandPool(const BandPool&) = delete;
    BandPool& operator=(const BandPool&) = delete;

    // Valid while the pool lives.
    const BandRunner& Runner() const noexcept { return runner_; }

private:
    struct Request {
        const std::function<void(int)>* task;
        int count;
        int next = 0, running = 0;
    };

    void Run(int count, const std::function<void(int)>& task);
    void Help();
    // Runs the next band of `request`, with the lock released meanwhile.
    void RunBand(Request& request, bool helper, std::unique_lock<std::mutex>& lock);
    // Whether a helper may start a band now: one is left, and fewer helpers run bands than
    // the caller has idle workers.
    bool MayHelpLocked() const;

    const int helpers_;
    const std::function<int()> idle_;
    const std::function<bool()> ending_;
    std::mutex mutex_;
    std::condition_variable work_, done_;
    // Requests with bands not yet begun, oldest first.
    std::deque<Request*> open_;
    int lent_ = 0;  // helpers running a band
    bool stopping_ = false;
    BandRunner runner_;
    std::vector<std::thread> threads_;
};

}  // namespace zumbrela
