// Disks that fail and files that move while zumbrela-batch runs. Every case must end the run
// with a clear message, leave no partial file under any name, overwrite nothing, and keep the
// outputs written before the fault.
//
// "While it runs" is made exact with a named pipe: the second source of the batch is a FIFO, so
// the batch blocks reading it after the first picture is written; the test then arranges the
// fault, feeds the picture through the pipe, and lets the batch go on into the fault.
//
// Each case runs in a child process of its own. The faults that need a file system of their own
// (read-only, full) get it in a private mount namespace: directly as root, inside a user
// namespace of its own for anyone else. Run as root, every case runs once more as uid 65534, so
// that the batch is also seen failing without root's rights.

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "imaging/picture_reencoder.h"
#include "platform/error.h"
#include "support/bmp_fixtures.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

extern char** environ;

namespace zumbrela::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A 24-bit BMP. `noisy` pictures compress badly, so their JPEG is large.
Bytes MakeBmp(int width, int height, std::uint32_t seed, bool noisy) {
    return MakeBmp24(width, height, [seed, noisy](int x, int y) {
        const auto ux = static_cast<std::uint32_t>(x), uy = static_cast<std::uint32_t>(y);
        if (!noisy)
            return Rgb8{static_cast<std::uint8_t>(seed * 40), static_cast<std::uint8_t>(ux * 8),
                        static_cast<std::uint8_t>(uy * 8)};
        const std::uint32_t h =
            ((ux * 73856093u) ^ (uy * 19349663u) ^ (seed * 83492791u)) * 2654435761u;
        return Rgb8{static_cast<std::uint8_t>(h >> 24), static_cast<std::uint8_t>(h >> 16),
                    static_cast<std::uint8_t>(h >> 8)};
    });
}

// What the batch must write for `bmp`: libjpeg's own encoder at the program's settings. cjpeg
// would copy a BMP's resolution into the JFIF header, and the program writes none of a source's
// metadata, so the reference is made from a copy without it.
Bytes Converted(const TempDir& scratch, const std::string& name, const Bytes& bmp, int quality) {
    const std::string source = scratch.file("ref-src-" + name);
    const std::string target = scratch.file("ref-out-" + name);
    Bytes without_resolution = bmp;
    std::fill(without_resolution.begin() + 38, without_resolution.begin() + 46, std::uint8_t{0});
    WriteBytes(source, without_resolution);
    const ProcessResult cjpeg =
        RunProcess("/usr/bin/cjpeg", {"-quality", std::to_string(quality), "-dct", "float",
                                      "-baseline", "-outfile", target, source});
    EXPECT_EQ(cjpeg.exit_code, 0) << cjpeg.err;
    Bytes result = cjpeg.exit_code == 0 ? ReadBytes(target) : Bytes{};
    fs::remove(source);
    fs::remove(target);
    return result;
}

std::string ReadText(const std::string& path) {
    const Bytes bytes = ReadBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// Writes `text` to a file of /proc/self; empty on success, otherwise why not.
std::string WriteProcFile(const char* name, const std::string& text) {
    const std::string path = std::string("/proc/self/") + name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return "cannot open " + path + ": " + std::strerror(errno);
    const bool whole = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const int error_number = errno;
    ::close(fd);
    return whole ? std::string() : "cannot write " + path + ": " + std::strerror(error_number);
}

// Gives this process mounts of its own, so nothing mounted here outlives it or is seen by
// anyone else. Root simply unshares its mount namespace; any other user first makes a user
// namespace of its own, in which it keeps its uid and gid but may mount (the batch it then
// starts, not being uid 0 there, has no such right). Empty when it worked; otherwise why not.
std::string MakePrivateMounts() {
    if (::unshare(CLONE_NEWNS) != 0) {
        if (errno != EPERM)
            return std::string("cannot make a mount namespace: ") + std::strerror(errno);
        const uid_t uid = ::geteuid();
        const gid_t gid = ::getegid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return std::string(
                       "cannot make a user namespace (unprivileged user namespaces "
                       "are off on this machine?): ") +
                   std::strerror(errno);
        for (const auto& [file, text] :
             {std::pair<const char*, std::string>{
                  "uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1"},
              {"setgroups", "deny"},
              {"gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"}}) {
            const std::string error = WriteProcFile(file, text);
            if (!error.empty()) return error;
        }
    }
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("cannot make mounts private: ") + std::strerror(errno);
    return std::string();
}

// Becomes uid and gid 65534 for good (from root). Empty when it worked; otherwise why not.
std::string BecomeNobody() {
    constexpr uid_t kNobody = 65534;
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
        ::setresuid(kNobody, kNobody, kNobody) != 0)
        return std::string("cannot become uid 65534: ") + std::strerror(errno);
    // Changing uid made the process undumpable, which would keep its own /proc files (the
    // user namespace's id maps) closed to it.
    if (::prctl(PR_SET_DUMPABLE, 1) != 0)
        return std::string("cannot stay dumpable: ") + std::strerror(errno);
    return std::string();
}

// A tmpfs mounted for one case, inside the case's private mount namespace.
class TestMount {
public:
    TestMount(const std::string& folder, std::size_t bytes) : folder_(folder) {
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0)
            error_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
    }
    ~TestMount() {
        if (error_.empty()) ::umount2(folder_.c_str(), MNT_DETACH);
    }
    const std::string& error() const { return error_; }

    void MakeReadOnly() const {
        ASSERT_EQ(::mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
            << std::strerror(errno);
    }

private:
    std::string folder_;
    std::string error_;
};

// Writes into `folder` until the file system refuses, leaving it without a free byte.
void FillUp(const std::string& folder) {
    const int fd = ::open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const std::vector<char> block(4096, 'x');
    std::size_t chunk = block.size();
    for (;;) {
        const ssize_t n = ::write(fd, block.data(), chunk);
        if (n > 0) continue;
        if (chunk == 1) break;
        chunk = 1;  // a last partial block may still fit
    }
    ::close(fd);
}

struct Spawned {
    pid_t pid = -1;
    std::string out_path, err_path;
};

Spawned StartBatch(const std::string& program, const TempDir& scratch,
                   const std::vector<std::string>& args) {
    Spawned child;
    child.out_path = scratch.file("batch.out");
    child.err_path = scratch.file("batch.err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, child.out_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, child.err_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc =
        posix_spawn(&child.pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) child.pid = -1;
    return child;
}

int WaitExit(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Opens the FIFO for writing once the batch has opened it for reading. Fails (-1) if the batch
// ends first, which means it stopped before ever reaching the pipe.
int OpenPipeWhenRead(const std::string& fifo, pid_t batch) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            return fd;
        }
        if (errno != ENXIO) return -1;
        int status = 0;
        if (::waitpid(batch, &status, WNOHANG) == batch) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return -1;
}

struct Folders {
    std::string sources, output;
};

// One output the folder must hold afterwards: the conversion of `source`, or `literal` as it is.
struct Output {
    const char* name;
    const Bytes* source;
    const Bytes* literal;
};

struct Fault {
    const char* name;
    bool needs_mount;  // the output folder is a small tmpfs of its own
    // Runs while the batch waits on the second source (the pipe).
    std::function<void(const Folders&, const TestMount*)> arrange;
    int exit_code;
    // What the run prints on stderr, given the folders.
    std::function<std::string(const Folders&)> message;
    // Everything the output folder holds afterwards (checked only when it still exists).
    std::vector<Output> outputs;
    bool output_remains = true;
};

// The expected messages are spelled out here, system texts included, rather than built by the
// code that builds the batch's own. Each names the source whose turn it was.
std::string CannotCreate(const std::string& source, const std::string& path, const char* reason) {
    return "zumbrela-batch: " + source + ": Cannot create file \"" + path + "\". " + reason + "\n";
}

std::string CannotOpen(const std::string& path, const char* reason) {
    return "zumbrela-batch: " + path + ": Cannot open file \"" + path + "\". " + reason + "\n";
}

const Bytes kFirst = MakeBmp(31, 17, 1, false);
const Bytes kPiped = MakeBmp(160, 120, 2, true);  // its JPEG is far larger than a few blocks
const Bytes kThird = MakeBmp(9, 13, 3, false);
const Bytes kReplacement = MakeBmp(12, 7, 4, false);
const Bytes kSomeoneElses{'m', 'i', 'n', 'e'};
const Bytes kFiller;  // marks the filler file, whose bytes are not compared
constexpr int kQuality = 90;

const Fault kFaults[] = {
    {"output_folder_removed",
     false,
     [](const Folders& f, const TestMount*) { fs::remove_all(f.output); },
     1,
     [](const Folders& f) {
         return CannotCreate(f.sources + "/piped.bmp", f.output + "/piped.bmp",
                             "No such file or directory");
     },
     {},
     false},
    {"output_folder_read_only",
     true,
     [](const Folders&, const TestMount* mount) { mount->MakeReadOnly(); },
     1,
     [](const Folders& f) {
         return CannotCreate(f.sources + "/piped.bmp", f.output + "/piped.bmp",
                             "Read-only file system");
     },
     {{"first.bmp", &kFirst, nullptr}}},
    {"disk_full",
     true,
     [](const Folders& f, const TestMount*) { FillUp(f.output); },
     1,
     [](const Folders& f) {
         return CannotCreate(f.sources + "/piped.bmp", f.output + "/piped.bmp",
                             "No space left on device");
     },
     {{"first.bmp", &kFirst, nullptr}, {"filler", nullptr, &kFiller}}},
    // Taken after the skip test, while the picture was being made (another run, or another
    // share, got there first): skipped as the skip test would have, never replaced.
    {"target_taken_by_someone_else",
     false,
     [](const Folders& f, const TestMount*) { WriteBytes(f.output + "/piped.bmp", kSomeoneElses); },
     0,
     [](const Folders&) { return std::string(); },
     {{"first.bmp", &kFirst, nullptr},
      {"piped.bmp", nullptr, &kSomeoneElses},
      {"third.bmp", &kThird, nullptr}}},
    {"later_source_removed",
     false,
     [](const Folders& f, const TestMount*) { fs::remove(f.sources + "/third.bmp"); },
     1,
     [](const Folders& f) {
         return CannotOpen(f.sources + "/third.bmp", "No such file or directory");
     },
     {{"first.bmp", &kFirst, nullptr}, {"piped.bmp", &kPiped, nullptr}}},
    {"later_source_truncated",
     false,
     [](const Folders& f, const TestMount*) { fs::resize_file(f.sources + "/third.bmp", 30); },
     1,
     [](const Folders& f) {
         return "zumbrela-batch: " + f.sources + "/third.bmp: Bitmap image is not valid\n";
     },
     {{"first.bmp", &kFirst, nullptr}, {"piped.bmp", &kPiped, nullptr}}},
    {"later_source_replaced_by_folder",
     false,
     [](const Folders& f, const TestMount*) {
         fs::remove(f.sources + "/third.bmp");
         fs::create_directory(f.sources + "/third.bmp");
     },
     1,
     [](const Folders& f) { return CannotOpen(f.sources + "/third.bmp", "Is a directory"); },
     {{"first.bmp", &kFirst, nullptr}, {"piped.bmp", &kPiped, nullptr}}},
    {"later_source_replaced_by_another_picture",
     false,
     [](const Folders& f, const TestMount*) {
         WriteBytes(f.sources + "/incoming.bmp", kReplacement);
         fs::rename(f.sources + "/incoming.bmp", f.sources + "/third.bmp");
     },
     0,
     [](const Folders&) { return std::string(); },
     {{"first.bmp", &kFirst, nullptr},
      {"piped.bmp", &kPiped, nullptr},
      {"third.bmp", &kReplacement, nullptr}}},
};

// Who runs a case: the user running the tests, or (when that is root) uid 65534.
struct FailingDiskCase {
    const Fault* fault;
    bool as_nobody;
};

void PrintTo(const FailingDiskCase& c, std::ostream* os) {
    *os << c.fault->name << (c.as_nobody ? " as uid 65534" : "");
}

std::vector<FailingDiskCase> AllCases() {
    std::vector<FailingDiskCase> cases;
    for (const Fault& fault : kFaults) cases.push_back({&fault, false});
    if (::geteuid() == 0)
        for (const Fault& fault : kFaults) cases.push_back({&fault, true});
    return cases;
}

// One case from start to end; runs in the case's own child process. Sets `cannot_set_up` when
// the machine does not allow the case's file system.
void RunCase(const Fault& fault, const std::string& batch_program, std::string& cannot_set_up) {
    TempDir scratch;
    const Folders folders{scratch.file("sources"), scratch.file("output")};
    fs::create_directory(folders.sources);
    fs::create_directory(folders.output);
    std::unique_ptr<TestMount> mount;
    if (fault.needs_mount) {
        mount = std::make_unique<TestMount>(folders.output, 256 * 1024);
        if (!mount->error().empty()) {
            cannot_set_up = mount->error();
            return;
        }
    }

    const std::string first = folders.sources + "/first.bmp";
    const std::string piped = folders.sources + "/piped.bmp";
    const std::string third = folders.sources + "/third.bmp";
    WriteBytes(first, kFirst);
    WriteBytes(third, kThird);
    ASSERT_EQ(::mkfifo(piped.c_str(), 0600), 0) << std::strerror(errno);

    const Spawned batch = StartBatch(batch_program, scratch,
                                     {"--type", "bmp", "--quality", std::to_string(kQuality),
                                      "--output", folders.output, first, piped, third});
    ASSERT_GT(batch.pid, 0);
    const int pipe_fd = OpenPipeWhenRead(piped, batch.pid);
    if (pipe_fd < 0) {
        ::kill(batch.pid, SIGKILL);
        WaitExit(batch.pid);
        FAIL() << "the batch never read the piped source: " << ReadText(batch.err_path);
    }
    fault.arrange(folders, mount.get());
    const bool fed =
        ::write(pipe_fd, kPiped.data(), kPiped.size()) == static_cast<ssize_t>(kPiped.size());
    ::close(pipe_fd);
    ASSERT_TRUE(fed);

    EXPECT_EQ(WaitExit(batch.pid), fault.exit_code);
    EXPECT_EQ(ReadText(batch.err_path), fault.message(folders));
    ASSERT_EQ(fs::exists(folders.output), fault.output_remains);
    if (!fault.output_remains) return;

    // Exactly the expected outputs, each whole; no temporary or partial file under any name.
    std::vector<std::string> names, expected_names;
    for (const auto& entry : fs::directory_iterator(folders.output))
        names.push_back(entry.path().filename().string());
    for (const Output& output : fault.outputs) expected_names.push_back(output.name);
    std::sort(names.begin(), names.end());
    std::sort(expected_names.begin(), expected_names.end());
    EXPECT_EQ(names, expected_names);
    for (const Output& output : fault.outputs) {
        SCOPED_TRACE(output.name);
        const std::string path = folders.output + "/" + output.name;
        if (output.source) {
            EXPECT_EQ(ReadBytes(path), Converted(scratch, output.name, *output.source, kQuality));
        } else if (output.literal != &kFiller) {
            EXPECT_EQ(ReadBytes(path), *output.literal);
        }
    }
}

class FailingDisk : public ::testing::TestWithParam<FailingDiskCase> {};

// Whether the run is a CI run, as the scripts tell: CI set to anything but "false".
bool UnderCi() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && ci[0] != '\0' && std::strcmp(ci, "false") != 0;
}

// The case runs in a child, which may change its user and its mounts for good. The child's
// failures are printed by the child itself; here they fail the test. A set-up the machine does
// not allow skips the test with the reason, except under CI: a green CI run must have seen a
// full and a read-only disk fail cleanly, so there the machine's refusal fails the test.
TEST_P(FailingDisk, EndsWithAClearMessageAndKeepsEarlierOutputs) {
    const FailingDiskCase& c = GetParam();
    constexpr int kCannotSetUp = 77;

    // uid 65534 may not be able to reach the build folder, so it runs a copy from a folder
    // open to everyone.
    TempDir programs;
    std::string batch_program = ZUMBRELA_BATCH_PATH;
    if (c.as_nobody) {
        fs::permissions(programs.path(), fs::perms::owner_all | fs::perms::group_read |
                                             fs::perms::group_exec | fs::perms::others_read |
                                             fs::perms::others_exec);
        batch_program = programs.file("zumbrela-batch");
        fs::copy_file(ZUMBRELA_BATCH_PATH, batch_program);
    }

    int reason_pipe[2];
    ASSERT_EQ(::pipe2(reason_pipe, O_CLOEXEC), 0) << std::strerror(errno);
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0) << std::strerror(errno);
    if (child == 0) {
        ::close(reason_pipe[0]);
        std::string reason;
        if (c.as_nobody) reason = BecomeNobody();
        if (reason.empty() && c.fault->needs_mount) reason = MakePrivateMounts();
        if (reason.empty()) RunCase(*c.fault, batch_program, reason);
        if (!reason.empty()) {
            const ssize_t ignored = ::write(reason_pipe[1], reason.data(), reason.size());
            static_cast<void>(ignored);
            ::_exit(kCannotSetUp);
        }
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    ::close(reason_pipe[1]);
    std::string reason;
    char buffer[256];
    for (ssize_t n; (n = ::read(reason_pipe[0], buffer, sizeof buffer)) != 0;) {
        if (n > 0)
            reason.append(buffer, static_cast<std::size_t>(n));
        else if (errno != EINTR)
            break;
    }
    ::close(reason_pipe[0]);
    const int exit_code = WaitExit(child);
    if (exit_code == kCannotSetUp) {
        if (UnderCi()) {
            FAIL() << "CI is set, so this case may not be skipped, but the machine refuses it: "
                   << reason;
        }
        GTEST_SKIP() << reason;
    }
    EXPECT_EQ(exit_code, 0) << "the case failed in its child process (see above)";
}

INSTANTIATE_TEST_SUITE_P(Batch, FailingDisk, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<FailingDiskCase>& c) {
                             return std::string(c.param.fault->name) +
                                    (c.param.as_nobody ? "_as_uid_65534" : "");
                         });

// The output folder taken away between two pictures of one pass: the second fails with the
// folder's fault, and nothing is re-created in its place.
TEST(FailingDiskReencoder, OutputFolderRemovedBetweenPictures) {
    TempDir scratch;
    const std::string out = scratch.file("out");
    fs::create_directory(out);
    WriteBytes(scratch.file("a.bmp"), kFirst);
    WriteBytes(scratch.file("b.bmp"), kThird);

    PictureReencoder reencoder(ptBMP);
    reencoder.Reencode(scratch.file("a.bmp"), out + "/a.bmp", kQuality);
    fs::remove_all(out);
    try {
        reencoder.Reencode(scratch.file("b.bmp"), out + "/b.bmp", kQuality);
        FAIL() << "Reencode wrote into a removed folder";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(),
                  "Cannot create file \"" + out + "/b.bmp\". No such file or directory");
    }
    EXPECT_FALSE(fs::exists(out));
}

}  // namespace
}  // namespace zumbrela::test
