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
#include "platform/error.h"
#include "platform/file_io.h"
#include "platform/path_name.h"
#include "progress.h"
#include "report.h"

namespace zumbrela::cli {
namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::optional<std::uint64_t> SizeOf(const std::string& path) { return RegularFileSize(path); }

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
        // Outlives the closing line and object: pictures still being made ahead when the run
        // stops are let end only after them.
        std::unique_ptr<PassEngine> engine;
        // Checked before any picture is read: a run into a folder that is not there would
        // fail every file, one at a time, after decoding each.
        if (!DirectoryExists(options_.output_dir)) {
            err_ << "zumbrela-batch: " << Printable(options_.output_dir)
                 << (FileExists(options_.output_dir) ? ": the output folder is a file"
                                                     : ": the output folder does not exist")
                 << "\n";
            return 2;
        }
        std::string error;
        std::optional<FileList> files = GatherFiles(options_, error);
        if (!files) {
            err_ << "zumbrela-batch: " << Printable(error) << "\n";
            return 2;
        }
        {
            std::lock_guard lock(mutex_);
            if (options_.report) {
                if (const std::optional<std::string> clash = ReportClash(files->files)) {
                    err_ << "zumbrela-batch: " << Printable(*clash) << "\n";
                    return 2;
                }
                try {
                    report_ = std::make_unique<Report>(*options_.report);
                } catch (const Error& failure) {
                    err_ << "zumbrela-batch: " << Printable(failure.message()) << "\n";
                    return 2;
                }
            }
            files_ = std::move(files->files);
            totals_.files = files_.size() + files->unreadable.size();
            std::uint64_t total_bytes = 0;
            // Only a terminal shows the estimate; elsewhere the sizes would cost a look at
            // every file for nothing.
            if (progress_.enabled())
                for (const std::string& file : files_) total_bytes += SizeOf(file).value_or(0);
            progress_.Start(totals_.files, total_bytes);
            for (const UnreadableFolder& folder : files->unreadable) FolderFailed(folder);
        }
        const bool finished = Walk(stop, engine);
        std::lock_guard lock(mutex_);
        if (!finished || ReportFailed()) {
            totals_.ended = "error";
            Close();
            if (ReportFailed())
                err_ << "zumbrela-batch: " << Printable(*report_->failure()) << "\n";
            return 1;
        }
        if (stop.status() != 0) totals_.ended = SignalNameOf(stop.status());
        Close();
        if (ReportFailed()) {
            // The closing object was the write that failed.
            err_ << "zumbrela-batch: " << Printable(*report_->failure()) << "\n";
            return 1;
        }
        if (stop.status() != 0) return stop.status();
        return totals_.failed > 0 ? 1 : 0;
    }

private:
    bool ReportFailed() const { return report_ && report_->failure(); }

    // A report named like one of the run's outputs would take that name first, and the picture
    // would be skipped for it; sources and lists exist, so the report's own never-replacing
    // open refuses them.
    std::optional<std::string> ReportClash(const std::vector<std::string>& files) const {
        namespace fs = std::filesystem;
        const std::string& report = *options_.report;
        if (report == "-") return std::nullopt;
        const std::string_view name = FileNameOf(report);
        std::error_code ec;
        const fs::path folder = fs::path(std::u8string(report.begin(), report.end())).parent_path();
        const fs::path output(
            std::u8string(options_.output_dir.begin(), options_.output_dir.end()));
        if (!fs::equivalent(folder.empty() ? fs::path(".") : folder, output, ec) || ec)
            return std::nullopt;
        for (const std::string& file : files)
            if (FileNameOf(file) == name)
                return report + ": is where " + file +
                       " would be written; the report needs a name of its own";
        return std::nullopt;
    }

    std::string TargetOf(std::size_t row) const {
        return options_.output_dir + "/" + std::string(FileNameOf(files_[row]));
    }

    // The start of a row's turn.
    void Begin(std::size_t row) {
        row_ = row;
        row_started_ = Clock::now();
        row_bytes_ = SizeOf(files_[row]);
    }

    // A row whose target was taken at its turn.
    void Skipped(std::size_t row) {
        std::lock_guard lock(mutex_);
        SkippedLocked(row);
    }

    void SkippedLocked(std::size_t row) {
        ++totals_.skipped;
        const std::string target = TargetOf(row);
        Say("skipped   " + Printable(files_[row]) + " (" + Printable(target) + " exists)\n");
        Record(row, RowStatus::kSkipped, std::nullopt, target + " exists");
    }

    // Writes the row's stream. A file that cannot be written is a failed row: reported here
    // with --keep-going, else thrown on to end the pass.
    void Publish(std::size_t row, std::span<const std::uint8_t> stream) {
        const std::string target = TargetOf(row);
        std::lock_guard lock(mutex_);
        try {
            if (PublishNewFile(target, stream) == NewFile::kTaken) {
                // Another run (or share) took the name since this row's skip test: it is done.
                SkippedLocked(row);
                return;
            }
        } catch (const Error& error) {
            if (!options_.keep_going) throw;
            FailLocked(row, error.message());
            return;
        }
        ++totals_.written;
        totals_.source_bytes += row_bytes_.value_or(0);
        totals_.output_bytes += stream.size();
        bytes_read_ += row_bytes_.value_or(0);
        Say("converted " + Printable(files_[row]) + " -> " + Printable(target) + "\n");
        Record(row, RowStatus::kWritten, stream.size(), "");
    }

    // A row whose picture could not be made, with --keep-going: reported, and the run goes on.
    void Failed(std::size_t row, const std::exception_ptr& error) {
        try {
            std::rethrow_exception(error);
        } catch (const ReadCancelledError&) {
            // Stopped before its first byte came: not done, and the next turn ends the run.
        } catch (const Error& failure) {
            std::lock_guard lock(mutex_);
            FailLocked(row, failure.message());
        }
    }

    // A folder that could not be listed, with --keep-going: failed as a file is, and the run
    // goes on. Called with the lock held, before the first row.
    void FolderFailed(const UnreadableFolder& folder) {
        ++totals_.failed;
        err_ << "zumbrela-batch: " << Printable(folder.path) << ": " << folder.message << "\n"
             << std::flush;
        if (report_)
            report_->Row({folder.path, "", RowStatus::kFailed, std::nullopt, std::nullopt,
                          folder.message, 0});
        progress_.Update(totals_.done(), bytes_read_, bytes_done_);
    }

    void FailLocked(std::size_t row, const std::string& message) {
        ++totals_.failed;
        bytes_read_ += row_bytes_.value_or(0);
        progress_.Clear();
        out_.flush();
        err_ << "zumbrela-batch: " << Printable(files_[row]) << ": " << Printable(message) << "\n"
             << std::flush;
        Record(row, RowStatus::kFailed, std::nullopt, message);
    }

    // Called with the lock held, once a row's outcome is known.
    void Record(std::size_t row, RowStatus status, std::optional<std::uint64_t> output_bytes,
                const std::string& message) {
        bytes_done_ += row_bytes_.value_or(0);
        if (report_)
            report_->Row({files_[row], TargetOf(row), status, row_bytes_, output_bytes, message,
                          SecondsSince(row_started_)});
        progress_.Update(totals_.done(), bytes_read_, bytes_done_);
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
        // A FIFO at hand that nobody feeds is given up: its row is not begun.
        CancelWaitsForWriters();
        std::lock_guard lock(mutex_);
        if (closed_) return;
        // Nothing more is begun, and a row at hand that no worker has begun yet ends its turn
        // now, however long the pictures being made ahead take.
        if (engine_) engine_->Stop();
        if (options_.quiet) return;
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

    // The walk is the engine's; these are the tool's steps in it. A stop signal ends it before
    // the next row's turn. False when the run stopped at a failed file.
    bool Walk(const StopSignals& stop, std::unique_ptr<PassEngine>& engine) {
        PassEngine::Settings settings(options_.type, options_.quality);
        // One job keeps all the work on this thread, each file read when its turn comes.
        if (options_.jobs == 1)
            settings.OnCallingThread();
        else
            settings.Workers(options_.jobs);
        PassSteps steps;
        steps.peek = [this](std::size_t row) { return PassRow{files_[row], TargetOf(row)}; };
        steps.turn = [this, &stop](std::size_t row) -> std::optional<PassRow> {
            {
                std::lock_guard lock(mutex_);
                if (stop.status() != 0) {
                    // Every row before this one is done: the run's record is whole now, and
                    // pictures still being made ahead are only let end, unseen, after it.
                    totals_.ended = SignalNameOf(stop.status());
                    Close();
                    return std::nullopt;
                }
                if (ReportFailed()) return std::nullopt;
            }
            Begin(row);
            return PassRow{files_[row], TargetOf(row)};
        };
        steps.skip = [](std::size_t, const PassRow& row) { return FileExists(row.target); };
        steps.skipped = [this](std::size_t row, const PassRow&) { Skipped(row); };
        steps.publish = [this](std::size_t row, const PassRow&,
                               std::span<const std::uint8_t> stream) { Publish(row, stream); };
        if (options_.keep_going)
            steps.failed = [this](std::size_t row, const PassRow&, std::exception_ptr error) {
                Failed(row, error);
            };
        try {
            engine = std::make_unique<PassEngine>(settings);
            {
                std::lock_guard lock(mutex_);
                engine_ = engine.get();
                // A stop that came while the engine was being made.
                if (stop.status() != 0) engine_->Stop();
            }
            RunPass(*engine, files_.size(), steps);
        } catch (const ReadCancelledError&) {
            // A stop ended the row's turn before its picture was begun (a FIFO's wait for its
            // first bytes, or no worker free for it yet).
        } catch (const Error& error) {
            // Whatever ended the pass, it did so at the row whose turn it was.
            std::lock_guard lock(mutex_);
            FailLocked(row_, error.message());
            return false;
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
    PassEngine* engine_ = nullptr;  // the run's, once made
    std::vector<std::string> files_;
    Totals totals_;
    std::uint64_t bytes_read_ = 0;
    std::uint64_t bytes_done_ = 0;  // of the files done, whatever became of them
    bool closed_ = false;
    Clock::time_point started_ = Clock::now();
    std::size_t row_ = 0;  // the row whose turn it is
    Clock::time_point row_started_{};
    std::optional<std::uint64_t> row_bytes_;
};

}  // namespace

int RunBatch(const BatchOptions& options, std::ostream& out, std::ostream& err) {
    BatchRun run(options, out, err);
    return run.Run();
}

}  // namespace zumbrela::cli
