#include "imaging/band_pool.h"

#include <algorithm>

namespace zumbrela {

BandPool::BandPool(unsigned helpers, std::function<int()> idle, std::function<bool()> ending)
    : helpers_(static_cast<int>(helpers)), idle_(std::move(idle)), ending_(std::move(ending)) {
    runner_.width = helpers_ + 1;
    if (idle_) {
        runner_.width_now = [this] {
            const int now = std::clamp(idle_(), 0, helpers_);
            if (now > 0 && ending_ && ending_()) return helpers_ + 1;
            return 1 + now;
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

bool BandPool::MayHelpLocked() const {
    if (open_.empty()) return false;
    // The caller's idle count is looked at live: a worker that went idle since a request was
    // made lends itself to it, and one that took a picture since takes its helper back.
    return lent_ < (idle_ ? std::clamp(idle_(), 0, helpers_) : helpers_);
}

void BandPool::RunBand(Request& request, bool helper, std::unique_lock<std::mutex>& lock) {
    const int band = request.next++;
    if (request.next == request.count) open_.erase(std::find(open_.begin(), open_.end(), &request));
    ++request.running;
    if (helper) ++lent_;
    // Another helper may be free to start the band after this one.
    if (MayHelpLocked()) work_.notify_one();
    lock.unlock();
    (*request.task)(band);  // never throws (see BandRunner)
    lock.lock();
    --request.running;
    if (helper) --lent_;
    if (request.running == 0 && request.next == request.count) done_.notify_all();
    // A helper held back while every idle worker was lent may start one now.
    if (MayHelpLocked()) work_.notify_one();
}

void BandPool::Help() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        work_.wait(lock, [this] { return stopping_ || MayHelpLocked(); });
        if (stopping_) return;
        RunBand(*open_.front(), true, lock);
    }
}

void BandPool::Run(int count, const std::function<void(int)>& task) {
    if (count <= 0) return;
    Request request{&task, count};
    std::unique_lock<std::mutex> lock(mutex_);
    open_.push_back(&request);
    while (request.next < request.count) RunBand(request, false, lock);
    done_.wait(lock, [&request] { return request.running == 0; });
}

}  // namespace zumbrela
