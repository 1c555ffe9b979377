#include "batch.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "console.h"
#include "file_list.h"
#include "imaging/pass_engine.h"
#include "imaging/picture_reencoder.h"
#include "platform/error.h"
#include "platform/file_io.h"
#include "progress.h"
#include "report.h"

namespace zumbrela::cli {
namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::optional<std::uint64_t> SizeOf(const std::string& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(
        std::filesystem::path(std::u8string(path.begin(), path.end())), ec);
    if (ec) return std::nullopt;
    return size;
}

// One run: the rows' own steps (skip, publish, fail), and everything printed about them.
//
// `mutex_` is held while a file is published and its lines printed, and by a second stop
// signal, which ends the process only between two files: an output file is then whole or not
// there, and the report holds whole lines.
class BatchRun {
public:
    BatchRun(const BatchOptions& options, std::ostream& out, std::ostream& err)
        : options_(options),
          out_(out),
          err_(err),
          lines_(!options.quiet && options.report != "-"),
          progress_(err, !options.quiet && StandardErrorIsTerminal()) {}

    int Run() {
        StopSignals stop([this](int status) { Stopping(status); },
                         [this](int status) { EndNow(status); });
        std::string error;
        std::optional<std::vector<std::string>> files = GatherFiles(options_, error);
        if (!files) {
            err_ << "zumbrela-batch: " << error << "\n";
            return 2;
        }
        {
            std::lock_guard lock(mutex_);
            if (options_.report) {
                try {
                    report_ = std::make_unique<Report>(*options_.report);
                } catch (const Error& failure) {
                    err_ << "zumbrela-batch: " << failure.message() << "\n";
                    return 2;
                }
            }
            files_ = std::move(*files);
            totals_.files = files_.size();
            progress_.Start(files_.size());
        }
        const bool finished = options_.jobs == 1 ? WalkInOrder(stop) : WalkAhead(stop);
        std::lock_guard lock(mutex_);
        if (!finished) {
            totals_.ended = "error";
            Close();
            return 1;
        }
        if (stop.status() != 0) totals_.ended = SignalNameOf(stop.status());
        Close();
        if (stop.status() != 0) return stop.status();
        return totals_.failed > 0 ? 1 : 0;
    }

private:
    std::string TargetOf(std::size_t row) const {
        return options_.output_dir + "/" + FileNameOf(files_[row]);
    }

    // The start of a row's turn.
    void Begin(std::size_t row) {
        row_started_ = Clock::now();
        row_bytes_ = SizeOf(files_[row]);
    }

    // True when the row's target is taken: the row is reported skipped.
    bool Skip(std::size_t row) {
        const std::string target = TargetOf(row);
        if (!FileExists(target)) return false;
        std::lock_guard lock(mutex_);
        ++totals_.skipped;
        Say("skipped   " + files_[row] + " (" + target + " exists)\n");
        Record(row, RowStatus::kSkipped, std::nullopt, target + " exists");
        return true;
    }

    // Writes the row's stream; false when that failed (the failure is reported).
    bool Publish(std::size_t row, std::span<const std::uint8_t> stream) {
        const std::string target = TargetOf(row);
        std::lock_guard lock(mutex_);
        try {
            WriteNewFile(target, stream);
        } catch (const Error& error) {
            FailLocked(row, error.message());
            return false;
        }
        ++totals_.written;
        totals_.source_bytes += row_bytes_.value_or(0);
        totals_.output_bytes += stream.size();
        bytes_read_ += row_bytes_.value_or(0);
        Say("converted " + files_[row] + " -> " + target + "\n");
        Record(row, RowStatus::kWritten, stream.size(), "");
        return true;
    }

    // Reports a failed row; true when the run goes on.
    bool Fail(std::size_t row, const std::exception_ptr& error) {
        std::string message;
        try {
            std::rethrow_exception(error);
        } catch (const Error& failure) {
            message = failure.message();
        }
        std::lock_guard lock(mutex_);
        FailLocked(row, message);
        return options_.keep_going;
    }

    void FailLocked(std::size_t row, const std::string& message) {
        ++totals_.failed;
        bytes_read_ += row_bytes_.value_or(0);
        progress_.Clear();
        out_.flush();
        err_ << "zumbrela-batch: " << files_[row] << ": " << message << "\n" << std::flush;
        Record(row, RowStatus::kFailed, std::nullopt, message);
    }

    // Called with the lock held, once a row's outcome is known.
    void Record(std::size_t row, RowStatus status, std::optional<std::uint64_t> output_bytes,
                const std::string& message) {
        if (report_)
            report_->Row({files_[row], TargetOf(row), status, row_bytes_, output_bytes, message,
                          SecondsSince(row_started_)});
        progress_.Update(totals_.done(), bytes_read_);
    }

    void Say(const std::string& line) {
        if (!lines_) return;
        progress_.Clear();
        out_ << line;
        // On a terminal the progress line is drawn again under it at once.
        if (progress_.enabled()) out_.flush();
    }

    // The closing line and object, with the lock held.
    void Close() {
        if (closed_) return;
        closed_ = true;
        progress_.Clear();
        totals_.seconds = SecondsSince(started_);
        if (lines_ && totals_.ended != "error") {
            out_ << totals_.written << " converted, " << totals_.skipped << " skipped";
            if (options_.keep_going) out_ << ", " << totals_.failed << " failed";
            if (totals_.ended != "completed")
                out_ << "; stopped by " << totals_.ended << " after " << totals_.done() << " of "
                     << totals_.files << " files";
            out_ << "\n";
        }
        out_.flush();
        if (report_) report_->Close(totals_);
    }

    // The first stop signal, on the signal's own thread: said at once, since the file at hand
    // may take a while yet.
    void Stopping(int status) {
        std::lock_guard lock(mutex_);
        if (options_.quiet || closed_) return;
        progress_.Clear();
        err_ << "zumbrela-batch: " << SignalNameOf(status)
             << ": stopping once the file at hand is done (a second signal stops at once)\n"
             << std::flush;
    }

    // A second stop signal, on the signal's own thread: the file at hand is already whole
    // (or not begun) once the lock is ours.
    void EndNow(int status) {
        std::lock_guard lock(mutex_);
        if (!closed_) {
            totals_.ended = SignalNameOf(status);
            Close();
        }
        err_.flush();
        std::_Exit(status);
    }

    // Today's two walks over the rows; both stop taking rows once a stop signal came.
    // False when the run stopped at a failed file.
    bool WalkInOrder(const StopSignals& stop) {
        PictureReencoder reencoder(options_.type);
        for (std::size_t row = 0; row < files_.size() && stop.status() == 0; ++row) {
            Begin(row);
            if (Skip(row)) continue;
            std::span<const std::uint8_t> stream;
            try {
                stream = reencoder.Encode(files_[row], options_.quality);
            } catch (const Error&) {
                if (!Fail(row, std::current_exception())) return false;
                continue;
            }
            if (!Publish(row, stream) && !options_.keep_going) return false;
        }
        return true;
    }

    // The decoding and encoding done ahead on the workers. The skip test and the write stay
    // here, at each file's turn, so the lines, the skips and the stop at the first error are
    // those of the walk above.
    bool WalkAhead(const StopSignals& stop) {
        PassEngine engine(
            PassEngine::Settings(options_.type, options_.quality).Workers(options_.jobs));
        for (std::size_t row = 0; row < files_.size() && stop.status() == 0; ++row) {
            engine.Forget(row);
            Begin(row);
            if (Skip(row)) continue;
            // Files whose names are taken now will most likely be skipped: not worth decoding.
            const std::size_t end = std::min(files_.size(), row + engine.look_ahead());
            for (std::size_t ahead = row; ahead < end; ++ahead)
                if (!FileExists(TargetOf(ahead))) engine.Request(ahead, files_[ahead]);
            PassOutput output = engine.Wait(row, files_[row]);
            if (output.error) {
                if (!Fail(row, output.error)) return false;
                continue;
            }
            if (!Publish(row, output.stream) && !options_.keep_going) return false;
        }
        return true;
    }

    const BatchOptions& options_;
    std::ostream& out_;
    std::ostream& err_;
    const bool lines_;  // the per-file and closing lines on standard output
    std::mutex mutex_;
    Progress progress_;
    std::unique_ptr<Report> report_;
    std::vector<std::string> files_;
    Totals totals_;
    std::uint64_t bytes_read_ = 0;
    bool closed_ = false;
    Clock::time_point started_ = Clock::now();
    Clock::time_point row_started_{};
    std::optional<std::uint64_t> row_bytes_;
};

}  // namespace

int RunBatch(const BatchOptions& options, std::ostream& out, std::ostream& err) {
    BatchRun run(options, out, err);
    return run.Run();
}

}  // namespace zumbrela::cli
