#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/large_memory.h"

namespace zumbrela {

// Reads the whole file into `buffer`, reusing its capacity. A file that cannot be opened or
// read fails with "Cannot open file "<path>". <system text>"; one larger than `max_bytes`
// fails with OutOfMemoryError.
void ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& buffer,
                   std::size_t max_bytes = std::numeric_limits<std::size_t>::max());
void ReadWholeFile(const std::string& path, LargeBytes& buffer,
                   std::size_t max_bytes = std::numeric_limits<std::size_t>::max());

// A source file opened once, for a reader that looks at its first bytes before it decides how
// to read the rest: all of it into a buffer (ReadRest), or pieces where they lie (ReadAt).
class OpenedFile {
public:
    // Opens `path` as ReadWholeFile does, with its errors (a FIFO waited for alike), and reads
    // its first bytes into `head` (as many as it holds, fewer for a shorter file). A file larger
    // than `max_bytes` fails with OutOfMemoryError.
    OpenedFile(const std::string& path, std::span<std::uint8_t> head, std::size_t max_bytes);
    ~OpenedFile();
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;

    const std::string& path() const noexcept { return path_; }
    // The first bytes, as read when opened.
    std::span<const std::uint8_t> head() const noexcept { return head_; }
    // A regular file, whose pieces can be read where they lie; its size as measured when opened
    // (0 for anything else).
    bool regular() const noexcept { return regular_; }
    std::uint64_t size() const noexcept { return size_; }

    // The head and everything after it into `buffer`, exactly as ReadWholeFile fills it (its
    // capacity reused or replaced alike, the file read as it is by then). Once only, and never
    // after ReadAt.
    void ReadRest(LargeBytes& buffer);
    // Reads `into.size()` bytes from `offset` of a regular file, from any thread at once. A
    // file that ends before them has changed since it was measured: that throws "Cannot open
    // file "<path>". The file changed while it was read", as does a failed read (with the
    // system's text).
    void ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) const;
    // Throws the same error unless the file still has the size and time of last change it had
    // when opened: a picture read piece by piece is checked once it is read.
    void CheckUnchanged() const;
    void Close() noexcept;

private:
    std::string path_;
    std::intptr_t handle_;  // a descriptor, or a Windows HANDLE
    std::span<const std::uint8_t> head_;
    std::size_t max_bytes_;
    bool regular_ = false;
    std::uint64_t size_ = 0;
    std::int64_t changed_ = 0;  // the time of last change, in the system's own units
};

// Writes `bytes` as a new file at `path` and never replaces anything: the bytes go to a
// temporary file in the same folder first, which is then given the target name only if no
// file has taken it meanwhile. Any failure removes the temporary file and throws
// "Cannot create file "<path>". <system text>" (a short write, a full disk and an existing
// target included), so no partial output is ever left under either name.
void WriteNewFile(const std::string& path, std::span<const std::uint8_t> bytes);

// A read given up because CancelWaitsForWriters was called while it waited.
class ReadCancelledError : public Error {
public:
    explicit ReadCancelledError(const std::string& path)
        : Error("Cannot open file \"" + path + "\". Nobody wrote to it before the stop") {}
};

// Ends every wait of ReadWholeFile for the first bytes of a FIFO, now and from then on: such a
// read throws ReadCancelledError. A FIFO that nobody feeds must not keep a stop from working.
// May be called from any thread (a signal's); a no-op where sources are never FIFOs.
void CancelWaitsForWriters();

enum class NewFile { kWritten, kTaken };
// WriteNewFile, telling a name found taken at the moment of publishing (another run, or another
// share of one, got there first) apart from a failure: kTaken, with nothing written or left.
// Where the system can make a file without a name (Linux's O_TMPFILE), the bytes go there and
// the file is given its name only once whole, so not even a hard kill leaves a piece behind.
NewFile PublishNewFile(const std::string& path, std::span<const std::uint8_t> bytes);

// A file made new, for a record written bit by bit while a run goes on: never an existing
// file, and never through a link. Throws Error "Cannot create file ..." when it cannot be made
// and "Cannot write file ..." when a write fails.
class AppendFile {
public:
    explicit AppendFile(const std::string& path);
    ~AppendFile();
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    // All of `bytes` or, on a failure, none of them.
    void Append(std::string_view bytes);
    // Closes the file; a delayed write error (NFS, quotas) is thrown here.
    void Close();

private:
    std::string path_;
    std::intptr_t handle_;    // a descriptor, or a Windows HANDLE
    std::uint64_t size_ = 0;  // of the whole records written
};

// Replaces the whole content of `path` at once: the bytes go to a temporary file in the same
// folder, which is then renamed over the old file, so a reader sees the old file or the new
// one and never half of one, and a full disk leaves the old file alone. The old file's
// permissions, owner and group are kept; a link is written through to the file it names. A
// file we may not write (for root: one with no write permission at all) is left alone, and so
// is one whose owner or group the new file could not be given (another user's, unless we are
// root). False, with nothing changed, on any failure (the temporary file is always removed).
[[nodiscard]] bool ReplaceFile(const std::string& path, std::string_view bytes);

// The bytes of the regular file at `path` (links followed); nullopt when there is no such
// file, it cannot be read, or it holds more than `max_bytes` (nothing past that is read).
std::optional<std::string> ReadRegularFile(
    const std::string& path, std::size_t max_bytes = std::numeric_limits<std::size_t>::max());

enum class PathKind { kMissing, kFile, kOther };
// What `path` names, links followed: kOther for a folder, a device or a path that cannot be
// examined.
PathKind KindOfPath(const std::string& path);

// True for an existing file (links followed), false for a folder or nothing.
bool FileExists(const std::string& path);
// True for an existing folder (links followed).
bool DirectoryExists(const std::string& path);
// The size of the regular file at `path` (a link followed), also for a path longer than the
// system takes whole; nullopt for anything else, or when it cannot be looked at.
std::optional<std::uint64_t> RegularFileSize(const std::string& path);

// The system's text for an errno value, in English. Windows: the system's text for the
// matching Windows error (ENOTDIR: a folder on the way is missing; EISDIR: access denied).
std::string SystemErrorText(int error_number);

}  // namespace zumbrela
