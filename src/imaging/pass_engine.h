#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "imaging/picture_types.h"
#include "imaging/read_limits.h"

namespace zumbrela {

// What one job gives back: the encoded stream, or the error that stopped it.
struct PassOutput {
    std::vector<std::uint8_t> stream;
    std::exception_ptr error;
};

// Decodes and encodes the pictures of one pass on a pool of worker threads, ahead of the
// caller, who takes the results row by row in its own order and does all the publishing:
// the skip test, the write, the status. A job is known by its row and its source path; a
// result is handed over only for the path it was made from, so a list that changed since the
// job was asked for can never get another picture's stream.
//
// Every call is made from the caller's thread. None of them waits for a picture except Wait;
// the others take a lock that workers hold only to pick up or hand back a job.
class PassEngine {
public:
    struct Settings {
        Settings(PictureType type_, int quality_) : type(type_), quality(quality_) {}
        Settings& Workers(unsigned count) {
            workers = count;
            return *this;
        }
        Settings& LookAhead(std::size_t rows) {
            look_ahead = rows;
            return *this;
        }
        Settings& Ready(std::function<void()> callback) {
            ready = std::move(callback);
            return *this;
        }

        PictureType type;
        int quality;
        // 0: one per hardware thread.
        unsigned workers = 0;
        // How many rows, from the oldest one not yet forgotten, may be asked for at once;
        // 0: twice the workers. Each one asked for may hold a waiting encoded stream.
        std::size_t look_ahead = 0;
        ReadLimits limits = {};
        // Called on a worker thread each time a result is ready, and whenever a worker goes
        // idle. Must return at once: a window turns it into a posted event.
        std::function<void()> ready;
    };

    explicit PassEngine(Settings settings);
    // Drops the jobs not yet started and waits for the running ones: a caller that must not
    // block calls Forget(kEveryRow) and waits for Busy() to be false first.
    ~PassEngine();
    PassEngine(const PassEngine&) = delete;
    PassEngine& operator=(const PassEngine&) = delete;

    static unsigned HardwareWorkers() noexcept;
    static constexpr std::size_t kEveryRow = static_cast<std::size_t>(-1);

    unsigned workers() const noexcept { return static_cast<unsigned>(threads_.size()); }
    std::size_t look_ahead() const noexcept { return look_ahead_; }

    // Asks for row `row` to be made ahead from `source`. A job of that row from another source
    // is dropped (a running one finishes unseen). Refused (false) for a row at or past the first
    // row not yet forgotten plus the look-ahead, for one already forgotten, and for a source
    // that is not a regular file: a pipe or a device can be read only once, so it is read at
    // its row's turn and not for a row that may yet be skipped.
    bool Request(std::size_t row, const std::string& source);

    // The result of row `row` if it is ready and was made from `source` as the file is now
    // (same kind, and for a regular file the same size and time of last change as when the
    // worker began reading it). Otherwise the row is made again from `source`, so a later call
    // gets it.
    std::optional<PassOutput> Take(std::size_t row, const std::string& source);

    // Take, waiting for the result; requests the row first when need be.
    PassOutput Wait(std::size_t row, const std::string& source);

    // Drops every job of a row before `row` and moves the look-ahead on to start there.
    void Forget(std::size_t row);

    // Whether a worker is still working on a picture.
    bool Busy() const;

private:
    enum class JobState { kQueued, kRunning, kDone };
    // What a source file was when a worker began reading it.
    struct SourceStamp {
        std::filesystem::file_type type = std::filesystem::file_type::none;
        std::uintmax_t size = 0;
        std::filesystem::file_time_type changed{};
        bool operator==(const SourceStamp&) const = default;
    };
    struct Job {
        std::string source;
        JobState state = JobState::kQueued;
        std::uint64_t id = 0;
        SourceStamp stamp;
        PassOutput output;
    };

    static SourceStamp StampOf(const std::string& path);
    void Work();
    void Queue(std::size_t row, const std::string& source);
    // Take with the lock held.
    std::optional<PassOutput> TakeLocked(std::size_t row, const std::string& source);

    Settings settings_;
    std::size_t look_ahead_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable job_queued_;
    std::condition_variable job_done_;
    std::map<std::size_t, Job> jobs_;
    std::size_t first_row_ = 0;
    std::uint64_t next_id_ = 1;
    unsigned running_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace zumbrela
