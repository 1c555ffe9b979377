#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>

namespace zumbrela::cli {

// One line on a terminal that says how far a run has come: files done of all, megabytes read,
// the rate and the time left. Redrawn in place at most a few times a second; cleared before any
// other line is printed, so errors and the per-file lines never run into it. Does nothing when
// disabled.
class Progress {
public:
    Progress(std::ostream& terminal, bool enabled);
    // Once the files are known, with the sum of their sizes (0: not known); the clock starts
    // here.
    void Start(std::size_t files, std::uint64_t total_bytes);
    bool enabled() const { return enabled_; }
    // After each file: the files done, the bytes read, and the bytes of the files done
    // (skipped ones included), which measure how much is left.
    void Update(std::size_t done, std::uint64_t bytes_read, std::uint64_t bytes_done);
    // Before anything else is printed; the next Update draws the line again.
    void Clear();

private:
    void Draw();

    std::ostream& terminal_;
    bool enabled_;
    std::size_t files_ = 0;
    std::size_t done_ = 0;
    std::uint64_t bytes_ = 0;
    std::uint64_t total_bytes_ = 0;
    std::uint64_t bytes_done_ = 0;
    std::size_t shown_ = 0;  // characters of the line on screen now
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point drawn_{};
};

// Seconds as "1:02:03" or "2:03".
std::string Clock(double seconds);

}  // namespace zumbrela::cli
