// Rows the test holds back: a FIFO that the tool reads only at its row's turn (a pipe is never
// read ahead), fed when the test says; and a watch that sees which files the tool has read.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

namespace zumbrela::test {

// Writes all of `bytes` to `fd`, as far as the reader takes them; whether it took them all.
inline bool WriteAll(int fd, const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done == bytes.size();
}

class HeldRow {
public:
    explicit HeldRow(std::string path) : path_(std::move(path)) {
        if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
        // Opening for writing returns once the tool opens the row for reading: its turn came.
        opened_ = std::async(std::launch::async,
                             [this] { return ::open(path_.c_str(), O_WRONLY | O_CLOEXEC); });
    }
    ~HeldRow() {
        Release();
        if (fd_ >= 0) ::close(fd_);
    }

    // Waits (up to a minute) until the tool has opened the row.
    bool WaitForTurn() {
        if (fd_ < 0 && opened_.valid()) {
            if (opened_.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
                Release();
                return false;
            }
            fd_ = opened_.get();
        }
        return fd_ >= 0;
    }

    // Gives the tool the row's bytes and the end of the file.
    bool Feed(const std::vector<std::uint8_t>& bytes) {
        if (!WaitForTurn()) return false;
        const bool whole = WriteAll(fd_, bytes);
        ::close(fd_);
        fd_ = -1;
        return whole;
    }

private:
    // Frees a writer still waiting for a reader that never came.
    void Release() {
        if (!opened_.valid()) return;
        const int reader = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        const int fd = opened_.get();
        if (fd_ < 0) fd_ = fd;
        if (reader >= 0) ::close(reader);
    }

    std::string path_;
    std::future<int> opened_;
    int fd_ = -1;
};

// Sees files of one folder being read to the end and closed.
class ReadWatch {
public:
    explicit ReadWatch(const std::string& folder)
        : fd_(::inotify_init1(IN_CLOEXEC)),
          ok_(fd_ >= 0 && ::inotify_add_watch(fd_, folder.c_str(), IN_CLOSE_NOWRITE) >= 0) {}
    ~ReadWatch() {
        if (fd_ >= 0) ::close(fd_);
    }
    // Waits until every file named in `names` has been read and closed; false after a minute.
    bool WaitUntilRead(std::vector<std::string> names) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        alignas(inotify_event) char buffer[4096];
        while (ok_ && !names.empty()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd ready{fd_, POLLIN, 0};
            if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0) std::erase(names, std::string(event->name));
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return ok_ && names.empty();
    }

private:
    int fd_;
    bool ok_;
};

}  // namespace zumbrela::test
