#include "console.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace zumbrela::cli {

bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

void UseBinaryStandardOutput() {}

// The signals are blocked in every thread and taken by one thread of ours with sigwait, so
// what a signal does is plain code: no handler runs in the middle of a write.
struct StopSignals::State {
    std::function<void(int)> asked;
    std::function<void(int)> end_now;
    sigset_t set{};
    int wake = 0;  // sent to our thread alone to end it
    std::atomic<int> status{0};
    std::atomic<bool> closing{false};
    std::thread thread;
};

StopSignals::StopSignals(std::function<void(int)> asked, std::function<void(int)> end_now)
    : state_(std::make_unique<State>()) {
    state_->asked = std::move(asked);
    state_->end_now = std::move(end_now);
    sigemptyset(&state_->set);
    // A shell starts a background job with SIGINT ignored; a script that sends it all the same
    // means it, so the signal is taken whatever the tool was started with.
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        ::signal(signal, SIG_DFL);
        sigaddset(&state_->set, signal);
    }
    // A closed pipe or a file size limit must fail the write with an error, so the row fails by
    // name and the usual clean-up runs, instead of killing the process mid-file.
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
    state_->wake = SIGTERM;
    ::pthread_sigmask(SIG_BLOCK, &state_->set, nullptr);
    state_->thread = std::thread([state = state_.get()] {
        for (;;) {
            int signal = 0;
            if (::sigwait(&state->set, &signal) != 0) continue;
            if (state->closing) return;
            // A closed terminal or a hang-up from a job scheduler asks to stop as SIGTERM does.
            const int status = 128 + (signal == SIGHUP ? SIGTERM : signal);
            int none = 0;
            if (state->status.compare_exchange_strong(none, status))
                state->asked(status);
            else
                state->end_now(status);
        }
    });
}

StopSignals::~StopSignals() {
    if (state_->thread.joinable()) {
        state_->closing = true;
        ::pthread_kill(state_->thread.native_handle(), state_->wake);
        state_->thread.join();
    }
    // The signals stay blocked: one that comes now finds the run over, and must not turn the
    // exit status of a finished run into a death by signal.
}

int StopSignals::status() const { return state_->status; }

const char* SignalNameOf(int status) { return status == 128 + SIGINT ? "SIGINT" : "SIGTERM"; }

}  // namespace zumbrela::cli
