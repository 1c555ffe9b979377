#include "imaging/pass_engine.h"

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <limits>
#include <list>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "imaging/band_pool.h"
#include "imaging/picture_reencoder.h"
#include "platform/available_memory.h"
#include "platform/error.h"
#include "platform/file_io.h"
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

// Lends `storage` to the re-encoder as the buffer of its next stream, from Lend on (at the
// latest from its end); at its end `storage` holds that buffer again, with the stream written
// into it.
class LentStorage {
public:
    LentStorage(PictureReencoder& reencoder, LargeBytes& storage) noexcept
        : reencoder_(reencoder), storage_(storage) {}
    ~LentStorage() {
        Lend();
        storage_ = reencoder_.TakeStream(std::move(storage_));
    }
    LentStorage(const LentStorage&) = delete;
    LentStorage& operator=(const LentStorage&) = delete;

    void Lend() noexcept {
        if (lent_) return;
        storage_ = reencoder_.TakeStream(std::move(storage_));
        lent_ = true;
    }

private:
    PictureReencoder& reencoder_;
    LargeBytes& storage_;
    bool lent_ = false;
};

// The pool, when the caller names none: most of what the machine can give now. The rest is
// for what no estimate counts (the heap's own bookkeeping, thread stacks, the window).
std::size_t DefaultPool() {
    const std::optional<std::size_t> available = AvailableMemory();
    if (!available) return std::numeric_limits<std::size_t>::max();
    return *available / 8 * 7;
}

std::size_t Plus(std::size_t a, std::size_t b) {
    return a > std::numeric_limits<std::size_t>::max() - b ? std::numeric_limits<std::size_t>::max()
                                                           : a + b;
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
    void Ends(std::size_t rows);
    void Stop();
    bool Busy() const;

    unsigned workers() const noexcept { return static_cast<unsigned>(threads_.size()); }
    std::size_t look_ahead() const noexcept { return look_ahead_; }
    std::size_t memory_pool() const noexcept { return pool_; }

private:
    enum class JobState { kQueued, kRunning, kDone };
    struct Job {
        std::string source;
        JobState state = JobState::kQueued;
        std::uint64_t id = 0;
        SourceStamp stamp;
        PassOutput output;
        // Of the pool, what the finished stream holds until it is taken.
        std::size_t held = 0;
    };
    // What one picture is made with, and what of the pool it holds (guarded by the lock):
    // while a picture is made, what it was granted; between pictures, the storage its
    // re-encoder keeps for the next one.
    struct Maker {
        std::unique_ptr<PictureReencoder> reencoder;
        LargeBytes spare;
        std::size_t held = 0;
        bool waiting = false;
        // Making a picture with what it was granted: it gives memory back by itself.
        bool granted = false;
    };
    enum class Grant { kGranted, kGiveBack, kStepAside, kDropped };
    // A job as the worker making it knows it: its row and which asking of that row it is.
    struct Ticket {
        std::size_t row;
        std::uint64_t id;
        auto operator<=>(const Ticket&) const = default;
    };

    // A worker's loop, or a tail thread's: that one returns once no picture is left to begin.
    void Work(Maker& maker, bool tail);
    struct Tail {
        Maker maker;
        std::thread thread;
        // Its loop is over and what it kept is freed: only the joining is left.
        bool ended = false;
    };
    void TailWork(Tail& tail);
    // Begins tail threads for the pictures not begun that no worker is free for, once every
    // row left is asked for.
    void BeginTailLocked();
    void Queue(std::size_t row, const std::string& source);
    // Take with the lock held; `now` is the source as it was just before the lock was taken,
    // so no file is looked at while a worker may be waiting for the lock.
    std::optional<PassOutput> TakeLocked(std::size_t row, const std::string& source,
                                         const SourceStamp& now);
    // Take without workers: the picture is made here.
    PassOutput MakeHere(const std::string& source);
    // One picture, start to end, within the pool; every failure comes back as the output's
    // error. `ticket` is null on the calling thread, which has the pool to itself. The
    // picture is encoded into the maker's spare stream, which becomes the output's stream,
    // so no byte is copied on the way to the writer.
    // Nullopt when the picture was not made: its job was dropped, or stepped aside.
    std::optional<PassOutput> Make(Maker& maker, const Ticket* ticket, const std::string& source,
                                   std::uintmax_t file_size);
    std::optional<PassOutput> MakeOrFail(Maker& maker, const Ticket* ticket,
                                         const std::string& source, std::uintmax_t file_size);
    void EndGrantLocked(Maker& maker);
    bool EarlierQueuedLocked(std::size_t row) const;
    // Brings the maker's part of the pool up to `bytes`. Granted at once when the pool has
    // room and no earlier row waits; otherwise a maker that holds something gives it all back
    // first (kGiveBack: it must free its storage and ask again), and one that holds nothing
    // waits its row's turn. kStepAside: an earlier row's job is queued with no worker free
    // for it, so this one goes back to the queue and the worker takes that one. kDropped: the
    // job was dropped or the engine is stopping.
    Grant Reserve(Maker& maker, const Ticket& ticket, std::size_t bytes);
    // Frees what the maker keeps and gives its part of the pool back.
    void Release(Maker& maker);
    // For the earliest waiting row, which may wait for nobody: drops the spare streams and,
    // when nothing being made will give memory back, the results of later rows (they are
    // made again), and asks idle workers to free their storage. Called with the lock held,
    // which it may release and take again.
    void Relieve(std::unique_lock<std::mutex>& lock, std::size_t row, std::size_t bytes);
    bool Current(const Ticket& ticket) const;
    void Freed();
    // A stream buffer given back by Recycle, or an empty one.
    LargeBytes SpareLocked();
    // Keeps `spare` for a later stream; gives back what is not kept, for the caller to free
    // once the lock is released: giving a block back to the system can wait behind other
    // threads' page faults, and nobody must wait for the lock meanwhile.
    [[nodiscard]] LargeBytes KeepSpareLocked(LargeBytes spare);
    void DropJobLocked(Job& job);

    // First, so that it outlives every buffer of the pass.
    const KeepFreedMemory keep_freed_memory_;
    const Settings settings_;
    const bool on_calling_thread_;
    const std::size_t pool_;
    unsigned tail_threads_ = 0;
    std::size_t look_ahead_ = 0;
    // The calling thread's maker when there are no workers.
    Maker here_;
    // One per worker; the vector never changes after the constructor.
    std::vector<std::unique_ptr<Maker>> makers_;

    // Guards every field below it; the settings above and the threads never change after the
    // constructor. Held only to look at or change the jobs and the pool: workers make
    // pictures, and callers look at files, with it released.
    mutable std::mutex mutex_;
    std::condition_variable job_queued_;
    std::condition_variable job_done_;
    std::condition_variable memory_freed_;
    std::map<std::size_t, Job> jobs_;
    // Stream buffers whose bytes are written, for the next pictures; at most one for every
    // stream that can be under way at once.
    std::vector<LargeBytes> spare_streams_;
    std::size_t spare_bytes_ = 0;
    // Of the pool: every maker's part, every finished stream and the spare streams.
    std::size_t held_ = 0;
    // The jobs waiting for memory, earliest row first.
    std::set<Ticket> waiting_;
    // Makers making a picture with what they were granted: they give memory back by
    // themselves when they end.
    unsigned granted_ = 0;
    std::size_t first_row_ = 0;
    // Past the last row of the pass; kEveryRow while the engine is not told (see Ends).
    std::size_t rows_ = kEveryRow;
    std::uint64_t next_id_ = 1;
    // Workers and tail threads making a picture.
    unsigned running_ = 0;
    // Pictures made to their end (not dropped or stepped aside), by any thread.
    std::size_t ended_ = 0;
    // Tail threads begun and not yet out of their loop; the list holds every one not joined.
    std::list<Tail> tails_;
    unsigned tails_live_ = 0;
    bool stopping_ = false;
    // Stop was called: nothing more is begun.
    bool stopped_ = false;

    // Helpers that stand in for idle workers in a large picture's bands (a lone picture, the
    // tail of a pass), unless the caller gave a runner of its own.
    std::unique_ptr<BandPool> band_pool_;
    const BandRunner* band_runner_ = nullptr;
    std::vector<std::thread> threads_;
};

PassEngine::Impl::Impl(Settings settings)
    : settings_(std::move(settings)),
      on_calling_thread_(settings_.workers == Settings::kCallingThread),
      pool_(settings_.memory_pool ? settings_.memory_pool : DefaultPool()) {
    const unsigned workers = on_calling_thread_  ? 0
                             : settings_.workers ? settings_.workers
                                                 : HardwareWorkers();
    look_ahead_ = on_calling_thread_     ? 0
                  : settings_.look_ahead ? settings_.look_ahead
                                         : 2 * std::size_t{workers};
    if (on_calling_thread_)
        tail_threads_ = 0;
    else if (settings_.tail_threads)
        tail_threads_ = *settings_.tail_threads;
    else if (settings_.type == ptPNG && workers > 1 && workers >= UsableProcessors())
        tail_threads_ = workers / 3;
    makers_.reserve(workers);
    for (unsigned i = 0; i < workers; ++i) makers_.push_back(std::make_unique<Maker>());
    if (settings_.band_runner) {
        band_runner_ = settings_.band_runner;
    } else if (workers > 1) {
        // The tail of a pass: a worker that ends its picture now finds nothing to begin.
        std::function<bool()> ending = [this] {
            const std::lock_guard lock(mutex_);
            return std::none_of(jobs_.begin(), jobs_.end(), [](const auto& job) {
                return job.second.state == JobState::kQueued;
            });
        };
        band_pool_ = std::make_unique<BandPool>(
            workers - 1,
            [this, workers] {
                const std::lock_guard lock(mutex_);
                return static_cast<int>(workers) - static_cast<int>(running_);
            },
            std::move(ending));
        band_runner_ = &band_pool_->Runner();
    }
    threads_.reserve(workers);
    try {
        for (unsigned i = 0; i < workers; ++i)
            threads_.emplace_back([this, i] { Work(*makers_[i], false); });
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
    memory_freed_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    // No tail thread begins once stopping: the list stays as it is.
    for (Tail& tail : tails_) tail.thread.join();
}

void PassEngine::Impl::DropJobLocked(Job& job) {
    held_ -= job.held;
    job.held = 0;
}

void PassEngine::Impl::Queue(std::size_t row, const std::string& source) {
    Job& job = jobs_[row];
    DropJobLocked(job);
    job = Job{};
    job.source = source;
    job.id = next_id_++;
    job_queued_.notify_one();
    // Workers waiting for memory may have to step aside for it, and what a dropped result
    // held is free.
    Freed();
    BeginTailLocked();
}

void PassEngine::Impl::BeginTailLocked() {
    if (stopping_ || stopped_ || tail_threads_ == 0 || rows_ == kEveryRow) return;
    // Once a picture has ended the workers are out of step, each with its buffers made: the
    // next one free is never far, and a tail thread would take fresh memory and share the
    // cores with pictures about to end. Measured on a pass of 60 large pictures, tail threads
    // begun then ended it later. While the first pictures are under way, every worker is a
    // whole picture from free and as new to its memory as a tail thread.
    if (ended_ > 0) return;
    // Rows beyond the look-ahead are still to be asked for: a worker ending a picture now
    // has more to begin, and no core waits for the pictures of this moment.
    if (rows_ > first_row_ && rows_ - first_row_ > look_ahead_) return;
    // A picture waits for memory: another thread would only wait beside it.
    if (!waiting_.empty()) return;
    const auto queued =
        static_cast<std::size_t>(std::count_if(jobs_.begin(), jobs_.end(), [](const auto& job) {
            return job.second.state == JobState::kQueued;
        }));
    std::size_t free = threads_.size() + tails_live_ - running_;
    if (queued <= free) return;
    for (auto tail = tails_.begin(); tail != tails_.end();) {
        if (!tail->ended) {
            ++tail;
            continue;
        }
        // Out of its loop, with the lock given back: it only returns.
        tail->thread.join();
        tail = tails_.erase(tail);
    }
    while (queued > free && tails_live_ < tail_threads_) {
        // Without the memory or a thread for one, the pictures wait for the workers, as they
        // would without tail threads; nothing is thrown at a worker that queued a picture.
        try {
            Tail& tail = tails_.emplace_back();
            try {
                // It takes a picture once this lock is released.
                tail.thread = std::thread([this, &tail] { TailWork(tail); });
            } catch (...) {
                tails_.pop_back();
                throw;
            }
        } catch (...) {
            return;
        }
        ++tails_live_;
        ++free;
    }
}

void PassEngine::Impl::TailWork(Tail& tail) {
    Work(tail.maker, true);
    // What it kept for a next picture is of no use to anyone now.
    Release(tail.maker);
    const std::lock_guard lock(mutex_);
    tail.ended = true;
}

void PassEngine::Impl::Ends(std::size_t rows) {
    const std::lock_guard lock(mutex_);
    rows_ = rows;
    BeginTailLocked();
}

bool PassEngine::Impl::Request(std::size_t row, const std::string& source) {
    if (on_calling_thread_) return false;
    std::error_code error;
    if (!std::filesystem::is_regular_file(source, error)) return false;
    const std::lock_guard lock(mutex_);
    if (stopped_) return false;
    if (row < first_row_ || row - first_row_ >= look_ahead_) return false;
    const auto found = jobs_.find(row);
    if (found == jobs_.end() || found->second.source != source) Queue(row, source);
    return true;
}

PassOutput PassEngine::Impl::MakeHere(const std::string& source) {
    {
        const std::lock_guard lock(mutex_);
        here_.spare = SpareLocked();
    }
    // Without a ticket nothing waits, so a picture is always made; nor does the size of its
    // file matter before it is read, with the pool to itself.
    PassOutput output = std::move(*MakeOrFail(here_, nullptr, source, 0));
    Recycle(std::move(here_.spare));
    here_.spare = LargeBytes();
    return output;
}

bool PassEngine::Impl::Current(const Ticket& ticket) const {
    if (stopping_) return false;
    const auto found = jobs_.find(ticket.row);
    return found != jobs_.end() && found->second.id == ticket.id;
}

void PassEngine::Impl::Freed() {
    if (!waiting_.empty()) memory_freed_.notify_all();
}

bool PassEngine::Impl::EarlierQueuedLocked(std::size_t row) const {
    for (auto job = jobs_.begin(); job != jobs_.end() && job->first < row; ++job)
        if (job->second.state == JobState::kQueued) return true;
    return false;
}

void PassEngine::Impl::EndGrantLocked(Maker& maker) {
    if (!maker.granted) return;
    maker.granted = false;
    --granted_;
}

PassEngine::Impl::Grant PassEngine::Impl::Reserve(Maker& maker, const Ticket& ticket,
                                                  std::size_t bytes) {
    std::unique_lock lock(mutex_);
    Grant outcome = Grant::kDropped;
    for (;;) {
        if (!Current(ticket)) break;
        const std::size_t others = held_ - maker.held;
        // What the maker already holds is its own, whoever waits.
        const bool earliest = waiting_.empty() || !(*waiting_.begin() < ticket);
        if (bytes <= maker.held || (earliest && others <= pool_ && bytes <= pool_ - others)) {
            maker.held = std::max(bytes, maker.held);
            held_ = others + maker.held;
            if (maker.waiting) waiting_.erase(ticket);
            maker.waiting = false;
            if (!maker.granted) ++granted_;
            maker.granted = true;
            return Grant::kGranted;
        }
        // A maker that waited holding memory could keep the row that must go first from
        // ever having room: it gives all of it back first.
        if (maker.held > 0) {
            outcome = Grant::kGiveBack;
            break;
        }
        // Every worker may be waiting here while the row the caller needs next has none.
        if (EarlierQueuedLocked(ticket.row)) {
            outcome = Grant::kStepAside;
            break;
        }
        if (!maker.waiting) waiting_.insert(ticket);
        maker.waiting = true;
        if (!(*waiting_.begin() < ticket)) {
            Relieve(lock, ticket.row, bytes);
            // Looked at again: Relieve may have released the lock, and made room.
            const std::size_t now_others = held_ - maker.held;
            if (!Current(ticket) || (now_others <= pool_ && bytes <= pool_ - now_others)) continue;
        }
        memory_freed_.wait(lock);
    }
    if (maker.waiting) waiting_.erase(ticket);
    maker.waiting = false;
    // The next row in line may go now.
    memory_freed_.notify_all();
    return outcome;
}

void PassEngine::Impl::Relieve(std::unique_lock<std::mutex>& lock, std::size_t row,
                               std::size_t bytes) {
    std::vector<LargeBytes> freeing = std::move(spare_streams_);
    spare_streams_.clear();
    std::size_t freeing_bytes = spare_bytes_;
    spare_bytes_ = 0;
    // Results of later rows cannot be taken before this row's: when nothing else will give
    // memory back, they go, latest first, and are made again later.
    if (granted_ == 0) {
        for (auto job = jobs_.rbegin(); job != jobs_.rend() && job->first > row; ++job) {
            if (held_ - freeing_bytes <= pool_ && bytes <= pool_ - (held_ - freeing_bytes)) break;
            if (job->second.state != JobState::kDone || job->second.held == 0) continue;
            freeing.push_back(std::move(job->second.output.stream));
            job->second.output = PassOutput();
            freeing_bytes += job->second.held;
            job->second.held = 0;
            job->second.state = JobState::kQueued;
        }
    }
    // Idle workers free the storage they keep between pictures.
    job_queued_.notify_all();
    if (freeing.empty()) return;
    lock.unlock();
    freeing.clear();
    lock.lock();
    held_ -= freeing_bytes;
}

void PassEngine::Impl::Release(Maker& maker) {
    maker.reencoder.reset();
    maker.spare = LargeBytes();
    const std::lock_guard lock(mutex_);
    EndGrantLocked(maker);
    held_ -= maker.held;
    maker.held = 0;
    Freed();
}

std::optional<PassOutput> PassEngine::Impl::Make(Maker& maker, const Ticket* ticket,
                                                 const std::string& source,
                                                 std::uintmax_t file_size) {
    // Learnt from an earlier try of this picture: what it takes besides its file.
    std::size_t known_work = 0;
    // However the picture ends, the file it opened is closed.
    struct Closing {
        Maker& maker;
        ~Closing() {
            if (maker.reencoder) maker.reencoder->CloseSource();
        }
    } closing{maker};
    for (;;) {
        // Made on first use, so an idle worker of a short pass allocates nothing.
        if (!maker.reencoder) {
            maker.reencoder = std::make_unique<PictureReencoder>(settings_.type, settings_.limits);
            maker.reencoder->SetBandRunner(band_runner_);
        }
        PictureReencoder& reencoder = *maker.reencoder;
        const std::size_t file = static_cast<std::size_t>(
            std::min<std::uintmax_t>(file_size, std::numeric_limits<std::size_t>::max()));
        // The head first: it tells what reading the rest takes (its buffer is held already).
        reencoder.Open(source);
        const std::size_t kept = Plus(reencoder.HeldBytes(), maker.spare.capacity());
        // What the picture takes with nothing kept from the pictures before it: only beyond
        // the whole pool does it fail.
        const std::size_t alone = Plus(reencoder.LoadBytesAlone(), known_work);
        const std::size_t reading = Plus(Plus(kept, reencoder.LoadBytes()), known_work);
        if (reading > pool_ || ticket) {
            const Grant grant =
                reading > pool_ ? Grant::kGiveBack : Reserve(maker, *ticket, reading);
            if (grant == Grant::kDropped || grant == Grant::kStepAside) return std::nullopt;
            if (grant == Grant::kGiveBack) {
                if (alone > pool_) throw OutOfMemoryError();
                Release(maker);
                continue;
            }
        }
        reencoder.Load();
        const std::size_t loaded = Plus(reencoder.HeldBytes(), maker.spare.capacity());
        const std::optional<std::size_t> estimate = reencoder.WorkBytes(settings_.quality);
        // A header that says nothing most likely fails its reader at once, which may still take
        // up to its budget: it gets that, or what the pool has, and never fails for the pool.
        const std::size_t budget_left =
            settings_.limits.memory_budget > file ? settings_.limits.memory_budget - file : 0;
        const std::size_t work =
            estimate ? *estimate : std::min(budget_left, pool_ - std::min(pool_, loaded));
        const std::size_t total = Plus(loaded, work);
        if (total > pool_ || ticket) {
            const Grant grant = total > pool_ ? Grant::kGiveBack : Reserve(maker, *ticket, total);
            if (grant == Grant::kDropped || grant == Grant::kStepAside) return std::nullopt;
            if (grant == Grant::kGiveBack) {
                const std::size_t load_alone = reencoder.LoadBytesAlone();
                if (estimate && Plus(load_alone, work) > pool_) throw OutOfMemoryError();
                known_work = std::min(work, pool_ - std::min(pool_, load_alone));
                Release(maker);
                continue;
            }
        }
        {
            LentStorage lent(reencoder, maker.spare);
            // A spare stream is taken only once the picture is drawn, as its encoding begins:
            // a worker that ended a picture a moment ago begins the next one while the caller
            // still has the stream it made to write, and that stream is back among the spares
            // by then. Taken as the job begins, a pass would make a stream more than it has
            // workers, and hold it to its end.
            reencoder.EncodeLoaded(settings_.quality, [&] {
                if (ticket && maker.spare.capacity() == 0) {
                    const std::lock_guard lock(mutex_);
                    maker.spare = SpareLocked();
                    maker.held += maker.spare.capacity();
                    held_ += maker.spare.capacity();
                }
                lent.Lend();
            });
        }
        PassOutput output;
        output.stream = std::move(maker.spare);
        maker.spare = LargeBytes();
        return output;
    }
}

std::optional<PassOutput> PassEngine::Impl::MakeOrFail(Maker& maker, const Ticket* ticket,
                                                       const std::string& source,
                                                       std::uintmax_t file_size) {
    try {
        try {
            return Make(maker, ticket, source, file_size);
        } catch (const std::bad_alloc&) {
            throw OutOfMemoryError();
        }
    } catch (...) {
        PassOutput output;
        output.error = std::current_exception();
        return output;
    }
}

LargeBytes PassEngine::Impl::SpareLocked() {
    if (spare_streams_.empty()) return {};
    LargeBytes spare = std::move(spare_streams_.back());
    spare_streams_.pop_back();
    spare_bytes_ -= spare.capacity();
    held_ -= spare.capacity();
    return spare;
}

LargeBytes PassEngine::Impl::KeepSpareLocked(LargeBytes spare) {
    // Every stream under way may come back: one per worker or for the calling thread, and one
    // per row asked for. While a row waits for memory none is kept.
    if (spare.capacity() == 0 ||
        spare_streams_.size() >= threads_.size() + tails_live_ + look_ahead_ + 1 ||
        !waiting_.empty())
        return spare;
    spare.clear();
    spare_bytes_ += spare.capacity();
    held_ += spare.capacity();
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
    // After a stop a row is taken only as it was begun before it.
    const bool begun = found != jobs_.end() && found->second.source == source;
    if (stopped_ &&
        (!begun || (found->second.state == JobState::kDone && now != found->second.stamp))) {
        if (found != jobs_.end()) {
            DropJobLocked(found->second);
            jobs_.erase(found);
            Freed();
        }
        return PassOutput{{}, std::make_exception_ptr(ReadCancelledError(source))};
    }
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
    DropJobLocked(found->second);
    jobs_.erase(found);
    Freed();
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
    const auto end = jobs_.lower_bound(row);
    for (auto job = jobs_.begin(); job != end; ++job) DropJobLocked(job->second);
    jobs_.erase(jobs_.begin(), end);
    if (row > first_row_) first_row_ = row;
    // A job waiting for memory may have been among them.
    memory_freed_.notify_all();
    // The look-ahead may reach the pass's end now.
    BeginTailLocked();
}

void PassEngine::Impl::Stop() {
    const std::lock_guard lock(mutex_);
    stopped_ = true;
    for (auto job = jobs_.begin(); job != jobs_.end();) {
        if (job->second.state != JobState::kQueued) {
            ++job;
            continue;
        }
        DropJobLocked(job->second);
        job = jobs_.erase(job);
    }
    // The caller may be waiting for a row that is now not begun, and a job waiting for memory
    // for one of them.
    job_done_.notify_all();
    memory_freed_.notify_all();
}

bool PassEngine::Impl::Busy() const {
    const std::lock_guard lock(mutex_);
    return running_ > 0;
}

void PassEngine::Impl::Work(Maker& maker, bool tail) {
    // A thread's first allocation sets up a heap of its own: system calls that wait while the
    // other workers fault their buffers in, tens of milliseconds when many start at once. Made
    // here, before the lock is first held, so that the window's thread never waits behind it;
    // a source path of up to this many bytes is then copied under the lock without allocating.
    std::string source;
    source.reserve(kSourceRoom);
    std::unique_lock lock(mutex_);
    for (;;) {
        if (stopping_) {
            if (tail) --tails_live_;
            return;
        }
        // While a row waits for memory, what an idle worker keeps between pictures is freed.
        if (!waiting_.empty() && maker.held > 0) {
            lock.unlock();
            Release(maker);
            lock.lock();
            continue;
        }
        // The earliest row first: the caller takes results in row order.
        auto next = jobs_.begin();
        while (next != jobs_.end() && next->second.state != JobState::kQueued) ++next;
        if (next == jobs_.end()) {
            if (tail) {
                // Counted out under the same lock as the look found nothing, so a picture
                // asked for from now on finds this thread gone and begins another.
                --tails_live_;
                return;
            }
            job_queued_.wait(lock);
            continue;
        }
        next->second.state = JobState::kRunning;
        const Ticket ticket{next->first, next->second.id};
        source = next->second.source;
        ++running_;
        lock.unlock();

        const SourceStamp stamp = StampOf(source);
        std::optional<PassOutput> made = MakeOrFail(maker, &ticket, source, stamp.size);
        const std::size_t kept = maker.reencoder ? maker.reencoder->HeldBytes() : 0;
        PassOutput output = made ? std::move(*made) : PassOutput();
        const std::size_t stream = output.stream.capacity();

        lock.lock();
        --running_;
        EndGrantLocked(maker);
        LargeBytes unkept = KeepSpareLocked(std::move(maker.spare));
        maker.spare = LargeBytes();
        // The job may have been dropped or asked for again from another source meanwhile.
        const auto found = jobs_.find(ticket.row);
        const bool current = found != jobs_.end() && found->second.id == ticket.id;
        if (made) ++ended_;
        if (current && made) {
            found->second.state = JobState::kDone;
            found->second.stamp = stamp;
            found->second.output = std::move(output);
            found->second.held = stream;
        } else if (current && stopped_) {
            // Stepped aside and not begun again: a stop begins nothing.
            DropJobLocked(found->second);
            jobs_.erase(found);
        } else if (current) {
            // Stepped aside for an earlier row: made later, by whichever worker is free first.
            found->second.state = JobState::kQueued;
            job_queued_.notify_one();
            BeginTailLocked();
        }
        // Until what nobody keeps is freed below, the maker's part still counts it.
        const std::size_t freeing = unkept.capacity() + (current && made ? 0 : stream);
        held_ = held_ - maker.held + kept + freeing + (current && made ? stream : 0);
        maker.held = kept + freeing;
        job_done_.notify_all();
        lock.unlock();
        // What nobody took is freed here, with the lock released.
        unkept = LargeBytes();
        output = PassOutput();
        if (settings_.ready) settings_.ready();
        lock.lock();
        held_ -= freeing;
        maker.held -= freeing;
        Freed();
    }
}

PassEngine::PassEngine(Settings settings) : impl_(std::make_unique<Impl>(std::move(settings))) {}
PassEngine::~PassEngine() = default;

unsigned PassEngine::HardwareWorkers() noexcept {
    return std::min(UsableProcessors(), kMaxWorkers);
}

unsigned PassEngine::workers() const noexcept { return impl_->workers(); }
std::size_t PassEngine::look_ahead() const noexcept { return impl_->look_ahead(); }
std::size_t PassEngine::memory_pool() const noexcept { return impl_->memory_pool(); }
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
void PassEngine::Ends(std::size_t rows) { impl_->Ends(rows); }
void PassEngine::Stop() { impl_->Stop(); }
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
    engine.Ends(rows);
    try {
        Walk(engine, rows, steps);
    } catch (...) {
        LetWorkersFinish(engine, steps);
        throw;
    }
    LetWorkersFinish(engine, steps);
}

}  // namespace zumbrela
