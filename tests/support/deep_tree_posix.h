#pragma once

// Trees deeper than the longest path the system takes: made and removed one folder at a time,
// each opened from the one above, since std::filesystem works with whole paths and gives up
// past PATH_MAX.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace zumbrela::test {

// Makes `levels` nested folders named `name` under `top` and calls `each(fd, level)` with each
// one open (level 0 is the outermost).
template <typename Each>
void MakeChain(const std::filesystem::path& top, int levels, const char* name, Each each) {
    int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int level = 0; level < levels; ++level) {
        ASSERT_EQ(::mkdirat(fd, name, 0700), 0) << std::strerror(errno);
        const int inner = ::openat(fd, name, O_RDONLY | O_DIRECTORY);
        ::close(fd);
        ASSERT_GE(inner, 0);
        fd = inner;
        each(fd, level);
    }
    ::close(fd);
}

inline void WriteAt(int fd, const char* name, const std::vector<std::uint8_t>& bytes) {
    const int file = ::openat(fd, name, O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::write(file, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(file);
}

// Empties the folder `fd` (and closes it), deepest first.
inline void EmptyFolder(int fd) {
    DIR* dir = ::fdopendir(fd);
    ASSERT_NE(dir, nullptr);
    std::vector<std::pair<std::string, bool>> entries;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") entries.push_back({name, entry->d_type == DT_DIR});
    }
    for (const auto& [name, folder] : entries) {
        if (folder) {
            const int inner = ::openat(::dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY);
            ASSERT_GE(inner, 0);
            EmptyFolder(inner);
        }
        ASSERT_EQ(::unlinkat(::dirfd(dir), name.c_str(), folder ? AT_REMOVEDIR : 0), 0);
    }
    ::closedir(dir);
}

inline void EmptyFolder(const std::filesystem::path& folder) {
    EmptyFolder(::open(folder.c_str(), O_RDONLY | O_DIRECTORY));
}

}  // namespace zumbrela::test
