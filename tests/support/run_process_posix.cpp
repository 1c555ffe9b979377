/*
 * Runs a program through posix_spawn with its output sent to two temporary files, and reads them
 * back once it has ended. Files, unlike pipes, need no reader while the child runs, so long output
 * on either stream cannot block it.
 */
#include "support/run_process.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace zumbrela::test {
namespace {

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // An empty or unreadable file gives an empty string, not an exception.
    text << in.rdbuf();
    return text.str();
}

}  // namespace

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args) {
    char out_path[] = "/tmp/zumbrela-out-XXXXXX";
    char err_path[] = "/tmp/zumbrela-err-XXXXXX";
    const int out_fd = ::mkstemp(out_path);
    const int err_fd = ::mkstemp(err_path);
    if (out_fd < 0 || err_fd < 0) throw std::runtime_error("mkstemp failed");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", 0, 0);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    // `program` is taken as a path, with no search of PATH. A failure comes back as the return
    // value and is held until the files are removed, so that throwing leaves none behind.
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_fd);
    ::close(err_fd);
    ProcessResult result;
    if (spawned == 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        // After death by a signal exit_code keeps its initial -1.
        if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    }
    result.out = Slurp(out_path);
    result.err = Slurp(err_path);
    ::unlink(out_path);
    ::unlink(err_path);
    if (spawned != 0) throw std::runtime_error("cannot start " + program);
    return result;
}

}  // namespace zumbrela::test
