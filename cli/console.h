#pragma once

#include <functional>
#include <memory>

namespace zumbrela::cli {

// Whether standard error is a terminal, where a progress line may be drawn.
bool StandardErrorIsTerminal();

// Standard output without newline translation (Windows' text mode writes "\r\n"), so that a
// report written there has the bytes of a report written to a file.
void UseBinaryStandardOutput();

// Asks a run to stop when SIGINT or SIGTERM comes (Windows: Ctrl+C; Ctrl+Break or a closed
// console window count as SIGTERM). The first sets status() and calls `asked`; the run looks
// between files. A second one calls `end_now`, which must end the process. Both are called with
// the exit status, on a thread of their own.
// A signal the tool was started with ignored (a shell's background job) is taken all the same.
// Made before any other thread, so that the workers leave the signals to it.
class StopSignals {
public:
    StopSignals(std::function<void(int status)> asked, std::function<void(int status)> end_now);
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // 0 while nothing asked to stop; else the exit status: 130 for SIGINT, 143 for SIGTERM.
    int status() const;

    // Named here for the system's handler on Windows, which is called with no context.
    struct State;

private:
    std::unique_ptr<State> state_;
};

// "SIGINT" for 130, "SIGTERM" for 143.
const char* SignalNameOf(int status);

}  // namespace zumbrela::cli
