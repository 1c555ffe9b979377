#include "imaging/pass_engine.h"

#include <new>
#include <utility>

#include "imaging/picture_reencoder.h"
#include "platform/error.h"

namespace zumbrela {

PassEngine::PassEngine(Settings settings) : settings_(std::move(settings)) {
    const unsigned workers = settings_.workers ? settings_.workers : HardwareWorkers();
    look_ahead_ = settings_.look_ahead ? settings_.look_ahead : 2 * std::size_t{workers};
    threads_.reserve(workers);
    try {
        for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { Work(); });
    } catch (...) {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        job_queued_.notify_all();
        for (std::thread& thread : threads_) thread.join();
        throw;
    }
}

PassEngine::~PassEngine() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        jobs_.clear();
    }
    job_queued_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

unsigned PassEngine::HardwareWorkers() noexcept {
    const unsigned found = std::thread::hardware_concurrency();
    return found ? found : 1;
}

void PassEngine::Queue(std::size_t row, const std::string& source) {
    Job& job = jobs_[row];
    job = Job{};
    job.source = source;
    job.id = next_id_++;
    job_queued_.notify_one();
}

PassEngine::SourceStamp PassEngine::StampOf(const std::string& path) {
    namespace fs = std::filesystem;
    SourceStamp stamp;
    std::error_code error;
    stamp.type = fs::status(path, error).type();
    // A pipe changes its time with every write, and is read once anyway: its kind is enough.
    if (stamp.type != fs::file_type::regular) return stamp;
    stamp.size = fs::file_size(path, error);
    stamp.changed = fs::last_write_time(path, error);
    return stamp;
}

bool PassEngine::Request(std::size_t row, const std::string& source) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(source, error)) return false;
    const std::lock_guard lock(mutex_);
    if (row < first_row_ || row - first_row_ >= look_ahead_) return false;
    const auto found = jobs_.find(row);
    if (found == jobs_.end() || found->second.source != source) Queue(row, source);
    return true;
}

std::optional<PassOutput> PassEngine::Take(std::size_t row, const std::string& source) {
    const std::lock_guard lock(mutex_);
    return TakeLocked(row, source);
}

std::optional<PassOutput> PassEngine::TakeLocked(std::size_t row, const std::string& source) {
    const auto found = jobs_.find(row);
    if (found == jobs_.end() || found->second.source != source) {
        // The row the caller stands at is always worked on, whatever the look-ahead.
        if (row >= first_row_) Queue(row, source);
        return std::nullopt;
    }
    if (found->second.state != JobState::kDone) return std::nullopt;
    // A source removed, rewritten or replaced since it was read is read again: the row gets
    // the file as it is at its turn.
    if (StampOf(source) != found->second.stamp) {
        Queue(row, source);
        return std::nullopt;
    }
    PassOutput output = std::move(found->second.output);
    jobs_.erase(found);
    return output;
}

PassOutput PassEngine::Wait(std::size_t row, const std::string& source) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (std::optional<PassOutput> output = TakeLocked(row, source)) return std::move(*output);
        job_done_.wait(lock);
    }
}

void PassEngine::Forget(std::size_t row) {
    const std::lock_guard lock(mutex_);
    jobs_.erase(jobs_.begin(), jobs_.lower_bound(row));
    if (row > first_row_) first_row_ = row;
}

bool PassEngine::Busy() const {
    const std::lock_guard lock(mutex_);
    return running_ > 0;
}

void PassEngine::Work() {
    // Made on first use, so an idle worker of a short pass allocates nothing.
    std::unique_ptr<PictureReencoder> reencoder;
    std::unique_lock lock(mutex_);
    for (;;) {
        // The earliest row first: the caller takes results in row order.
        auto next = jobs_.begin();
        while (next != jobs_.end() && next->second.state != JobState::kQueued) ++next;
        if (stopping_) return;
        if (next == jobs_.end()) {
            job_queued_.wait(lock);
            continue;
        }
        next->second.state = JobState::kRunning;
        const std::size_t row = next->first;
        const std::uint64_t id = next->second.id;
        const std::string source = next->second.source;
        ++running_;
        lock.unlock();

        const SourceStamp stamp = StampOf(source);
        PassOutput output;
        try {
            try {
                if (!reencoder)
                    reencoder =
                        std::make_unique<PictureReencoder>(settings_.type, settings_.limits);
                const auto stream = reencoder->Encode(source, settings_.quality);
                output.stream.assign(stream.begin(), stream.end());
            } catch (const std::bad_alloc&) {
                throw OutOfMemoryError();
            }
        } catch (...) {
            output.stream = {};
            output.error = std::current_exception();
        }

        lock.lock();
        --running_;
        // The job may have been dropped or asked for again from another source meanwhile.
        const auto found = jobs_.find(row);
        if (found != jobs_.end() && found->second.id == id) {
            found->second.state = JobState::kDone;
            found->second.stamp = stamp;
            found->second.output = std::move(output);
        }
        job_done_.notify_all();
        if (settings_.ready) {
            lock.unlock();
            settings_.ready();
            lock.lock();
        }
    }
}

}  // namespace zumbrela
