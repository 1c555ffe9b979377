#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

namespace zumbrela {
class AppendFile;
}

namespace zumbrela::cli {

enum class RowStatus { kWritten, kSkipped, kFailed };

// What became of one file.
struct RowRecord {
    std::string source;
    std::string target;
    RowStatus status = RowStatus::kWritten;
    // Unknown for a source that could not be examined; output bytes only for a written file.
    std::optional<std::uint64_t> source_bytes;
    std::optional<std::uint64_t> output_bytes;
    // Why a file failed or was skipped; empty for a written one.
    std::string message;
    double seconds = 0;
};

// How far a run came.
struct Totals {
    std::uint64_t files = 0;  // in the run (its share, with --shard)
    std::uint64_t written = 0;
    std::uint64_t skipped = 0;
    std::uint64_t failed = 0;
    std::uint64_t source_bytes = 0;  // of the written files
    std::uint64_t output_bytes = 0;
    double seconds = 0;
    // "completed", "error" (stopped at a failed file), or the name of the signal that stopped it.
    std::string ended = "completed";

    std::uint64_t done() const { return written + skipped + failed; }
};

// The JSON Lines report: one object per file, written and flushed as each file is done, so a
// run that is stopped leaves whole lines of what it did; and one closing object with the totals.
class Report {
public:
    // Standard output for "-", else the file `where`, made new: a name that is taken (a
    // source, an output, a link, anything) is refused. Throws Error.
    explicit Report(const std::string& where);
    ~Report();
    Report(const Report&) = delete;
    Report& operator=(const Report&) = delete;

    void Row(const RowRecord& row);
    void Close(const Totals& totals);

    // Why the report could not be written, once a write failed: nothing more is written then,
    // and the run must not end as if it had its record.
    const std::optional<std::string>& failure() const { return failure_; }

private:
    void Put(const std::string& line);

    std::unique_ptr<AppendFile> file_;
    std::ostream* out_;
    std::optional<std::string> failure_;
};

// `text` as a JSON string. A byte that is not part of valid UTF-8 becomes \udcXX (as Python's
// "surrogateescape" reads it), so a file name is kept exactly even when it is not UTF-8.
std::string JsonString(const std::string& text);

}  // namespace zumbrela::cli
