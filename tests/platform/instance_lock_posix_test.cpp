/*
 * Checks that one copy of the program at a time owns a lock, and that the lock lives in a folder
 * closed to other users. LockHolder forks a process that takes the lock and reports back through a
 * pipe, so the test process can compete for the same lock and then kill the holder. Most other
 * lock tests hold one InstanceLock and try further ones against it in the same process. The folder
 * tests prepare directories with a given mode, kind or owner and expect either a path or an empty
 * string. The last test changes XDG_RUNTIME_DIR, restoring it after each case, to see which folder
 * is chosen.
 */
#include "platform/instance_lock.h"
#include "platform/user_folders_posix.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "support/instance_state_print.h"
#include "support/temp_dir.h"

extern char** environ;

namespace zumbrela {
namespace {

using test::TempDir;

constexpr char kName[] = "Zumbrela.exe";

// Another process that takes the lock and then also starts a long-running program of its
// own, the way the program starts its updater; it reports its state and the helper's pid and
// then waits until it is killed.
class LockHolder {
public:
    // Returns only once the child has reported, so the lock is already taken, or refused, when a
    // test goes on; no sleep or retry is needed. Throws if there is no pipe or no full report.
    explicit LockHolder(const std::string& folder) {
        int report[2];
        if (::pipe(report) != 0) throw std::runtime_error("pipe failed");
        // If fork fails, pid_ is -1 and the parent closes the last write end below, so the read
        // meets end of file and the constructor throws.
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(report[0]);
            // The lock comes before the helper is spawned. In the other order the helper could not
            // inherit it, and the test would prove nothing about inheritance.
            InstanceLock lock(folder, kName);
            pid_t helper = 0;
            char sleep_path[] = "/bin/sleep";
            char seconds[] = "3600";
            char* argv[] = {sleep_path, seconds, nullptr};
            ::posix_spawn(&helper, sleep_path, nullptr, nullptr, argv, environ);
            const Report out{lock.state(), helper};
            [[maybe_unused]] const auto written = ::write(report[1], &out, sizeof out);
            // pause() returns after a handled signal, hence the loop. The child must never leave
            // this constructor, or it would run the rest of the test as a second copy.
            for (;;) ::pause();
        }
        ::close(report[1]);
        Report in{};
        const bool reported = ::read(report[0], &in, sizeof in) == sizeof in;
        ::close(report[0]);
        if (!reported) throw std::runtime_error("the lock holder did not report");
        state_ = in.state;
        helper_ = in.helper;
    }
    // Killing the holder does not end the helper it spawned, which would otherwise sleep on for
    // 3600 seconds, so it is killed separately.
    ~LockHolder() {
        Kill();
        if (helper_ > 0) {
            ::kill(helper_, SIGKILL);
            ::waitpid(helper_, nullptr, 0);
        }
    }
    InstanceState state() const { return state_; }
    bool helperStarted() const { return helper_ > 0; }
    // As a crash or the task manager would: no clean-up of any kind runs.
    void Kill() {
        // The guard matters: kill() with -1 would signal every process this user may signal.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        // Once reaped, the pid may be given to another process. Resetting it makes the
        // destructor's call do nothing after a test has called Kill() itself.
        pid_ = -1;
    }

private:
    // Sent as raw bytes between two copies of the same program, so the layouts match. It is far
    // smaller than a pipe's atomic write size and arrives whole.
    struct Report {
        InstanceState state;
        pid_t helper;
    };
    pid_t pid_ = -1;
    pid_t helper_ = -1;
    InstanceState state_ = InstanceState::kUnguarded;
};

TEST(InstanceLock, SecondProcessIsTurnedAwayUntilTheFirstDies) {
    TempDir dir;
    const std::string folder = dir.path().string();
    LockHolder first(folder);
    ASSERT_EQ(first.state(), InstanceState::kOwned);
    ASSERT_TRUE(first.helperStarted());

    // The temporary is destroyed at the end of the statement, so this attempt cannot affect the
    // one after the kill.
    EXPECT_EQ(InstanceLock(folder, kName).state(), InstanceState::kHeldByAnother);

    // The dead copy's updater is still running: it must not have inherited the lock.
    first.Kill();
    EXPECT_EQ(InstanceLock(folder, kName).state(), InstanceState::kOwned);
}

TEST(InstanceLock, ReleaseLetsTheNextCopyStart) {
    TempDir dir;
    const std::string folder = dir.path().string();
    InstanceLock running(folder, kName);
    ASSERT_EQ(running.state(), InstanceState::kOwned);
    // Refused although the same process holds the lock: exclusion is per InstanceLock object.
    // Classic fcntl record locks would let the second attempt through.
    EXPECT_EQ(InstanceLock(folder, kName).state(), InstanceState::kHeldByAnother);

    running.Release();
    EXPECT_EQ(running.state(), InstanceState::kOwned);  // what it was when the copy started
    InstanceLock next(folder, kName);
    EXPECT_EQ(next.state(), InstanceState::kOwned);
    running.Release();  // again: must not touch the next copy's lock
    // Had the second Release() freed the lock held by next, this attempt would come back as
    // kOwned.
    EXPECT_EQ(InstanceLock(folder, kName).state(), InstanceState::kHeldByAnother);
}

TEST(InstanceLock, OtherNamesAndFoldersDoNotBlock) {
    TempDir one, two;
    InstanceLock running(one.path().string(), kName);
    ASSERT_EQ(running.state(), InstanceState::kOwned);
    // Another user has another runtime folder.
    EXPECT_EQ(InstanceLock(two.path().string(), kName).state(), InstanceState::kOwned);
    EXPECT_EQ(InstanceLock(one.path().string(), "Other.exe").state(), InstanceState::kOwned);
}

TEST(InstanceLock, NoUsableFileRunsUnguarded) {
    TempDir dir;
    TempDir elsewhere;
    // The link dangles, but its folder exists, so opening it with creation and following it would
    // succeed and leave a file in elsewhere. The last check looks for that file.
    std::filesystem::create_symlink(elsewhere.file(kName), dir.file(kName));
    struct Case {
        const char* name;
        std::string folder;
    };
    const Case cases[] = {
        {"no_folder", ""},
        {"missing_folder", dir.file("missing")},
        // A planted link must not make us create or lock a file somewhere else.
        {"name_is_a_link", dir.path().string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(InstanceLock(c.folder, kName).state(), InstanceState::kUnguarded);
    }
    EXPECT_FALSE(std::filesystem::exists(elsewhere.file(kName)));
}

TEST(PrivateFolder, IsCreatedClosedAndReused) {
    TempDir dir;
    // For effective user id 1000 the folder is called zumbrela-1000.
    const std::string expected = dir.file("zumbrela-" + std::to_string(::geteuid()));
    EXPECT_EQ(PrivateFolder(dir.path().string()), expected);
    struct stat info {};
    // lstat does not follow links, so a link to a directory would fail the next check.
    ASSERT_EQ(::lstat(expected.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // The second call finds the folder already there and must accept it as its own.
    EXPECT_EQ(PrivateFolder(dir.path().string()), expected);
}

TEST(PrivateFolder, RefusesWhatOthersCouldHavePrepared) {
    const std::string name = "zumbrela-" + std::to_string(::geteuid());
    struct Case {
        const char* name;
        void (*prepare)(const std::string& path);
    };
    const Case cases[] = {
        {"open_to_others",
         [](const std::string& path) {
             std::filesystem::create_directory(path);
             ::chmod(path.c_str(), 0755);
         }},
        {"a_link_to_a_private_folder",
         [](const std::string& path) {
             // The link's destination has the right mode and owner, so the link itself is the one
             // reason left to refuse.
             std::filesystem::create_directory(path + ".real");
             ::chmod((path + ".real").c_str(), 0700);
             std::filesystem::create_directory_symlink(path + ".real", path);
         }},
        {"a_file", [](const std::string& path) { test::WriteBytes(path, {'x'}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        c.prepare(dir.file(name));
        EXPECT_EQ(PrivateFolder(dir.path().string()), "");
    }
}

TEST(PrivateFolder, RefusesAFolderOfAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can make a folder for another user";
    TempDir dir;
    const std::string path = dir.file("zumbrela-0");
    std::filesystem::create_directory(path);
    ::chmod(path.c_str(), 0700);
    // Mode and type are already right, so the foreign owner alone must cause the refusal. The name
    // ends in 0 because the test runs as root.
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    EXPECT_EQ(PrivateFolder(dir.path().string()), "");
}

// Sets XDG_RUNTIME_DIR for one test and puts the old value back.
class RuntimeDir {
public:
    explicit RuntimeDir(const char* value) {
        // The value is copied at once, since the setenv or unsetenv below may invalidate the
        // pointer from getenv.
        if (const char* old = std::getenv("XDG_RUNTIME_DIR")) old_ = old;
        if (value) {
            ::setenv("XDG_RUNTIME_DIR", value, 1);
        } else {
            ::unsetenv("XDG_RUNTIME_DIR");
        }
    }
    ~RuntimeDir() {
        if (old_) {
            ::setenv("XDG_RUNTIME_DIR", old_->c_str(), 1);
        } else {
            ::unsetenv("XDG_RUNTIME_DIR");
        }
    }

private:
    // Empty when the variable was not set at all; the destructor then removes it instead of
    // leaving it set to an empty string.
    std::optional<std::string> old_;
};

TEST(UserLockFolder, PrefersTheRuntimeFolderWhenItIsPrivate) {
    TempDir runtime;  // made by mkdtemp: 0700 and ours
    TempDir open_folder;
    ::chmod(open_folder.path().c_str(), 0755);
    const std::string fallback = PrivateFolder("/tmp");
    ASSERT_NE(fallback, "");
    struct Case {
        const char* name;
        std::optional<std::string> runtime;
        std::string expected;
    };
    // A private runtime folder is returned as it is, with no subfolder of ours; every other value
    // leads to the folder under /tmp.
    const Case cases[] = {
        {"private_runtime_folder", runtime.path().string(), runtime.path().string()},
        {"unset", std::nullopt, fallback},
        {"empty", "", fallback},
        {"relative", "run/user", fallback},
        {"open_to_others", open_folder.path().string(), fallback},
        {"missing", runtime.file("missing"), fallback},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A null pointer unsets the variable while "" sets it to nothing, so "unset" and "empty"
        // are different cases.
        RuntimeDir set(c.runtime ? c.runtime->c_str() : nullptr);
        EXPECT_EQ(UserLockFolder(), c.expected);
    }
}

}  // namespace
}  // namespace zumbrela
