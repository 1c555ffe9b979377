/*
 * Reads, creates, appends to and replaces files through Win32 calls, turning failures into
 * exceptions or into a false, empty or enum result. Whole-file reads open a handle, check its size
 * against a limit and let detail::ReadAllInto pull the bytes piece by piece. OpenedFile reads the
 * head first and keeps the handle, then serves the rest or reads at offsets, and can compare size
 * and write time with those seen on opening. Publishing and replacing go through a temporary file
 * in the target's folder, moved into place only after it is written and closed, while AppendFile
 * writes straight to its new name.
 */
#include "platform/file_io.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <utility>

#include "platform/error.h"
#include "platform/file_io.h"
#include "platform/read_whole_file.h"
#include "platform/win_text.h"

namespace zumbrela {
namespace {

// Paths are UTF-8 everywhere in the program and UTF-16 only here, at the system's door.

// "Already there" has two codes; the program shows one text for it.
DWORD Normalized(DWORD code) { return code == ERROR_ALREADY_EXISTS ? ERROR_FILE_EXISTS : code; }

std::string CannotOpen(const std::string& path, DWORD code) {
    return "Cannot open file \"" + path + "\". " + WindowsErrorText(code);
}

std::string CannotCreate(const std::string& path, DWORD code) {
    return "Cannot create file \"" + path + "\". " + WindowsErrorText(Normalized(code));
}

// Closes its handle when the scope ends, so the throws and early returns below do not leak it.
// INVALID_HANDLE_VALUE, which CreateFileW returns on failure, marks the empty state; a null handle
// would count as valid.
class Handle {
public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() {
        if (valid()) ::CloseHandle(handle_);
    }
    // A copy would close the same handle twice. CreateNew and OpenForReading can still return a
    // Handle by value, because the result is built directly in the caller's object.
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    // Hands the handle over; the caller closes it.
    HANDLE release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }
    // Closing reports delayed write errors (network shares); callers that wrote must see them.
    bool release_and_close() {
        // The field is emptied first, so the destructor does not close the handle again even when
        // CloseHandle reports a failure.
        HANDLE handle = handle_;
        handle_ = INVALID_HANDLE_VALUE;
        return ::CloseHandle(handle) != 0;
    }

private:
    HANDLE handle_;
};

// The result is never empty, which TemporaryName relies on when it calls back(). For example,
// "a/b.txt" gives "a", "b.txt" gives "." and "C:\b.txt" gives "C:\"; without its separator the
// last would mean the current folder of drive C.
std::string FolderOf(const std::string& path) {
    const auto slash = path.find_last_of("/\\");
    if (slash == std::string::npos) {
        // "C:name" lies in the current folder of drive C.
        return path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) : ".";
    }
    // A root keeps its separator: "\", "C:\".
    if (slash == 0 || (slash == 2 && path[1] == ':')) return path.substr(0, slash + 1);
    return path.substr(0, slash);
}

// The name lies in the target's own folder so that the final move is a rename within one folder.
// Each thread has its own generator, so no lock is needed.
std::string TemporaryName(const std::string& path) {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    // The 16 hex digits and the terminator take 17 of these 32 bytes.
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
    std::string folder = FolderOf(path);
    // No separator follows a colon: "C:" plus "\" would be the root of the drive, not its current
    // folder.
    if (folder.back() != '\\' && folder.back() != '/' && folder.back() != ':') folder += '\\';
    return folder + ".zumbrela-" + suffix + ".part";
}

// CREATE_NEW makes a clash with an existing name fail instead of overwriting that file, and a
// share mode of 0 keeps others from opening the file until it is closed.
Handle CreateNew(const std::wstring& path) {
    return Handle(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
}

// Sharing all three kinds of access lets the open succeed while another program is writing the
// file. It also means the file can grow, shrink or be renamed during a read, so readers cannot
// rely on the size they measured.
Handle OpenForReading(const std::string& path) {
    return Handle(::CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// Writes everything or gives the system's reason.
bool WriteAll(HANDLE file, const char* data, std::size_t size, DWORD& error) {
    std::size_t done = 0;
    while (done < size) {
        // WriteFile counts in 32 bits, so larger sizes must be cut: 3 GiB goes out as three pieces
        // of 1 GiB.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(file, data + done, chunk, &written, nullptr)) {
            error = ::GetLastError();
            return false;
        }
        // A success that wrote nothing would repeat this loop for ever, so it is reported as a
        // full disk. Empty input never enters the loop and succeeds.
        if (written == 0) {
            error = ERROR_DISK_FULL;
            return false;
        }
        done += written;
    }
    return true;
}

// The temporary file with the bytes, closed; the system's reason when that failed (the file
// is then already gone).
DWORD WriteTemporary(const std::wstring& temporary, const char* data, std::size_t size) {
    Handle file = CreateNew(temporary);
    // Returning here skips the delete below, which would otherwise remove a file of the same name
    // that this call did not create.
    if (!file.valid()) return ::GetLastError();
    DWORD error = ERROR_SUCCESS;
    bool written = WriteAll(file.get(), data, size, error);
    // The close runs whether or not the write succeeded, but its error counts only after a good
    // write, so the first cause is the one reported.
    if (!file.release_and_close() && written) {
        error = ::GetLastError();
        written = false;
    }
    // The delete has to follow the close, since the handle was opened without delete sharing.
    if (!written) ::DeleteFileW(temporary.c_str());
    return written ? ERROR_SUCCESS : error;
}

DWORD AttributesOf(const std::string& path) {
    return ::GetFileAttributesW(WideFromUtf8(path).c_str());
}

// The system error that matches an errno value, so a text built from either reads the same.
DWORD WindowsCodeFor(int error_number) {
    switch (error_number) {
        case ENOENT: return ERROR_FILE_NOT_FOUND;
        case ENOTDIR: return ERROR_PATH_NOT_FOUND;  // a folder on the way is missing
        case EISDIR: return ERROR_ACCESS_DENIED;    // what opening a folder as a file gives
        case EEXIST: return ERROR_FILE_EXISTS;
        case EACCES: return ERROR_ACCESS_DENIED;
        case ENOSPC: return ERROR_DISK_FULL;
        case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
        // ERROR_SUCCESS means "no counterpart" here and sends SystemErrorText to strerror.
        default: return ERROR_SUCCESS;
    }
}

}  // namespace

std::string SystemErrorText(int error_number) {
    const DWORD code = WindowsCodeFor(error_number);
    if (code != ERROR_SUCCESS) return WindowsErrorText(code);
    return std::strerror(error_number);
}

namespace {

// One body serves both buffer types. The measured size is only a starting figure, as the file may
// grow meanwhile, so max_bytes is handed on as well.
template <class Buffer>
void ReadInto(const std::string& path, Buffer& buffer, std::size_t max_bytes) {
    Handle file = OpenForReading(path);
    if (!file.valid()) throw Error(CannotOpen(path, ::GetLastError()));
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.get(), &size)) throw Error(CannotOpen(path, ::GetLastError()));
    // A file of exactly max_bytes passes; one byte more throws before anything is read.
    if (size.QuadPart < 0 || static_cast<unsigned long long>(size.QuadPart) > max_bytes)
        throw OutOfMemoryError();

    detail::ReadAllInto(buffer, static_cast<std::size_t>(size.QuadPart), max_bytes,
                        [&](std::uint8_t* at, std::size_t room) {
                            const auto want =
                                static_cast<DWORD>(std::min<std::size_t>(room, 1u << 30));
                            DWORD got = 0;
                            if (!::ReadFile(file.get(), at, want, &got, nullptr))
                                throw Error(CannotOpen(path, ::GetLastError()));
                            return static_cast<std::size_t>(got);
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

std::string ChangedWhileRead(const std::string& path) {
    return "Cannot open file \"" + path + "\". The file changed while it was read";
}

// One ReadFile from where the handle stands (`at` set: from that offset instead); 0 at the end.
std::size_t ReadSomeAt(HANDLE file, const std::string& path, std::uint8_t* into, std::size_t room,
                       const std::uint64_t* at) {
    const auto want = static_cast<DWORD>(std::min<std::size_t>(room, 1u << 30));
    DWORD got = 0;
    // A 64-bit offset is split into two 32-bit halves: 4294967301 becomes OffsetHigh 1 and Offset
    // 5.
    OVERLAPPED where{};
    if (at) {
        where.Offset = static_cast<DWORD>(*at);
        where.OffsetHigh = static_cast<DWORD>(*at >> 32);
    }
    if (!::ReadFile(file, into, want, &got, at ? &where : nullptr)) {
        const DWORD code = ::GetLastError();
        // A read with an explicit offset reports the end of the file as this error, while a plain
        // read succeeds with 0 bytes; callers see 0 for both.
        if (code == ERROR_HANDLE_EOF) return 0;
        throw Error(CannotOpen(path, code));
    }
    return static_cast<std::size_t>(got);
}

bool SizeAndChange(HANDLE file, std::uint64_t& size, std::int64_t& changed) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file, &info)) return false;
    // The high half is widened before the shift, because shifting a 32-bit value by 32 is
    // undefined. High 1 and low 5 give 4294967301.
    size = std::uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow;
    changed = static_cast<std::int64_t>(std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32 |
                                        info.ftLastWriteTime.dwLowDateTime);
    return true;
}

}  // namespace

// The local Handle owns the file until the last line. If the body throws, ~OpenedFile does not
// run, so handle_ must not be the only owner before then.
OpenedFile::OpenedFile(const std::string& path, std::span<std::uint8_t> head, std::size_t max_bytes)
    : path_(path),
      handle_(reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE)),
      max_bytes_(max_bytes) {
    Handle file = OpenForReading(path);
    if (!file.valid()) throw Error(CannotOpen(path, ::GetLastError()));
    regular_ = ::GetFileType(file.get()) == FILE_TYPE_DISK;
    if (regular_) {
        if (!SizeAndChange(file.get(), size_, changed_))
            throw Error(CannotOpen(path, ::GetLastError()));
    } else {
        LARGE_INTEGER size{};
        if (!::GetFileSizeEx(file.get(), &size)) throw Error(CannotOpen(path, ::GetLastError()));
        if (size.QuadPart < 0) throw OutOfMemoryError();
    }
    if (size_ > max_bytes) throw OutOfMemoryError();
    std::size_t got = 0;
    // A read may return less than asked, so the loop goes on until the head is full or the file
    // ends. A 100-byte file with a 4096-byte head leaves head_ with 100 bytes.
    while (got < head.size()) {
        const std::size_t n =
            ReadSomeAt(file.get(), path, head.data() + got, head.size() - got, nullptr);
        if (n == 0) break;
        got += n;
    }
    head_ = head.first(got);
    handle_ = reinterpret_cast<std::intptr_t>(file.release());
}

OpenedFile::~OpenedFile() { Close(); }

// Resetting handle_ makes a second call do nothing, so the destructor may follow an explicit
// Close.
void OpenedFile::Close() noexcept {
    const HANDLE file = reinterpret_cast<HANDLE>(handle_);
    if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
    handle_ = reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE);
}

// Reading continues from the handle's own position, just after the head, and head_ is passed along
// to supply the start. Call it before any ReadAt, since a read at an offset also moves the
// position of a synchronous handle.
void OpenedFile::ReadRest(LargeBytes& buffer) {
    const HANDLE file = reinterpret_cast<HANDLE>(handle_);
    if (file == INVALID_HANDLE_VALUE) throw Error(CannotOpen(path_, ERROR_INVALID_HANDLE));
    detail::ReadAllInto(
        buffer, static_cast<std::size_t>(size_), max_bytes_,
        [&](std::uint8_t* at, std::size_t room) {
            return ReadSomeAt(file, path_, at, room, nullptr);
        },
        head_);
}

// Fills all of `into` or throws; an empty span returns without reading.
void OpenedFile::ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) const {
    const HANDLE file = reinterpret_cast<HANDLE>(handle_);
    if (file == INVALID_HANDLE_VALUE) throw Error(CannotOpen(path_, ERROR_INVALID_HANDLE));
    // A handle opened for synchronous reads takes one read at a time, each at its own offset,
    // so reads from several threads never mix up where they read.
    std::size_t got = 0;
    while (got < into.size()) {
        // After a short read the next one starts where it stopped: offset 1000 with 300 bytes got
        // continues at 1300.
        const std::uint64_t at = offset + got;
        const std::size_t n = ReadSomeAt(file, path_, into.data() + got, into.size() - got, &at);
        // The file ends before bytes it held when it was measured.
        if (n == 0) throw Error(ChangedWhileRead(path_));
        got += n;
    }
}

// Asks the open handle, not the path, so the answer concerns the file that was opened and not one
// since put under the same name.
void OpenedFile::CheckUnchanged() const {
    const HANDLE file = reinterpret_cast<HANDLE>(handle_);
    if (file == INVALID_HANDLE_VALUE) throw Error(CannotOpen(path_, ERROR_INVALID_HANDLE));
    std::uint64_t size = 0;
    std::int64_t changed = 0;
    if (!SizeAndChange(file, size, changed)) throw Error(CannotOpen(path_, ::GetLastError()));
    if (size != size_ || changed != changed_) throw Error(ChangedWhileRead(path_));
}

// Windows' sources are never FIFOs that a read would wait on.
void CancelWaitsForWriters() {}

// The target name appears only once the complete bytes are in the temporary file. A taken name is
// an ordinary result, kTaken; other failures throw.
NewFile PublishNewFile(const std::string& path, std::span<const std::uint8_t> bytes) {
    // A target that is already taken is refused before any byte is written.
    if (AttributesOf(path) != INVALID_FILE_ATTRIBUTES) return NewFile::kTaken;

    const std::wstring temporary = WideFromUtf8(TemporaryName(path));
    DWORD error =
        WriteTemporary(temporary, reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (error != ERROR_SUCCESS) throw Error(CannotCreate(path, error));
    // Without MOVEFILE_REPLACE_EXISTING the move fails if the name was taken meanwhile; a name
    // Windows cannot hold fails here too, and the temporary file goes in either case.
    if (!::MoveFileExW(temporary.c_str(), WideFromUtf8(path).c_str(), MOVEFILE_WRITE_THROUGH)) {
        // The code is saved first because DeleteFileW may overwrite the last error.
        error = ::GetLastError();
        ::DeleteFileW(temporary.c_str());
        // Normalized folds both "already there" codes into one, so either counts as taken.
        if (Normalized(error) == ERROR_FILE_EXISTS) return NewFile::kTaken;
        throw Error(CannotCreate(path, error));
    }
    return NewFile::kWritten;
}

void WriteNewFile(const std::string& path, std::span<const std::uint8_t> bytes) {
    if (PublishNewFile(path, bytes) == NewFile::kTaken)
        throw Error(CannotCreate(path, ERROR_FILE_EXISTS));
}

namespace {

std::string CannotWrite(const std::string& path, DWORD code) {
    return "Cannot write file \"" + path + "\". " + WindowsErrorText(code);
}

}  // namespace

// Others may read the file while it grows, but cannot open it for writing or delete it.
AppendFile::AppendFile(const std::string& path)
    : path_(path),
      // CREATE_NEW refuses any existing name, a link included.
      handle_(reinterpret_cast<std::intptr_t>(::CreateFileW(
          WideFromUtf8(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr))) {
    if (reinterpret_cast<HANDLE>(handle_) == INVALID_HANDLE_VALUE)
        throw Error(CannotCreate(path, ::GetLastError()));
}

// A failed close goes unreported here, as a destructor should not throw; call Close first to learn
// of delayed write errors.
AppendFile::~AppendFile() {
    if (reinterpret_cast<HANDLE>(handle_) != INVALID_HANDLE_VALUE)
        ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

// When this throws, part of `bytes` may already be in the file; nothing is rolled back and the
// handle stays open.
void AppendFile::Append(std::string_view bytes) {
    const HANDLE file = reinterpret_cast<HANDLE>(handle_);
    if (file == INVALID_HANDLE_VALUE) throw Error(CannotWrite(path_, ERROR_INVALID_HANDLE));
    DWORD error = ERROR_SUCCESS;
    if (!WriteAll(file, bytes.data(), bytes.size(), error)) throw Error(CannotWrite(path_, error));
}

void AppendFile::Close() {
    const HANDLE file = reinterpret_cast<HANDLE>(handle_);
    if (file == INVALID_HANDLE_VALUE) return;
    // Emptied before the close can throw, so the destructor does not close it again. A later Close
    // returns quietly, and a later Append throws.
    handle_ = reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE);
    if (!::CloseHandle(file)) throw Error(CannotWrite(path_, ::GetLastError()));
}

// The old content stays in place until the finished temporary file is swapped in. The attributes
// read at the start pick the call, so if a file appears at a free name meanwhile, the move fails
// and the result is false.
bool ReplaceFile(const std::string& path, std::string_view bytes) {
    const DWORD attributes = AttributesOf(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    const std::wstring target = WideFromUtf8(path);
    const std::wstring temporary = WideFromUtf8(TemporaryName(path));
    if (WriteTemporary(temporary, bytes.data(), bytes.size()) != ERROR_SUCCESS) return false;
    // ReplaceFileW keeps the old file's attributes and access rights; a new file just moves.
    const bool moved =
        attributes == INVALID_FILE_ATTRIBUTES
            ? ::MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH) != 0
            : ::ReplaceFileW(target.c_str(), temporary.c_str(), nullptr,
                             REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) != 0;
    if (!moved) ::DeleteFileW(temporary.c_str());
    return moved;
}

std::optional<std::string> ReadRegularFile(const std::string& path, std::size_t max_bytes) {
    if (KindOfPath(path) != PathKind::kFile) return std::nullopt;
    Handle file = OpenForReading(path);
    if (!file.valid()) return std::nullopt;
    std::string bytes;
    char chunk[8192];
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(file.get(), chunk, sizeof chunk, &got, nullptr)) return std::nullopt;
        // An empty file gives an empty string, not nullopt.
        if (got == 0) return bytes;
        // The subtraction cannot wrap, because bytes.size() never exceeds max_bytes. With a limit
        // of 10000, a first chunk of 8192 leaves room for 1808, so a second of 2000 gives nullopt.
        if (got > max_bytes - bytes.size()) return std::nullopt;
        bytes.append(chunk, got);
    }
}

// Only the two "not found" codes mean kMissing. Any other lookup failure gives kOther, so a path
// that could not be examined is not mistaken for a free one.
PathKind KindOfPath(const std::string& path) {
    const DWORD attributes = AttributesOf(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? PathKind::kMissing
                                                                              : PathKind::kOther;
    }
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::kOther : PathKind::kFile;
}

// False for folders and also when the lookup itself fails, whatever the reason.
bool FileExists(const std::string& path) {
    const DWORD attributes = AttributesOf(path);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::optional<std::uint64_t> RegularFileSize(const std::string& path) {
    std::error_code ec;
    // The char8_t string makes the path read the bytes as UTF-8; a plain std::string would be
    // taken in the system's narrow encoding.
    const std::filesystem::path name(std::u8string(path.begin(), path.end()));
    if (!std::filesystem::is_regular_file(name, ec)) return std::nullopt;
    const auto size = std::filesystem::file_size(name, ec);
    if (ec) return std::nullopt;
    return size;
}

bool DirectoryExists(const std::string& path) {
    const DWORD attributes = AttributesOf(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace zumbrela
