#include "imaging/pass_engine.h"

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <utility>

#include "imaging/band_pool.h"
#include "imaging/picture_reencoder.h"
#include "platform/error.h"
#include "platform/processors.h"

namespace zumbrela {

namespace {

// Room for a source path that a worker copies while it holds the engine's lock.
constexpr std::size_t kSourceRoom = 4096;

// What a source file was when a picture began to be read from it.
struct SourceStamp {
    std::filesystem::file_type type = std::filesystem::file_type::none;
    std::uintmax_t size = 0;
    std::filesystem::file_time_type changed{};
    bool operator==(const SourceStamp&) const = default;
};

SourceStamp StampOf(const std::string& path) {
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

// Lends `storage` to the re-encoder as the buffer of its next stream for as long as it
// lives; at its end `storage` holds that buffer again, with the stream written into it.
class LentStorage {
public:
    LentStorage(PictureReencoder& reencoder, LargeBytes& storage) noexcept
        : reencoder_(reencoder), storage_(storage) {
        storage_ = reencoder_.TakeStream(std::move(storage_));
    }
    ~LentStorage() { storage_ = reencoder_.TakeStream(std::move(storage_)); }
    LentStorage(const LentStorage&) = delete;
    LentStorage& operator=(const LentStorage&) = delete;

private:
    PictureReencoder& reencoder_;
    LargeBytes& storage_;
};

// One picture, start to end; every failure comes back as the output's error. The picture is
// encoded into `spare`, which becomes the output's stream, so no byte is copied on the way to
// the writer; when the picture fails `spare` is left with its storage.
PassOutput Make(std::unique_ptr<PictureReencoder>& reencoder, const PassEngine::Settings& settings,
                const std::string& source, LargeBytes& spare, const BandRunner* bands) {
    PassOutput output;
    try {
        try {
            // Made on first use, so an idle worker of a short pass allocates nothing.
            if (!reencoder) {
                reencoder = std::make_unique<PictureReencoder>(settings.type, settings.limits);
                reencoder->SetBandRunner(bands);
            }
            {
                const LentStorage lent(*reencoder, spare);
                reencoder->Encode(source, settings.quality);
            }
            output.stream = std::move(spare);
            spare = LargeBytes();
        } catch (const std::bad_alloc&) {
            throw OutOfMemoryError();
        }
    } catch (...) {
        output.error = std::current_exception();
    }
    return output;
}

}  // namespace

class PassEngine::Impl {
public:
    explicit Impl(Settings settings);
    ~Impl();

    bool Request(std::size_t row, const std::string& source);
    std::optional<PassOutput> Take(std::size_t row, const std::string& source);
    PassOutput Wait(std::size_t row, const std::string& source);
    void Recycle(LargeBytes stream);
    void Forget(std::size_t row);
    bool Busy() const;

    unsigned workers() const noexcept { return static_cast<unsigned>(threads_.size()); }
    std::size_t look_ahead() const noexcept { return look_ahead_; }

private:
    enum class JobState { kQueued, kRunning, kDone };
    struct Job {
        std::string source;
        JobState state = JobState::kQueued;
        std::uint64_t id = 0;
        SourceStamp stamp;
        PassOutput output;
    };

    void Work();
    void Queue(std::size_t row, const std::string& source);
    // Take with the lock held; `now` is the source as it was just before the lock was taken,
    // so no file is looked at while a worker may be waiting for the lock.
    std::optional<PassOutput> TakeLocked(std::size_t row, const std::string& source,
                                         const SourceStamp& now);
    // Take without workers: the picture is made here.
    PassOutput MakeHere(const std::string& source);
    // A stream buffer given back by Recycle, or an empty one.
    LargeBytes SpareLocked();
    // Keeps `spare` for a later stream; gives back what is not kept, for the caller to free
    // once the lock is released: giving a block back to the system can wait behind other
    // threads' page faults, and nobody must wait for the lock meanwhile.
    [[nodiscard]] LargeBytes KeepSpareLocked(LargeBytes spare);

    // First, so that it outlives every buffer of the pass.
    const KeepFreedMemory keep_freed_memory_;
    const Settings settings_;
    const bool on_calling_thread_;
    std::size_t look_ahead_ = 0;
    // The calling thread's re-encoder when there are no workers.
    std::unique_ptr<PictureReencoder> here_;

    // Guards every field below it; the settings above and the threads never change after the
    // constructor. Held only to look at or change the jobs: workers make pictures, and callers
    // look at files, with it released.
    mutable std::mutex mutex_;
    std::condition_variable job_queued_;
    std::condition_variable job_done_;
    std::map<std::size_t, Job> jobs_;
    // Stream buffers whose bytes are written, for the next pictures; at most one for every
    // stream that can be under way at once.
    std::vector<LargeBytes> spare_streams_;
    std::size_t first_row_ = 0;
    std::uint64_t next_id_ = 1;
    unsigned running_ = 0;
    bool stopping_ = false;

    // Helpers that stand in for idle workers in a large picture's bands (a lone picture, the
    // tail of a pass), unless the caller gave a runner of its own.
    std::unique_ptr<BandPool> band_pool_;
    const BandRunner* band_runner_ = nullptr;
    std::vector<std::thread> threads_;
};

PassEngine::Impl::Impl(Settings settings)
    : settings_(std::move(settings)),
      on_calling_thread_(settings_.workers == Settings::kCallingThread) {
    const unsigned workers = on_calling_thread_  ? 0
                             : settings_.workers ? settings_.workers
                                                 : HardwareWorkers();
    look_ahead_ = on_calling_thread_     ? 0
                  : settings_.look_ahead ? settings_.look_ahead
                                         : 2 * std::size_t{workers};
    if (settings_.band_runner) {
        band_runner_ = settings_.band_runner;
    } else if (workers > 1) {
        band_pool_ = std::make_unique<BandPool>(workers - 1, [this, workers] {
            const std::lock_guard lock(mutex_);
            return static_cast<int>(workers) - static_cast<int>(running_);
        });
        band_runner_ = &band_pool_->Runner();
    }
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

PassEngine::Impl::~Impl() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        jobs_.clear();
    }
    job_queued_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

void PassEngine::Impl::Queue(std::size_t row, const std::string& source) {
    Job& job = jobs_[row];
    job = Job{};
    job.source = source;
    job.id = next_id_++;
    job_queued_.notify_one();
}

bool PassEngine::Impl::Request(std::size_t row, const std::string& source) {
    if (on_calling_thread_) return false;
    std::error_code error;
    if (!std::filesystem::is_regular_file(source, error)) return false;
    const std::lock_guard lock(mutex_);
    if (row < first_row_ || row - first_row_ >= look_ahead_) return false;
    const auto found = jobs_.find(row);
    if (found == jobs_.end() || found->second.source != source) Queue(row, source);
    return true;
}

PassOutput PassEngine::Impl::MakeHere(const std::string& source) {
    LargeBytes spare;
    {
        const std::lock_guard lock(mutex_);
        spare = SpareLocked();
    }
    PassOutput output = Make(here_, settings_, source, spare, settings_.band_runner);
    Recycle(std::move(spare));
    return output;
}

LargeBytes PassEngine::Impl::SpareLocked() {
    if (spare_streams_.empty()) return {};
    LargeBytes spare = std::move(spare_streams_.back());
    spare_streams_.pop_back();
    return spare;
}

LargeBytes PassEngine::Impl::KeepSpareLocked(LargeBytes spare) {
    // Every stream under way may come back: one per worker or for the calling thread, and one
    // per row asked for.
    if (spare.capacity() == 0 || spare_streams_.size() >= threads_.size() + look_ahead_ + 1)
        return spare;
    spare.clear();
    spare_streams_.push_back(std::move(spare));
    return {};
}

void PassEngine::Impl::Recycle(LargeBytes stream) {
    std::unique_lock lock(mutex_);
    const LargeBytes unkept = KeepSpareLocked(std::move(stream));
    lock.unlock();
}

std::optional<PassOutput> PassEngine::Impl::Take(std::size_t row, const std::string& source) {
    if (on_calling_thread_) return MakeHere(source);
    const SourceStamp now = StampOf(source);
    const std::lock_guard lock(mutex_);
    return TakeLocked(row, source, now);
}

std::optional<PassOutput> PassEngine::Impl::TakeLocked(std::size_t row, const std::string& source,
                                                       const SourceStamp& now) {
    const auto found = jobs_.find(row);
    if (found == jobs_.end() || found->second.source != source) {
        // The row the caller stands at is always worked on, whatever the look-ahead.
        if (row >= first_row_) Queue(row, source);
        return std::nullopt;
    }
    if (found->second.state != JobState::kDone) return std::nullopt;
    // A source removed, rewritten or replaced since it was read is read again: the row gets
    // the file as it is at its turn.
    if (now != found->second.stamp) {
        Queue(row, source);
        return std::nullopt;
    }
    PassOutput output = std::move(found->second.output);
    jobs_.erase(found);
    return output;
}

PassOutput PassEngine::Impl::Wait(std::size_t row, const std::string& source) {
    if (on_calling_thread_) return MakeHere(source);
    for (;;) {
        // Looked at before the lock, and again after every wake: the file may change meanwhile.
        const SourceStamp now = StampOf(source);
        std::unique_lock lock(mutex_);
        if (std::optional<PassOutput> output = TakeLocked(row, source, now))
            return std::move(*output);
        // Woken by any finished job; the loop looks again whether it was this row's.
        job_done_.wait(lock);
    }
}

void PassEngine::Impl::Forget(std::size_t row) {
    const std::lock_guard lock(mutex_);
    jobs_.erase(jobs_.begin(), jobs_.lower_bound(row));
    if (row > first_row_) first_row_ = row;
}

bool PassEngine::Impl::Busy() const {
    const std::lock_guard lock(mutex_);
    return running_ > 0;
}

void PassEngine::Impl::Work() {
    std::unique_ptr<PictureReencoder> reencoder;
    // A thread's first allocation sets up a heap of its own: system calls that wait while the
    // other workers fault their buffers in, tens of milliseconds when many start at once. Made
    // here, before the lock is first held, so that the window's thread never waits behind it;
    // a source path of up to this many bytes is then copied under the lock without allocating.
    std::string source;
    source.reserve(kSourceRoom);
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
        source = next->second.source;
        LargeBytes spare = SpareLocked();
        ++running_;
        lock.unlock();

        const SourceStamp stamp = StampOf(source);
        PassOutput output = Make(reencoder, settings_, source, spare, band_runner_);

        lock.lock();
        --running_;
        LargeBytes unkept = KeepSpareLocked(std::move(spare));
        // The job may have been dropped or asked for again from another source meanwhile.
        const auto found = jobs_.find(row);
        if (found != jobs_.end() && found->second.id == id) {
            found->second.state = JobState::kDone;
            found->second.stamp = stamp;
            found->second.output = std::move(output);
        }
        job_done_.notify_all();
        lock.unlock();
        // What nobody took is freed here, with the lock released.
        unkept = LargeBytes();
        output = PassOutput();
        if (settings_.ready) settings_.ready();
        lock.lock();
    }
}

PassEngine::PassEngine(Settings settings) : impl_(std::make_unique<Impl>(std::move(settings))) {}
PassEngine::~PassEngine() = default;

unsigned PassEngine::HardwareWorkers() noexcept { return UsableProcessors(); }

unsigned PassEngine::workers() const noexcept { return impl_->workers(); }
std::size_t PassEngine::look_ahead() const noexcept { return impl_->look_ahead(); }
bool PassEngine::Request(std::size_t row, const std::string& source) {
    return impl_->Request(row, source);
}
std::optional<PassOutput> PassEngine::Take(std::size_t row, const std::string& source) {
    return impl_->Take(row, source);
}
PassOutput PassEngine::Wait(std::size_t row, const std::string& source) {
    return impl_->Wait(row, source);
}
void PassEngine::Recycle(LargeBytes stream) { impl_->Recycle(std::move(stream)); }
void PassEngine::Forget(std::size_t row) { impl_->Forget(row); }
bool PassEngine::Busy() const { return impl_->Busy(); }

namespace {

// Asks for the rows from `row` on, as far as the look-ahead reaches, as they are now.
void RequestAhead(PassEngine& engine, std::size_t row, std::size_t rows, const PassSteps& steps) {
    const std::size_t end = std::min(rows, row + engine.look_ahead());
    for (std::size_t ahead = row; ahead < end; ++ahead) {
        const std::optional<PassRow> seen = steps.peek(ahead);
        if (!seen) break;
        if (!steps.skip(ahead, *seen)) engine.Request(ahead, seen->source);
    }
}

PassOutput Produce(PassEngine& engine, std::size_t row, std::size_t rows, const PassRow& at,
                   const PassSteps& steps) {
    for (;;) {
        // The row's own job first (Take asks for it when need be), so that a worker free now
        // starts it before any row ahead.
        if (std::optional<PassOutput> output = engine.Take(row, at.source))
            return std::move(*output);
        // Never the row itself: what `peek` shows for it now may already be another picture
        // than the one its turn took, and asking for that would drop the job of its own.
        RequestAhead(engine, row + 1, rows, steps);
        if (!steps.wait) return engine.Wait(row, at.source);
        // The rows ahead are looked at again at every wake: a caller that waits in an event
        // loop may have changed them meanwhile.
        steps.wait();
    }
}

// Lets the last pictures end on the workers, through the caller's wait: the engine's
// destructor would otherwise wait for them without letting a window answer.
void LetWorkersFinish(PassEngine& engine, const PassSteps& steps) {
    engine.Forget(PassEngine::kEveryRow);
    if (!steps.wait) return;
    while (engine.Busy()) steps.wait();
}

void Walk(PassEngine& engine, std::size_t rows, const PassSteps& steps) {
    for (std::size_t row = 0; row < rows; ++row) {
        engine.Forget(row);
        const std::optional<PassRow> at = steps.turn(row);
        if (!at) return;
        if (steps.skip(row, *at)) {
            if (steps.skipped) steps.skipped(row, *at);
            continue;
        }
        PassOutput output = Produce(engine, row, rows, *at, steps);
        if (!output.error) {
            steps.publish(row, *at, output.stream);
            engine.Recycle(std::move(output.stream));
        } else if (steps.failed)
            steps.failed(row, *at, output.error);
        else
            std::rethrow_exception(output.error);
    }
}

}  // namespace

void RunPass(PassEngine& engine, std::size_t rows, const PassSteps& steps) {
    try {
        Walk(engine, rows, steps);
    } catch (...) {
        LetWorkersFinish(engine, steps);
        throw;
    }
    LetWorkersFinish(engine, steps);
}

}  // namespace zumbrela
