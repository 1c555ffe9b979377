#include "progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>

namespace zumbrela::cli {

// Often enough to look alive, seldom enough to cost nothing on a slow terminal.
constexpr auto kRedrawEvery = std::chrono::milliseconds(200);

// Negative input counts as 0 and the rest rounds to the nearest second: 3725.4 gives "1:02:05", 65
// gives "1:05".
std::string Clock(double seconds) {
    const long total = std::lround(std::max(0.0, seconds));
    char text[32];
    if (total >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60,
                      total % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
    return text;
}

Progress::Progress(std::ostream& terminal, bool enabled) : terminal_(terminal), enabled_(enabled) {}

void Progress::Start(std::size_t files, std::uint64_t total_bytes) {
    files_ = files;
    total_bytes_ = total_bytes;
    start_ = std::chrono::steady_clock::now();
}

void Progress::Update(std::size_t done, std::uint64_t bytes_read, std::uint64_t bytes_done) {
    done_ = done;
    bytes_ = bytes_read;
    bytes_done_ = bytes_done;
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    if (shown_ > 0 && now - drawn_ < kRedrawEvery && done_ < files_) return;
    drawn_ = now;
    Draw();
}

void Progress::Draw() {
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    char line[160];
    int length = std::snprintf(line, sizeof line, "%zu/%zu files, %.1f MB read", done_, files_,
                               static_cast<double>(bytes_) / 1e6);
    if (done_ > 0 && elapsed > 0) {
        const double rate = static_cast<double>(done_) / elapsed;
        // By bytes where they are known: a few small files done say little of a large one to
        // come, and counted by files the line would say "0:00 left" for all of it.
        const double left =
            total_bytes_ > 0 && bytes_done_ > 0
                ? elapsed *
                      static_cast<double>(total_bytes_ - std::min(bytes_done_, total_bytes_)) /
                      static_cast<double>(bytes_done_)
                : static_cast<double>(files_ - done_) / rate;
        length += std::snprintf(line + length, sizeof line - static_cast<std::size_t>(length),
                                ", %.1f files/s, %s left", rate, Clock(left).c_str());
    }
    const std::size_t now_shown = static_cast<std::size_t>(length);
    std::string text = "\r" + std::string(line, now_shown);
    // Spaces over what a longer line left behind: no terminal control codes needed.
    if (shown_ > now_shown) text += std::string(shown_ - now_shown, ' ') + "\r" + line;
    terminal_ << text << std::flush;
    shown_ = now_shown;
}

void Progress::Clear() {
    if (!enabled_ || shown_ == 0) return;
    terminal_ << '\r' << std::string(shown_, ' ') << '\r' << std::flush;
    shown_ = 0;
}

}  // namespace zumbrela::cli
