#include "support/memory_cgroup_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/cgroup_posix.h"

namespace zumbrela::test {
namespace {

bool WriteTo(const std::string& path, const std::string& value) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool written =
        ::write(fd, value.data(), value.size()) == static_cast<ssize_t>(value.size());
    return ::close(fd) == 0 && written;
}

std::string ReadAllFrom(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            text.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            return text;
        }
    }
}

}  // namespace

MemoryCappedGroup::MemoryCappedGroup(std::size_t limit) {
    const std::vector<std::string> own = cgroup::FoldersOf("memory");
    if (own.empty()) {
        reason_ = "the process is in no memory control group";
        return;
    }
    const std::string parent = own.front();
    v2_ = ::access((parent + "/memory.max").c_str(), F_OK) == 0 ||
          ::access((parent + "/cgroup.controllers").c_str(), F_OK) == 0;
    const std::string folder = parent + "/zumbrela-test-" + std::to_string(::getpid()) + "-" +
                               std::to_string(reinterpret_cast<std::uintptr_t>(this) % 100000);
    if (::mkdir(folder.c_str(), 0755) != 0) {
        reason_ = "cannot make " + folder + ": " + std::strerror(errno);
        return;
    }
    folder_ = folder;
    const std::string bytes = std::to_string(limit);
    bool capped = false;
    if (v2_) {
        capped = WriteTo(folder + "/memory.max", bytes);
        WriteTo(folder + "/memory.swap.max", "0");
    } else {
        capped = WriteTo(folder + "/memory.limit_in_bytes", bytes);
        // Where swap is accounted, a group could swap instead of being held to its limit.
        if (::access((folder + "/memory.memsw.limit_in_bytes").c_str(), F_OK) == 0)
            capped = capped && WriteTo(folder + "/memory.memsw.limit_in_bytes", bytes);
    }
    if (!capped) {
        reason_ = "cannot cap the memory of " + folder + ": " + std::strerror(errno);
        ::rmdir(folder_.c_str());
        folder_.clear();
    }
}

MemoryCappedGroup::~MemoryCappedGroup() {
    if (folder_.empty()) return;
    // A group is removed once the last of its processes has been reaped, which the kernel
    // may see a moment after waitpid returns.
    for (int tries = 0; tries < 100 && ::rmdir(folder_.c_str()) != 0 && errno == EBUSY; ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

MemoryCappedGroup::Run MemoryCappedGroup::Start(const std::string& program,
                                                const std::vector<std::string>& args,
                                                int uid) const {
    Run run;
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return run;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const std::string procs = folder_ + "/cgroup.procs";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        if (!WriteTo(procs, std::to_string(::getpid()))) ::_exit(126);
        if (uid >= 0 &&
            (::setgid(static_cast<gid_t>(uid)) != 0 || ::setuid(static_cast<uid_t>(uid)) != 0))
            ::_exit(126);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    // Both pipes are read at once, so that a full one never stops the child.
    std::thread errors([&] { run.result.err = ReadAllFrom(err[0]); });
    run.result.out = ReadAllFrom(out[0]);
    errors.join();
    ::close(out[0]);
    ::close(err[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (WIFEXITED(status)) run.result.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    return run;
}

std::size_t MemoryCappedGroup::Peak() const {
    const std::optional<unsigned long long> peak =
        cgroup::ReadNumber(folder_ + (v2_ ? "/memory.peak" : "/memory.max_usage_in_bytes"));
    return peak ? static_cast<std::size_t>(*peak) : 0;
}

}  // namespace zumbrela::test
