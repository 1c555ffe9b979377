// zumbrela-batch as a child the test talks to while it runs: its output read as it comes, its
// standard input from a file, its standard error on a terminal if asked, signals sent to it.
// Every wait has a deadline, so a tool that hangs fails the test instead of stopping the suite;
// a child still running at the end is killed by its process id and reaped.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace zumbrela::test {

class ChildProcess {
public:
    struct Options {
        std::string stdin_path = "/dev/null";
        bool stderr_on_terminal = false;
    };

    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 const Options& options) {
        int out_pipe[2];
        if (::pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        out_fd_ = out_pipe[0];
        int err_child = -1;
        if (options.stderr_on_terminal) {
            err_fd_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (err_fd_ < 0 || ::grantpt(err_fd_) != 0 || ::unlockpt(err_fd_) != 0)
                throw std::runtime_error("no terminal");
            err_child = ::open(::ptsname(err_fd_), O_RDWR | O_NOCTTY | O_CLOEXEC);
        } else {
            int err_pipe[2];
            if (::pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
            err_fd_ = err_pipe[0];
            err_child = err_pipe[1];
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, options.stdin_path.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err_child, 2);
        // The test's own signal state (a test runner may ignore SIGINT) is not the child's.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t signals;
        sigemptyset(&signals);
        posix_spawnattr_setsigmask(&attributes, &signals);
        sigaddset(&signals, SIGINT);
        sigaddset(&signals, SIGTERM);
        posix_spawnattr_setsigdefault(&attributes, &signals);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        const int spawned =
            ::posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        ::close(out_pipe[1]);
        ::close(err_child);
        if (spawned != 0) throw std::runtime_error("cannot start " + program);
    }

    ~ChildProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_fd_);
        ::close(err_fd_);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    void Signal(int signal) { ::kill(pid_, signal); }

    // Whether the child has not ended yet; it is left to be reaped by Finish.
    bool Running() const {
        siginfo_t info{};
        return ::waitid(P_PID, pid_, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
    }

    // Waits (up to a minute) until one of the tool's threads waits in the kernel for the other
    // end of a FIFO to be opened.
    bool WaitsForAFifoPartner() const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        const std::filesystem::path tasks = "/proc/" + std::to_string(pid_) + "/task";
        while (std::chrono::steady_clock::now() < deadline) {
            std::error_code ec;
            for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
                std::ifstream wchan(task.path() / "wchan");
                std::string where;
                if (std::getline(wchan, where) && where == "wait_for_partner") return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    // Reads what the child prints until `done` holds; false once a minute has passed or the
    // child's output ended first.
    bool ReadUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!done()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || (out_closed_ && err_closed_)) return false;
            ReadSome(static_cast<int>(left.count()));
        }
        return true;
    }

    bool ErrHas(const std::string& text) {
        return ReadUntil([&] { return err.find(text) != std::string::npos; });
    }

    bool OutLines(std::size_t lines) {
        return ReadUntil([&] {
            return static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n')) >= lines;
        });
    }

    // Reads the rest and reaps the child: its exit status, or -1 when it did not exit (killed
    // by a signal, or still running after a minute).
    int Finish() {
        const bool ended = ReadUntil([&] { return out_closed_ && err_closed_; });
        // Output that never ends means a child that hangs: it is ended here, and fails.
        if (!ended) ::kill(pid_, SIGKILL);
        int status = 0;
        const pid_t reaped = ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return ended && reaped > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string out;
    std::string err;

private:
    void ReadSome(int timeout_ms) {
        pollfd fds[2] = {{out_closed_ ? -1 : out_fd_, POLLIN, 0},
                         {err_closed_ ? -1 : err_fd_, POLLIN, 0}};
        if (::poll(fds, 2, timeout_ms) <= 0) return;
        char buffer[4096];
        for (int i = 0; i < 2; ++i) {
            if (fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            // A terminal whose other side closed reads as an error (EIO), not as an end.
            if (n <= 0) {
                (i == 0 ? out_closed_ : err_closed_) = true;
                continue;
            }
            (i == 0 ? out : err).append(buffer, static_cast<std::size_t>(n));
        }
    }

    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    bool out_closed_ = false;
    bool err_closed_ = false;
};

}  // namespace zumbrela::test
