// WriteNewFile publishes without ever replacing: link() where the file system has hard links,
// renameat2 with RENAME_NOREPLACE where it has none (FAT, exFAT and some network file systems
// refuse link() with EPERM). A file system without hard links is stood in for by a seccomp
// filter that makes link() and linkat() fail with EPERM, as such a file system does, in a
// child process of its own.

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>
#include <csignal>
#include <thread>

#include "platform/error.h"
#include "platform/file_io.h"
#include "support/temp_dir.h"

namespace zumbrela::test {
namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<std::uint8_t>;

// Makes every later link() and linkat() of this process fail with EPERM.
bool RefuseHardLinks() {
    std::vector<int> calls = {__NR_linkat};
#ifdef __NR_link
    calls.push_back(__NR_link);
#endif
    std::vector<sock_filter> program = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr))};
    for (const int call : calls) {
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u32>(call), 0, 1));
        program.push_back(
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)));
    }
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string WriteError(const std::string& path, const Bytes& bytes) {
    try {
        WriteNewFile(path, bytes);
        return "";
    } catch (const Error& error) {
        return error.message();
    }
}

// What is at the target name before the write.
enum class AtTheName { kNothing, kDanglingLink, kLinkToAFile, kFile };

void CheckPublish(AtTheName at_the_name) {
    TempDir scratch;
    const fs::path folder = scratch.path() / "out";
    const fs::path elsewhere = scratch.path() / "elsewhere";
    fs::create_directories(folder);
    fs::create_directories(elsewhere);
    const std::string target = (folder / "picture.jpg").string();
    const std::string link_target = (elsewhere / "theirs.jpg").string();
    const Bytes old_bytes = {'o', 'l', 'd'};
    const Bytes new_bytes(5000, 0x5A);
    switch (at_the_name) {
        case AtTheName::kNothing: break;
        case AtTheName::kDanglingLink:
            ASSERT_EQ(::symlink(link_target.c_str(), target.c_str()), 0);
            break;
        case AtTheName::kLinkToAFile:
            WriteBytes(link_target, old_bytes);
            ASSERT_EQ(::symlink(link_target.c_str(), target.c_str()), 0);
            break;
        case AtTheName::kFile: WriteBytes(target, old_bytes); break;
    }

    const std::string error = WriteError(target, new_bytes);

    // Nothing else is ever left in the folder: no temporary file under any name.
    EXPECT_EQ(Names(folder), std::vector<std::string>{"picture.jpg"});
    struct stat info {};
    ASSERT_EQ(::lstat(target.c_str(), &info), 0);
    if (at_the_name == AtTheName::kNothing) {
        EXPECT_EQ(error, "");
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_nlink, 1u);
        EXPECT_EQ(ReadBytes(target), new_bytes);
        return;
    }
    EXPECT_EQ(error, "Cannot create file \"" + target + "\". File exists");
    if (at_the_name == AtTheName::kFile) {
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(ReadBytes(target), old_bytes);
        return;
    }
    // The link stays as it was, and nothing is written where it points.
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(fs::read_symlink(target).string(), link_target);
    if (at_the_name == AtTheName::kDanglingLink) {
        EXPECT_FALSE(fs::exists(link_target));
    } else {
        EXPECT_EQ(ReadBytes(link_target), old_bytes);
    }
}

TEST(WriteNewFile, PublishesWithAndWithoutHardLinksAndNeverReplaces) {
    const struct {
        const char* name;
        AtTheName at_the_name;
    } cases[] = {
        {"free_name", AtTheName::kNothing},
        {"dangling_link", AtTheName::kDanglingLink},
        {"link_to_a_file", AtTheName::kLinkToAFile},
        {"existing_file", AtTheName::kFile},
    };
    for (const bool hard_links : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (hard_links ? "" : "_without_hard_links"));
            if (hard_links) {
                CheckPublish(c.at_the_name);
                continue;
            }
            std::fflush(nullptr);
            const pid_t child = ::fork();
            ASSERT_GE(child, 0) << std::strerror(errno);
            if (child == 0) {
                if (!RefuseHardLinks()) {
                    ADD_FAILURE() << "cannot install the seccomp filter: " << std::strerror(errno);
                } else {
                    // The stand-in itself: link() now fails as on a file system without links.
                    TempDir probe;
                    WriteBytes(probe.file("a"), {'a'});
                    EXPECT_NE(::link(probe.file("a").c_str(), probe.file("b").c_str()), 0);
                    EXPECT_EQ(errno, EPERM);
                    CheckPublish(c.at_the_name);
                }
                std::fflush(nullptr);
                ::_exit(::testing::Test::HasFailure() ? 1 : 0);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << "the case failed in its child process (see above); wait status " << status;
        }
    }
}

TEST(ReadWholeFile, APipeThatGoesOnIsReadNoFurtherThanTheMost) {
    // A FIFO fed without end: the read fails as too large, having taken no more than the most
    // and a byte (the pipe's own buffer aside), not twice the most as doubling would.
    ::signal(SIGPIPE, SIG_IGN);
    TempDir dir;
    const std::string fifo = dir.file("endless");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    constexpr std::size_t kMost = (std::size_t{1} << 20) + 1;
    std::size_t fed = 0;
    std::thread feeder([&] {
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        if (fd < 0) return;
        const std::vector<char> chunk(4096, 'x');
        for (;;) {
            const ssize_t n = ::write(fd, chunk.data(), chunk.size());
            if (n <= 0) break;
            fed += static_cast<std::size_t>(n);
        }
        ::close(fd);
    });
    std::vector<std::uint8_t> buffer;
    EXPECT_THROW(ReadWholeFile(fifo, buffer, kMost), OutOfMemoryError);
    feeder.join();
    int pipe_size = 65536;
    {
        const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        if (fd >= 0) {
            pipe_size = std::max(pipe_size, ::fcntl(fd, F_GETPIPE_SZ));
            ::close(fd);
        }
    }
    EXPECT_LE(fed, kMost + static_cast<std::size_t>(pipe_size) + 4096);
}

}  // namespace
}  // namespace zumbrela::test
