#include "platform/file_io.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <thread>
#include <utility>

#include "platform/error.h"
#include "platform/file_descriptor_posix.h"
#include "platform/read_whole_file.h"

namespace zumbrela {
namespace {

std::string CannotOpen(const std::string& path, int error_number) {
    return "Cannot open file \"" + path + "\". " + SystemErrorText(error_number);
}

std::string CannotCreate(const std::string& path, int error_number) {
    return "Cannot create file \"" + path + "\". " + SystemErrorText(error_number);
}

std::string FolderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::span<const char> AsChars(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A link is written through to the file it names, as the Windows profile functions do,
// instead of being replaced by a plain file.
std::optional<std::string> ResolveLink(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) return std::nullopt;
    return std::string(resolved);
}

std::string TemporaryName(const std::string& path) {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
    return FolderOf(path) + "/.zumbrela-" + suffix + ".part";
}

// Gives `temporary` the name `target` unless something already has it. link() never
// replaces; file systems without hard links get renameat2's no-replace rename instead.
int PublishWithoutReplacing(const std::string& temporary, const std::string& target) {
    if (::link(temporary.c_str(), target.c_str()) == 0) {
        ::unlink(temporary.c_str());
        return 0;
    }
    const int link_error = errno;
    if (link_error == EEXIST) return EEXIST;
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    return errno;
#else
    return link_error;
#endif
}

}  // namespace

int WriteAll(int fd, std::span<const char> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return ENOSPC;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

std::string SystemErrorText(int error_number) {
    char buffer[256];
    // GNU strerror_r may return a static string instead of filling the buffer.
    const char* text = strerror_r(error_number, buffer, sizeof buffer);
    return text ? std::string(text) : std::string("Unknown error");
}

namespace {

int& CancelWriteEnd() {
    static int write_end = -1;
    return write_end;
}

// Readable once CancelWaitsForWriters was called: a byte is written and never read back.
int CancelDescriptor() {
    static const int read_end = [] {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
        CancelWriteEnd() = ends[1];
        return ends[0];
    }();
    return read_end;
}

// Waits, for the FIFO `fd` opened at `path` without blocking, for what a blocking open would
// have waited for: a writer. Only a blocking open tells that a writer is there before it writes
// anything, so one is made on a thread of its own, while this one also watches for bytes (a
// writer that came and went: the blocking open would then wait for the next one) and for
// CancelWaitsForWriters. Either way the thread's open is ended before this returns (a writer
// of our own, opened for a moment, lets it through), so no thread is left behind.
void WaitForFifoWriter(int fd, const std::string& path) {
    // Shared with the opener, which may outlive this call in the one case noted below.
    struct Done {
        int ends[2] = {-1, -1};  // readable once the opener's open returned
        ~Done() {
            for (int end : ends)
                if (end >= 0) ::close(end);
        }
    };
    auto done = std::make_shared<Done>();
    if (::pipe2(done->ends, O_CLOEXEC) != 0) throw Error(CannotOpen(path, errno));
    std::thread opener([done, path] {
        // Only the open tells; this descriptor is not read from.
        const int opened = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (opened >= 0) ::close(opened);
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(done->ends[1], &byte, 1);
    });
    pollfd waits[3] = {
        {done->ends[0], POLLIN, 0}, {fd, POLLIN, 0}, {CancelDescriptor(), POLLIN, 0}};
    int ready = 0;
    do {
        ready = ::poll(waits, waits[2].fd >= 0 ? 3 : 2, -1);
    } while (ready < 0 && errno == EINTR);
    bool writer_came = ready > 0 && (waits[0].revents != 0 || waits[1].revents != 0);
    if (waits[0].revents == 0) {
        // The opener still waits: this process holds a reader, so a writer opens at once and
        // lets it through.
        const int own_writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (own_writer < 0) {
            // The name no longer leads to this FIFO: the opener is left to wait for a writer
            // of whatever is there now, or to end with the process.
            opener.detach();
            throw Error(CannotOpen(path, errno));
        }
        opener.join();
        ::close(own_writer);
        if (!writer_came) {
            // A stop came first, but a writer may have come too before the opener had even
            // begun to open: with our own writer gone, a FIFO that has or had a writer of its
            // own has bytes, or still a writer (no event). Only one that never had one hangs up.
            pollfd left{fd, POLLIN, 0};
            while (::poll(&left, 1, 0) < 0 && errno == EINTR) {}
            writer_came = (left.revents & POLLIN) != 0 || (left.revents & POLLHUP) == 0;
        }
    } else {
        opener.join();
    }
    if (!writer_came) throw ReadCancelledError(path);
}

#ifndef O_PATH
#define O_PATH O_RDONLY
#endif

// open(2), but also for a path longer than the system takes whole (a file found deep in a
// folder walk): the folders are then gone through in pieces shorter than PATH_MAX, each
// opened only to look up the next, links followed as a whole path's open follows them.
int OpenDeep(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags);
    if (fd >= 0 || errno != ENAMETOOLONG) return fd;
    int folder = path.starts_with('/') ? ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC) : AT_FDCWD;
    if (folder == -1) return -1;
    const auto step = [&folder](int next) {
        const int error_number = errno;
        if (folder >= 0) ::close(folder);
        folder = next;
        errno = error_number;
        return next >= 0;
    };
    std::size_t at = 0;
    while (path.size() - at >= PATH_MAX) {
        const std::size_t end = path.rfind('/', at + PATH_MAX - 1);
        if (end == std::string::npos || end <= at) {
            // One name longer than a whole path may be.
            step(-1);
            errno = ENAMETOOLONG;
            return -1;
        }
        const std::string piece = path.substr(at, end - at);
        if (!step(::openat(folder, piece.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC))) return -1;
        at = end + 1;
    }
    step(::openat(folder, path.c_str() + at, flags));
    return folder;
}

// Opens a source to be read, its size no more than `max_bytes`, says what it is and hands its
// descriptor over. Without
// O_NONBLOCK, opening a FIFO would wait for a writer where no stop could end it; once one came,
// it reads as it always did (a regular file reads alike either way).
int OpenToRead(const std::string& path, std::size_t max_bytes, struct stat& info) {
    Fd fd(OpenDeep(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) throw Error(CannotOpen(path, errno));
    if (::fstat(fd.get(), &info) != 0) throw Error(CannotOpen(path, errno));
    if (S_ISDIR(info.st_mode)) throw Error(CannotOpen(path, EISDIR));
    if (!S_ISREG(info.st_mode)) {
        if (S_ISFIFO(info.st_mode)) WaitForFifoWriter(fd.get(), path);
        const int flags = ::fcntl(fd.get(), F_GETFL);
        if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
            throw Error(CannotOpen(path, errno));
    }
    if (info.st_size < 0 || static_cast<unsigned long long>(info.st_size) > max_bytes)
        throw OutOfMemoryError();
    return fd.release();
}

template <class Buffer>
void ReadInto(const std::string& path, Buffer& buffer, std::size_t max_bytes) {
    struct stat info {};
    Fd fd(OpenToRead(path, max_bytes, info));

    detail::ReadAllInto(buffer, static_cast<std::size_t>(info.st_size), max_bytes,
                        [&](std::uint8_t* at, std::size_t room) {
                            for (;;) {
                                const ssize_t n = ::read(fd.get(), at, room);
                                if (n >= 0) return static_cast<std::size_t>(n);
                                if (errno != EINTR) throw Error(CannotOpen(path, errno));
                            }
                        });
}

std::string ChangedWhileRead(const std::string& path) {
    return "Cannot open file \"" + path + "\". The file changed while it was read";
}

std::int64_t ChangeTime(const struct stat& info) {
    return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
}

// One read(2), going on after an interruption; 0 at the end of the file.
std::size_t ReadSome(int fd, const std::string& path, std::uint8_t* at, std::size_t room) {
    for (;;) {
        const ssize_t n = ::read(fd, at, room);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) throw Error(CannotOpen(path, errno));
    }
}

}  // namespace

void CancelWaitsForWriters() {
    if (CancelDescriptor() < 0) return;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(CancelWriteEnd(), &byte, 1);
}

void ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& buffer,
                   std::size_t max_bytes) {
    ReadInto(path, buffer, max_bytes);
}

void ReadWholeFile(const std::string& path, LargeBytes& buffer, std::size_t max_bytes) {
    ReadInto(path, buffer, max_bytes);
}

OpenedFile::OpenedFile(const std::string& path, std::span<std::uint8_t> head, std::size_t max_bytes)
    : path_(path), handle_(-1), max_bytes_(max_bytes) {
    // As ReadInto opens: a FIFO waits for its writer where a stop can end the wait.
    struct stat info {};
    Fd fd(OpenToRead(path, max_bytes, info));
    regular_ = S_ISREG(info.st_mode);
    size_ = regular_ ? static_cast<std::uint64_t>(info.st_size) : 0;
    changed_ = ChangeTime(info);
    std::size_t got = 0;
    while (got < head.size()) {
        const std::size_t n = ReadSome(fd.get(), path, head.data() + got, head.size() - got);
        if (n == 0) break;
        got += n;
    }
    head_ = head.first(got);
    handle_ = fd.release();
}

OpenedFile::~OpenedFile() { Close(); }

void OpenedFile::Close() noexcept {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = -1;
}

void OpenedFile::ReadRest(LargeBytes& buffer) {
    const int fd = static_cast<int>(handle_);
    if (fd < 0) throw Error(CannotOpen(path_, EBADF));
    detail::ReadAllInto(
        buffer, static_cast<std::size_t>(size_), max_bytes_,
        [&](std::uint8_t* at, std::size_t room) { return ReadSome(fd, path_, at, room); }, head_);
}

void OpenedFile::ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) const {
    const int fd = static_cast<int>(handle_);
    if (fd < 0) throw Error(CannotOpen(path_, EBADF));
    std::size_t got = 0;
    while (got < into.size()) {
        const ssize_t n =
            ::pread(fd, into.data() + got, into.size() - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw Error(CannotOpen(path_, errno));
        // The file ends before bytes it held when it was measured.
        if (n == 0) throw Error(ChangedWhileRead(path_));
        got += static_cast<std::size_t>(n);
    }
}

void OpenedFile::CheckUnchanged() const {
    struct stat info {};
    if (handle_ < 0) throw Error(CannotOpen(path_, EBADF));
    if (::fstat(static_cast<int>(handle_), &info) != 0) throw Error(CannotOpen(path_, errno));
    if (static_cast<std::uint64_t>(info.st_size) != size_ || ChangeTime(info) != changed_)
        throw Error(ChangedWhileRead(path_));
}

namespace {

// O_TMPFILE's answers for a folder or system that cannot make a file without a name.
bool NoUnnamedFiles(int error_number) {
    return error_number == EOPNOTSUPP || error_number == EISDIR || error_number == EINVAL ||
           error_number == ENOENT;
}

// Gives the unnamed file `fd` the name `target`: through /proc, which anyone may, and else
// by AT_EMPTY_PATH, which needs the right to read any file. 0, EEXIST, or the error that
// sends the caller to a named temporary file.
int LinkUnnamed(int fd, const std::string& target) {
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    if (::linkat(AT_FDCWD, proc, AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    if (errno == EEXIST) return EEXIST;
    if (::linkat(fd, "", AT_FDCWD, target.c_str(), AT_EMPTY_PATH) == 0) return 0;
    return errno;
}

// The bytes in a file with no name, published under `target`. nullopt where the folder's file
// system cannot do that (nothing is left behind either way); else 0, EEXIST or the failure.
std::optional<int> PublishUnnamed(const std::string& target, std::span<const std::uint8_t> bytes) {
#ifdef O_TMPFILE
    Fd fd(::open(FolderOf(target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
    if (fd.get() < 0) {
        if (NoUnnamedFiles(errno)) return std::nullopt;
        return errno;
    }
    if (const int error_number = WriteAll(fd.get(), AsChars(bytes)); error_number != 0)
        return error_number;
    const int linked = LinkUnnamed(fd.get(), target);
    // Where the name could not be given for want of links (a file system that has unnamed files
    // but no hard links), the named temporary file still can.
    if (linked != 0 && linked != EEXIST)
        return linked == EPERM || linked == ENOENT ? std::optional<int>()
                                                   : std::optional<int>(linked);
    if (fd.release_and_close() != 0 && linked == 0) {
        // The name is given but the bytes did not all reach the disk: take the name back.
        const int error_number = errno;
        ::unlink(target.c_str());
        return error_number;
    }
    return linked;
#else
    (void)target;
    (void)bytes;
    return std::nullopt;
#endif
}

}  // namespace

NewFile PublishNewFile(const std::string& path, std::span<const std::uint8_t> bytes) {
    if (const std::optional<int> unnamed = PublishUnnamed(path, bytes)) {
        if (*unnamed == EEXIST) return NewFile::kTaken;
        if (*unnamed != 0) throw Error(CannotCreate(path, *unnamed));
        return NewFile::kWritten;
    }
    // The link that publishes never replaces, so a taken name needs no look of its own first.
    const std::string temporary = TemporaryName(path);
    Fd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd.get() < 0) throw Error(CannotCreate(path, errno));

    int error_number = WriteAll(fd.get(), AsChars(bytes));
    bool written = error_number == 0;
    if (fd.release_and_close() != 0 && written) {
        error_number = errno;
        written = false;
    }
    if (written) error_number = PublishWithoutReplacing(temporary, path);
    if (!written || error_number != 0) {
        ::unlink(temporary.c_str());
        if (written && error_number == EEXIST) return NewFile::kTaken;
        throw Error(CannotCreate(path, error_number));
    }
    return NewFile::kWritten;
}

void WriteNewFile(const std::string& path, std::span<const std::uint8_t> bytes) {
    if (PublishNewFile(path, bytes) == NewFile::kTaken) throw Error(CannotCreate(path, EEXIST));
}

AppendFile::AppendFile(const std::string& path)
    : path_(path),
      // O_EXCL refuses any existing name, a link (even a dangling one) included.
      handle_(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666)) {
    if (handle_ < 0) throw Error(CannotCreate(path, errno));
}

AppendFile::~AppendFile() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

void AppendFile::Append(std::string_view bytes) {
    if (handle_ < 0) throw Error("Cannot write file \"" + path_ + "\". " + SystemErrorText(EBADF));
    if (const int error_number = WriteAll(static_cast<int>(handle_), bytes); error_number != 0) {
        // A write cut short leaves what was whole before it: a reader never finds half a record.
        if (::ftruncate(static_cast<int>(handle_), static_cast<off_t>(size_)) == 0)
            ::lseek(static_cast<int>(handle_), static_cast<off_t>(size_), SEEK_SET);
        throw Error("Cannot write file \"" + path_ + "\". " + SystemErrorText(error_number));
    }
    size_ += bytes.size();
}

void AppendFile::Close() {
    if (handle_ < 0) return;
    const int fd = static_cast<int>(std::exchange(handle_, -1));
    if (::close(fd) != 0)
        throw Error("Cannot write file \"" + path_ + "\". " + SystemErrorText(errno));
}

namespace {

// Whether we may write the file itself. Root may write anything, but is held to a file that
// nobody may write, as the system's profile functions hold an administrator to a read-only
// file.
bool MayWrite(const std::string& path, const struct stat& info) {
    if (::geteuid() == 0) return (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
    return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

}  // namespace

bool ReplaceFile(const std::string& path, std::string_view bytes) {
    const std::optional<std::string> target = ResolveLink(path);
    if (!target) return false;
    struct stat old {};
    const bool existed = ::stat(target->c_str(), &old) == 0;
    if (existed && !S_ISREG(old.st_mode)) return false;
    // Renaming needs only the folder's permission; the file's own must be asked for too, or
    // a file its user made read-only would be replaced all the same.
    if (existed && !MayWrite(*target, old)) return false;

    const std::string temporary = TemporaryName(*target);
    // 0666 under the umask is what a new file gets; an old file's permissions are copied.
    Fd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd.get() < 0) return false;

    bool ok = true;
    if (existed) {
        ok = ::fchmod(fd.get(), old.st_mode & 07777) == 0;
        // The new file must belong to whoever owned the old one. Only root can give it back;
        // anyone else would silently make another user's file their own, so that fails.
        if (ok && (old.st_uid != ::geteuid() || old.st_gid != ::getegid()))
            ok = ::fchown(fd.get(), old.st_uid, old.st_gid) == 0;
    }
    ok = ok && WriteAll(fd.get(), bytes) == 0 && ::fsync(fd.get()) == 0;
    ok = (fd.release_and_close() == 0) && ok;
    ok = ok && ::rename(temporary.c_str(), target->c_str()) == 0;
    if (!ok) ::unlink(temporary.c_str());
    return ok;
}

std::optional<std::string> ReadRegularFile(const std::string& path, std::size_t max_bytes) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) return std::nullopt;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    if (static_cast<unsigned long long>(info.st_size) > max_bytes) return std::nullopt;
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(info.st_size));
    char chunk[8192];
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return bytes;
        // A file that grew while it was read.
        if (static_cast<std::size_t>(n) > max_bytes - bytes.size()) return std::nullopt;
        bytes.append(chunk, static_cast<std::size_t>(n));
    }
}

PathKind KindOfPath(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return errno == ENOENT ? PathKind::kMissing : PathKind::kOther;
    return S_ISREG(info.st_mode) ? PathKind::kFile : PathKind::kOther;
}

bool FileExists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

std::optional<std::uint64_t> RegularFileSize(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        if (errno != ENAMETOOLONG) return std::nullopt;
        // A FIFO opened without blocking waits for nobody.
        const Fd fd(OpenDeep(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
        if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0) return std::nullopt;
    }
    if (!S_ISREG(info.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(info.st_size);
}

bool DirectoryExists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace zumbrela
