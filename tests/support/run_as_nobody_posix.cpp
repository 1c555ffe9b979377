/*
 * Starts the current test again in a child process without root rights and turns the child's exit
 * status into this test's result. There the effective uid is no longer 0, so the same call returns
 * false at once and the test body runs.
 */
#include "support/run_as_nobody_posix.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>

extern char** environ;

namespace zumbrela::test {

bool RerunAsNobody(const std::vector<std::string>& extra_environment) {
    if (::geteuid() != 0) return false;
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    char self[PATH_MAX] = {};
    // readlink writes no terminating zero; the zeroed buffer and the spare byte supply it.
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        ADD_FAILURE() << "cannot find this test's own executable";
        // Returning false would let the test body run as root.
        return true;
    }
    const std::string filter =
        std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    std::vector<char*> environment;
    for (char** entry = environ; *entry; ++entry)
        if (std::strncmp(*entry, "XDG_RUNTIME_DIR=", 16) != 0) environment.push_back(*entry);
    for (const std::string& entry : extra_environment)
        environment.push_back(const_cast<char*>(entry.c_str()));
    environment.push_back(nullptr);
    char* const arguments[] = {self, const_cast<char*>(filter.c_str()), nullptr};
    // Puts out what is buffered here before the child prints anything.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        // Groups and gid go first: once the uid is dropped, the process may no longer change them.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
            ::setresuid(kNobody, kNobody, kNobody) != 0 || ::chdir("/") != 0)
            ::_exit(125);
        ::execve(arguments[0], arguments, environment.data());
        ::_exit(126);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the test failed as uid " << kNobody << " (its output is above); wait status " << status;
    return true;
}

}  // namespace zumbrela::test
