#pragma once

#include <unistd.h>

#include <span>
#include <utility>

namespace zumbrela {

// POSIX only: a file descriptor closed when it goes out of scope, so every way out of a
// function that opened a file closes it.
class Fd {
public:
    explicit Fd(int fd) noexcept : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const noexcept { return fd_; }
    // Hands the descriptor over; the caller closes it.
    int release() noexcept { return std::exchange(fd_, -1); }
    // close() reports delayed write errors (NFS, quotas); callers that wrote must see them.
    int release_and_close() noexcept { return ::close(release()); }

private:
    int fd_;
};

// Writes all of `bytes` to `fd`, going on after a partial write or an interruption. Returns 0,
// or the errno value of the failure (ENOSPC for a write that takes nothing).
int WriteAll(int fd, std::span<const char> bytes);

}  // namespace zumbrela
