/*
 * Walks a folder tree depth first and hands each regular file it reaches to file_. A stack of
 * sorted listings stands in for recursion: the innermost folder is worked through first, and a
 * subfolder's contents come at its own place in the name order. walked_ outlives a single Walk, so
 * a folder entered once is passed over when met again. A kStop from either callback, or Stopped(),
 * ends the walk.
 */
#include "platform/folder_walk.h"

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

namespace zumbrela {
namespace {

namespace fs = std::filesystem;

fs::path PathOf(const std::string& utf8) {
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Utf8Of(const fs::path& path) {
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

// The volume and file number of a folder: the same folder by every path, link or junction.
bool IdentityOf(const fs::path& folder, std::pair<std::uint64_t, std::uint64_t>& identity) {
    // Backup semantics are what let CreateFileW open a folder at all. Links are followed, so the
    // identity is the target's.
    const HANDLE handle =
        ::CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = ::GetFileInformationByHandle(handle, &info) != 0;
    ::CloseHandle(handle);
    if (!known) return false;
    identity = {info.dwVolumeSerialNumber,
                (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
    return true;
}

struct Entry {
    std::string name;  // UTF-8, the sort key
    fs::path path;
};

struct Folder {
    std::vector<Entry> entries;
    std::size_t next = 0;
};

}  // namespace

WalkStep FolderWalk::Walk(const std::string& folder) {
    std::vector<Folder> folders;
    // Lists `path` as the new innermost folder, unless it was walked before.
    auto enter = [&](const fs::path& path) -> WalkStep {
        std::pair<std::uint64_t, std::uint64_t> identity;
        // A junction back to a parent ends here instead of looping. A folder without a readable
        // identity is still listed, so a listing error gets reported.
        if (IdentityOf(path, identity) && !walked_.insert(identity).second) return WalkStep::kGoOn;
        Folder listed;
        std::error_code ec;
        fs::directory_iterator it(path, ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec))
            listed.entries.push_back({Utf8Of(it->path().filename()), it->path()});
        // A listing that breaks off halfway is dropped whole, and unreadable_ decides whether the
        // walk goes on.
        if (ec) return unreadable_(Utf8Of(path), ec.message());
        // Byte order, so "Z.png" comes before "a.png".
        std::ranges::sort(listed.entries, {}, &Entry::name);
        folders.push_back(std::move(listed));
        return WalkStep::kGoOn;
    };
    if (Stopped() || enter(PathOf(folder)) == WalkStep::kStop) return WalkStep::kStop;
    while (!folders.empty()) {
        if (Stopped()) return WalkStep::kStop;
        Folder& innermost = folders.back();
        if (innermost.next == innermost.entries.size()) {
            folders.pop_back();
            continue;
        }
        // Moved out: entering a subfolder may move the folders' storage.
        const Entry entry = std::move(innermost.entries[innermost.next++]);
        std::error_code ec;
        // Follows links. On failure the status is neither folder nor regular file, so the entry is
        // skipped.
        const fs::file_status status = fs::status(entry.path, ec);
        WalkStep step = WalkStep::kGoOn;
        if (fs::is_directory(status))
            step = enter(entry.path);
        else if (fs::is_regular_file(status))
            step = file_(Utf8Of(entry.path), entry.name);
        if (step == WalkStep::kStop) return WalkStep::kStop;
    }
    return WalkStep::kGoOn;
}

}  // namespace zumbrela
