#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "imaging/picture_types.h"
#include "imaging/read_limits.h"
#include "platform/large_memory.h"

namespace zumbrela {

struct BandRunner;  // imaging/baseline_encoder.h

// What one job gives back: the encoded stream, or the error that stopped it. The stream is
// the buffer the encoder wrote, handed over as it is.
struct PassOutput {
    LargeBytes stream;
    std::exception_ptr error;
};

// Decodes and encodes the pictures of one pass ahead of the caller, on a pool of worker
// threads or on the caller's own thread. The caller takes the results row by row in its own
// order and does all the publishing. A job is known by its row and its source path; a result
// is handed over only for the path it was made from, so a list that changed since the job was
// asked for can never get another picture's stream.
//
// Most callers want RunPass below, which walks a pass's rows; the calls here are its parts.
// Every call but Stop is made from the caller's thread. None of them waits for a picture except
// Wait.
class PassEngine {
public:
    struct Settings {
        Settings(PictureType type_, int quality_) : type(type_), quality(quality_) {}
        Settings& Workers(unsigned count) {
            workers = count;
            return *this;
        }
        // No threads: every picture is made inside Take or Wait, when its row's turn comes.
        Settings& OnCallingThread() {
            workers = kCallingThread;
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
        Settings& MemoryPool(std::size_t bytes) {
            memory_pool = bytes;
            return *this;
        }
        Settings& TailThreads(unsigned count) {
            tail_threads = count;
            return *this;
        }

        static constexpr unsigned kCallingThread = static_cast<unsigned>(-1);

        PictureType type;
        int quality;
        // 0: one per processor the process may keep busy, at most kMaxWorkers;
        // kCallingThread: none.
        unsigned workers = 0;
        // How many rows, from the oldest one not yet forgotten, may be asked for at once;
        // 0: twice the workers. Each one asked for may hold a waiting encoded stream. Without
        // workers nothing is made ahead.
        std::size_t look_ahead = 0;
        ReadLimits limits = {};
        // Bytes the pictures of the pass may hold at once, all workers together; 0: most of
        // what the machine and the process's control groups can give when the engine is made
        // (platform/available_memory.h). Each picture reserves what its header says it will
        // take before it takes it, and waits while the pool is short; one that alone needs
        // more than the whole pool fails with OutOfMemoryError.
        std::size_t memory_pool = 0;
        // Threads beyond the workers that may begin the last pictures of a pass (see Ends)
        // when every worker has a picture already; 0: none. Nullopt: for PNG, a third as many
        // as the workers when they take every processor the process may keep busy (beyond that
        // they would run on processors the pass was not given); for the other types none.
        // A PNG's rows come only after one inflate of its whole stream on one thread, so a PNG
        // begun late keeps one core busy long after the others are done (measured on 15
        // processors: 20 large PNGs on 15 workers in about 0.93 of the time). The other types'
        // last pictures are shared in bands nearly all through already, and with more threads
        // than processors the kernel leaves some cores with two pictures and others with one
        // until those end: JPGs took about 1.1 of the time, GIFs and BMPs 1.05. More than a
        // third gained nothing for 25 or 30 PNGs and held up to 1.7 times the memory.
        std::optional<unsigned> tail_threads;
        // Threads every worker's encoder may share for a large picture's bands; null: none.
        const BandRunner* band_runner = nullptr;
        // Called on a worker thread each time a result is ready, and whenever a worker goes
        // idle. Must return at once: a window turns it into a posted event.
        std::function<void()> ready;
    };

    explicit PassEngine(Settings settings);
    // Drops the jobs not yet started and waits for the running ones: a caller that must not
    // block calls Forget(kEveryRow) and waits for Busy() to be false first (RunPass does).
    ~PassEngine();
    PassEngine(const PassEngine&) = delete;
    PassEngine& operator=(const PassEngine&) = delete;

    // One per processor the process may keep busy (platform/processors.h), at most
    // kMaxWorkers.
    static unsigned HardwareWorkers() noexcept;
    static constexpr std::size_t kEveryRow = static_cast<std::size_t>(-1);

    // Worker threads; 0 when the pictures are made on the calling thread.
    unsigned workers() const noexcept;
    // The bytes of the pass's memory pool.
    std::size_t memory_pool() const noexcept;
    std::size_t look_ahead() const noexcept;

    // Asks for row `row` to be made ahead from `source`. A job of that row from another source
    // is dropped (a running one finishes unseen). Refused (false) for a row at or past the first
    // row not yet forgotten plus the look-ahead, for one already forgotten, and for a source
    // that is not a regular file: a pipe or a device can be read only once, so it is read at
    // its row's turn and not for a row that may yet be skipped.
    bool Request(std::size_t row, const std::string& source);

    // The result of row `row` if it is ready and was made from `source` as the file is now
    // (same kind, and for a regular file the same size and time of last change as when the
    // picture began to be read). Otherwise the row is made again from `source`, so a later call
    // gets it. Without workers the picture is made here and now.
    std::optional<PassOutput> Take(std::size_t row, const std::string& source);

    // Take, waiting for the result; requests the row first when need be.
    PassOutput Wait(std::size_t row, const std::string& source);

    // Gives a stream's storage back once its bytes are written, for a later picture: with the
    // streams going round, a pass touches fresh memory only for its first few pictures.
    void Recycle(LargeBytes stream);

    // Drops every job of a row before `row` and moves the look-ahead on to start there.
    void Forget(std::size_t row);

    // The pass has no row at or past `rows`. When the look-ahead reaches that far before any
    // picture has ended (a pass a little longer than the workers), the rows not begun are the
    // pass's last ones, and while every worker has a picture they begin at once on the tail
    // threads the settings allow, each reserving its memory from the pool as a worker does. For a
    // while more pictures are decoded than there are processors; the kernel shares the cores, and
    // the last pictures' decodes, which one thread each must do, no longer wait for the first ones
    // to end. Each tail thread ends once no picture is left to begin.
    void Ends(std::size_t rows);

    // A stop, from any thread: drops every job not yet begun (the row the caller stands at
    // too) and begins none from then on; the running ones end as they would. A Take or Wait
    // of a row whose picture was not begun before it then gives ReadCancelledError at once.
    void Stop();

    // Whether a worker or a tail thread is still working on a picture.
    bool Busy() const;

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

// One row of a pass as its caller sees it at one moment.
struct PassRow {
    std::string source;
    std::string target;
};

// What a caller of RunPass decides and does; the walk itself is RunPass's.
struct PassSteps {
    // Row `row` as it is when its turn comes, or nullopt to end the pass before it (a stop
    // asked for). May throw to end the pass with an error.
    std::function<std::optional<PassRow>(std::size_t row)> turn;
    // Row `row` as it is now, for making it ahead; nullopt when it is not known yet.
    std::function<std::optional<PassRow>(std::size_t row)> peek;
    // Whether the row is skipped: asked at its turn, and before it is made ahead, since a row
    // skipped now will most likely be skipped at its turn too.
    std::function<bool(std::size_t row, const PassRow&)> skip;
    // Told of a row skipped at its turn; may be unset.
    std::function<void(std::size_t row, const PassRow&)> skipped;
    // Publishes the row's stream (writes it, marks the row).
    std::function<void(std::size_t row, const PassRow&, std::span<const std::uint8_t> stream)>
        publish;
    // Called instead of publish when the row's picture could not be made; the pass goes on with
    // the next row when it returns. Unset: the error ends the pass and reaches RunPass's caller.
    std::function<void(std::size_t row, const PassRow&, std::exception_ptr error)> failed;
    // Waits until a worker may have finished something; unset: RunPass blocks in Wait. A window
    // pumps its events here (the engine's ready callback wakes it).
    std::function<void()> wait;
};

// The one walk of a pass over rows 0 to `rows` - 1, in order. For each row: forget the rows
// behind it, take its turn, the skip test, ask for the rows ahead (those not skipped now), take
// the row's result or wait for it, then publish it. However the walk ends, the workers are let
// finish through `steps.wait` before RunPass returns, and an error from a step or from a
// picture leaves RunPass as the very exception that was thrown.
void RunPass(PassEngine& engine, std::size_t rows, const PassSteps& steps);

}  // namespace zumbrela
