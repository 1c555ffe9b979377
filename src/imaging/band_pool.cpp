#include "imaging/band_pool.h"

#include <algorithm>

namespace zumbrela {

BandPool::BandPool(unsigned helpers, std::function<int()> idle) {
    runner_.width = static_cast<int>(helpers) + 1;
    if (idle) {
        runner_.width_now = [helpers, idle = std::move(idle)] {
            return 1 + std::clamp(idle(), 0, static_cast<int>(helpers));
        };
    }
    runner_.run = [this](int count, const std::function<void(int)>& task) { Run(count, task); };
    threads_.reserve(helpers);
    for (unsigned i = 0; i < helpers; ++i) threads_.emplace_back([this] { Help(); });
}

BandPool::~BandPool() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    work_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

void BandPool::Drain(std::unique_lock<std::mutex>& lock) {
    while (task_ && next_ < count_) {
        const int band = next_++;
        ++running_;
        const std::function<void(int)>& task = *task_;
        lock.unlock();
        task(band);  // never throws (see BandRunner)
        lock.lock();
        if (--running_ == 0 && next_ == count_) done_.notify_all();
    }
}

void BandPool::Help() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        work_.wait(lock, [this] { return stopping_ || (task_ && next_ < count_); });
        if (stopping_) return;
        Drain(lock);
    }
}

void BandPool::Run(int count, const std::function<void(int)>& task) {
    std::unique_lock<std::mutex> serving(request_, std::try_to_lock);
    if (!serving.owns_lock()) {
        for (int band = 0; band < count; ++band) task(band);
        return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    task_ = &task;
    count_ = count;
    next_ = 0;
    running_ = 0;
    work_.notify_all();
    Drain(lock);
    done_.wait(lock, [this] { return next_ == count_ && running_ == 0; });
    task_ = nullptr;
}

}  // namespace zumbrela
