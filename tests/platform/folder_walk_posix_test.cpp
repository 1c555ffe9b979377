// The folder walk on real trees: links, loops, FIFOs, trees deeper than the longest path the
// system takes, and folders the user may not read.

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/folder_walk.h"
#include "support/deep_tree_posix.h"
#include "support/run_as_nobody_posix.h"
#include "support/temp_dir.h"

namespace zumbrela::test {
namespace {

namespace fs = std::filesystem;

struct Walked {
    std::vector<std::string> files;
    std::vector<std::string> unreadable;  // "path: message"
};

// Walks each of `folders` with one walk object, as a run does, every file taken.
Walked WalkAll(const std::vector<std::string>& folders) {
    Walked walked;
    FolderWalk walk(
        [&](const std::string& path, std::string_view name) {
            EXPECT_EQ(fs::path(path).filename().string(), name);
            walked.files.push_back(path);
            return WalkStep::kGoOn;
        },
        [&](const std::string& path, const std::string& message) {
            walked.unreadable.push_back(path + ": " + message);
            return WalkStep::kGoOn;
        });
    for (const std::string& folder : folders) EXPECT_EQ(walk.Walk(folder), WalkStep::kGoOn);
    return walked;
}

void Touch(const fs::path& path) { WriteBytes(path.string(), {1, 2, 3}); }

TEST(FolderWalk, TakesRegularFilesInByteOrderFollowingLinksOnce) {
    TempDir dir;
    const fs::path in = dir.path() / "in";
    fs::create_directories(in / "sub" / "deeper");
    fs::create_directories(in / "Z");
    fs::create_directories(in / "other");
    for (const char* name : {"b", "a", "B", "a b", "sub/x", "sub/deeper/y", "Z/z", "other/o"})
        Touch(in / name);
    ASSERT_EQ(::mkfifo((in / "fifo").c_str(), 0600), 0);
    // A socket and a broken link: neither is a file to take.
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string sock_path = (in / "sock").string();
    ASSERT_LT(sock_path.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, sock_path.c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(sock);
    fs::create_symlink("nowhere", in / "broken");
    // A link to a file is followed; a link back up the tree and a second way into a folder
    // walk nothing again.
    fs::create_symlink("b", in / "c-link");
    fs::create_symlink("..", in / "sub" / "up");
    fs::create_symlink("../other", in / "sub" / "again");
    fs::create_symlink(in / "sub", in / "sub-link");

    const std::string root = (in).string();
    const Walked walked = WalkAll({root, root + "/other", (in / "Z").string()});
    const std::vector<std::string> expected = {
        root + "/B",     root + "/Z/z",    root + "/a",       root + "/a b",
        root + "/b",     root + "/c-link", root + "/other/o", root + "/sub/deeper/y",
        root + "/sub/x",
    };
    EXPECT_EQ(walked.files, expected);
    EXPECT_TRUE(walked.unreadable.empty());

    // The path is joined as given, a trailing separator kept single.
    EXPECT_EQ(WalkAll({root + "/Z/"}).files, std::vector<std::string>{root + "/Z/z"});
}

TEST(FolderWalk, StopsWhenACallbackOrTheOwnerAsks) {
    TempDir dir;
    for (const char* name : {"a", "b", "c"}) Touch(dir.path() / name);
    const std::string root = dir.path().string();
    for (const bool by_request : {false, true}) {
        SCOPED_TRACE(by_request ? "RequestStop" : "kStop");
        std::vector<std::string> files;
        FolderWalk* self = nullptr;
        FolderWalk walk(
            [&](const std::string& path, std::string_view) {
                files.push_back(path);
                if (!by_request) return WalkStep::kStop;
                self->RequestStop();
                return WalkStep::kGoOn;
            },
            [](const std::string&, const std::string&) { return WalkStep::kGoOn; });
        self = &walk;
        EXPECT_EQ(walk.Walk(root), WalkStep::kStop);
        EXPECT_EQ(files, std::vector<std::string>{root + "/a"});
        // A stopped walk stays stopped.
        if (by_request) {
            EXPECT_EQ(walk.Walk(root), WalkStep::kStop);
        }
    }
}

TEST(FolderWalk, WalksTreesDeeperThanTheLongestPath) {
    TempDir dir;
    // 3000 levels: a path of 6000 bytes and more, past PATH_MAX, and more folders than the
    // walk keeps open, and than a process may hold open at once by default. Every level also
    // holds a folder with a file that sorts after the deeper levels, so the walk comes back to
    // each folder, long closed, to open one more.
    constexpr int kLevels = 3000;
    static_assert(kLevels * 2 > PATH_MAX);
    MakeChain(dir.path(), kLevels, "d", [](int fd, int) {
        ASSERT_EQ(::mkdirat(fd, "e", 0700), 0);
        const int inner = ::openat(fd, "e", O_RDONLY | O_DIRECTORY);
        ASSERT_GE(inner, 0);
        WriteAt(inner, "f", {1});
        ::close(inner);
    });
    const Walked walked = WalkAll({dir.path().string()});
    EXPECT_TRUE(walked.unreadable.empty()) << walked.unreadable.front();
    ASSERT_EQ(walked.files.size(), static_cast<std::size_t>(kLevels));
    // Deepest first: each level's file comes after everything below it.
    std::string deepest = dir.path().string();
    for (int level = 0; level < kLevels; ++level) deepest += "/d";
    EXPECT_EQ(walked.files.front(), deepest + "/e/f");
    EXPECT_EQ(walked.files[1], deepest.substr(0, deepest.size() - 2) + "/e/f");
    EXPECT_EQ(walked.files.back(), dir.path().string() + "/d/e/f");
    EmptyFolder(dir.path());
}

TEST(FolderWalk, NamesAnUnreadableFolderAndGoesOn) {
    // Root may read every folder.
    if (RerunAsNobody()) return;
    TempDir dir;
    const fs::path in = dir.path() / "in";
    fs::create_directories(in / "b-closed" / "inside");
    Touch(in / "a");
    Touch(in / "b-closed" / "hidden");
    Touch(in / "c");
    fs::permissions(in / "b-closed", fs::perms::none);
    const Walked walked = WalkAll({in.string()});
    fs::permissions(in / "b-closed", fs::perms::owner_all);
    EXPECT_EQ(walked.files, (std::vector<std::string>{(in / "a").string(), (in / "c").string()}));
    EXPECT_EQ(walked.unreadable,
              std::vector<std::string>{(in / "b-closed").string() + ": Permission denied"});

    // The first folder itself, and a stop asked for there.
    fs::permissions(in, fs::perms::none);
    std::vector<std::string> said;
    FolderWalk walk([](const std::string&, std::string_view) { return WalkStep::kGoOn; },
                    [&](const std::string& path, const std::string& message) {
                        said.push_back(path + ": " + message);
                        return WalkStep::kStop;
                    });
    EXPECT_EQ(walk.Walk(in.string()), WalkStep::kStop);
    fs::permissions(in, fs::perms::owner_all);
    EXPECT_EQ(said, std::vector<std::string>{in.string() + ": Permission denied"});
}

}  // namespace
}  // namespace zumbrela::test
