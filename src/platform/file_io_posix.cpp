#include "platform/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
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

template <class Buffer>
void ReadInto(const std::string& path, Buffer& buffer, std::size_t max_bytes) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) throw Error(CannotOpen(path, errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) throw Error(CannotOpen(path, errno));
    if (S_ISDIR(info.st_mode)) throw Error(CannotOpen(path, EISDIR));
    if (info.st_size < 0 || static_cast<unsigned long long>(info.st_size) > max_bytes)
        throw OutOfMemoryError();

    detail::ReadAllInto(buffer, static_cast<std::size_t>(info.st_size), max_bytes,
                        [&](std::uint8_t* at, std::size_t room) {
                            for (;;) {
                                const ssize_t n = ::read(fd.get(), at, room);
                                if (n >= 0) return static_cast<std::size_t>(n);
                                if (errno != EINTR) throw Error(CannotOpen(path, errno));
                            }
                        });
}

}  // namespace

void ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& buffer,
                   std::size_t max_bytes) {
    ReadInto(path, buffer, max_bytes);
}

void ReadWholeFile(const std::string& path, LargeBytes& buffer, std::size_t max_bytes) {
    ReadInto(path, buffer, max_bytes);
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

std::optional<std::string> ReadRegularFile(const std::string& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) return std::nullopt;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    std::string bytes;
    char chunk[8192];
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return bytes;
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

bool DirectoryExists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace zumbrela
