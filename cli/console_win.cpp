/*
 * Tells whether standard error is a terminal, switches standard output to binary and turns console
 * events into stop requests. The constructor publishes its State through g_state before it
 * registers the handler, since an event may come at once. The handler stores the exit status in
 * the atomic, which the run reads through status().
 */
#include "console.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cstdio>

namespace zumbrela::cli {

bool StandardErrorIsTerminal() { return ::_isatty(::_fileno(stderr)) != 0; }

void UseBinaryStandardOutput() {
    // Text already buffered must go out under the old mode.
    std::fflush(stdout);
    ::_setmode(::_fileno(stdout), _O_BINARY);
}

struct StopSignals::State {
    std::function<void(int)> asked;
    std::function<void(int)> end_now;
    std::atomic<int> status{0};
};

namespace {

// The console calls its handlers on a thread of its own, with no way to pass them a context.
std::atomic<StopSignals::State*> g_state{nullptr};

constexpr int kInterrupted = 130;  // as a shell reports SIGINT
constexpr int kTerminated = 143;   // SIGTERM

}  // namespace

static BOOL WINAPI OnConsoleEvent(DWORD event) {
    StopSignals::State* state = g_state;
    if (state == nullptr) return FALSE;
    const int status = event == CTRL_C_EVENT ? kInterrupted : kTerminated;
    int none = 0;
    // Only the first event finds 0 here; a later one leaves the stored status alone and goes to
    // end_now.
    if (state->status.compare_exchange_strong(none, status))
        state->asked(status);
    else
        state->end_now(status);
    // TRUE keeps the default handler from ending the process on Ctrl+C.
    return TRUE;
}

StopSignals::StopSignals(std::function<void(int)> asked, std::function<void(int)> end_now)
    : state_(std::make_unique<State>()) {
    state_->asked = std::move(asked);
    state_->end_now = std::move(end_now);
    g_state = state_.get();
    ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

StopSignals::~StopSignals() {
    ::SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
    g_state = nullptr;
}

int StopSignals::status() const { return state_->status; }

const char* SignalNameOf(int status) { return status == kInterrupted ? "SIGINT" : "SIGTERM"; }

}  // namespace zumbrela::cli
