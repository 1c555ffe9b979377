#include "console.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace zumbrela::cli {

bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

// The signals are blocked in every thread and taken by one thread of ours with sigwait, so
// what a signal does is plain code: no handler runs in the middle of a write.
struct StopSignals::State {
    std::function<void(int)> end_now;
    sigset_t set{};
    sigset_t old_mask{};
    int wake = 0;  // a signal of the set, sent to our thread to end it
    std::atomic<int> status{0};
    std::atomic<bool> closing{false};
    std::thread thread;
};

StopSignals::StopSignals(std::function<void(int)> end_now) : state_(std::make_unique<State>()) {
    state_->end_now = std::move(end_now);
    sigemptyset(&state_->set);
    for (int signal : {SIGINT, SIGTERM}) {
        struct sigaction old {};
        if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaddset(&state_->set, signal);
        state_->wake = signal;
    }
    ::pthread_sigmask(SIG_BLOCK, &state_->set, &state_->old_mask);
    if (state_->wake == 0) return;
    state_->thread = std::thread([state = state_.get()] {
        for (;;) {
            int signal = 0;
            if (::sigwait(&state->set, &signal) != 0) continue;
            if (state->closing) return;
            const int status = 128 + signal;
            int none = 0;
            if (!state->status.compare_exchange_strong(none, status)) state->end_now(status);
        }
    });
}

StopSignals::~StopSignals() {
    if (state_->thread.joinable()) {
        state_->closing = true;
        ::pthread_kill(state_->thread.native_handle(), state_->wake);
        state_->thread.join();
    }
    ::pthread_sigmask(SIG_SETMASK, &state_->old_mask, nullptr);
}

int StopSignals::status() const { return state_->status; }

const char* SignalNameOf(int status) { return status == 128 + SIGINT ? "SIGINT" : "SIGTERM"; }

}  // namespace zumbrela::cli
