#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "imaging/baseline_encoder.h"

namespace zumbrela {

// Helper threads for the bands of large pictures. The thread that asks runs bands too, so a
// pool of N threads gives a runner N + 1 wide. Bands of one request are handed out one at a
// time to whoever is free; requests from several threads at once are served one after the
// other (each still runs its own bands, so none waits for nothing).
class BandPool {
public:
    explicit BandPool(unsigned helpers);
    ~BandPool();
    BandPool(const BandPool&) = delete;
    BandPool& operator=(const BandPool&) = delete;

    // Valid while the pool lives.
    const BandRunner& Runner() const noexcept { return runner_; }

private:
    void Run(int count, const std::function<void(int)>& task);
    void Help();
    // Runs bands of the current request until none is left to start.
    void Drain(std::unique_lock<std::mutex>& lock);

    std::mutex mutex_;
    std::condition_variable work_, done_;
    const std::function<void(int)>* task_ = nullptr;
    int count_ = 0, next_ = 0, running_ = 0;
    bool stopping_ = false;
    std::mutex request_;  // one request at a time
    BandRunner runner_;
    std::vector<std::thread> threads_;
};

}  // namespace zumbrela
