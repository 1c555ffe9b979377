#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "imaging/baseline_encoder.h"

namespace zumbrela {

// Helper threads for the bands of large pictures. The thread that asks runs bands too, so a
// pool of N threads gives a runner N + 1 wide, or 1 + min(N, idle()) when `idle` is given:
// how many of the caller's own workers have nothing to do (the helpers stand in for them, so
// that no more threads run than the caller has workers). Bands of one request are handed out
// one at a time to whoever is free; a request made while another is served runs its bands on
// the asking thread alone.
class BandPool {
public:
    explicit BandPool(unsigned helpers, std::function<int()> idle = {});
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
    std::mutex request_;  // held while a request is served
    BandRunner runner_;
    std::vector<std::thread> threads_;
};

}  // namespace zumbrela
