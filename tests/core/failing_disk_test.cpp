// Disks that fail and files that move while zumbrela-batch runs. Every case must end the run
// with a clear message, leave no partial file under any name, overwrite nothing, and keep the
// outputs written before the fault.
//
// "While it runs" is made exact with a named pipe: the second source of the batch is a FIFO, so
// the batch blocks reading it after the first picture is written; the test then arranges the
// fault, feeds the picture through the pipe, and lets the batch go on into the fault.

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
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

// What the batch writes for `bmp`, made by a re-encoder of our own for comparison.
Bytes Converted(const TempDir& scratch, const std::string& name, const Bytes& bmp, int quality) {
    const std::string source = scratch.file("ref-src-" + name);
    const std::string target = scratch.file("ref-out-" + name);
    WriteBytes(source, bmp);
    PictureReencoder(ptBMP).Reencode(source, target, quality);
    Bytes result = ReadBytes(target);
    fs::remove(source);
    fs::remove(target);
    return result;
}

std::string ReadText(const std::string& path) {
    const Bytes bytes = ReadBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// A file system mounted for one test, in a mount namespace of this process alone, so nothing
// outlives the test even when it dies.
class TestMount {
public:
    // Empty when mounting is possible; otherwise why not (the test is then skipped).
    static std::string Prepare() {
        static const std::string reason = [] {
            if (::unshare(CLONE_NEWNS) != 0)
                return std::string("cannot make a private mount namespace: ") +
                       std::strerror(errno);
            if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                return std::string("cannot make mounts private: ") + std::strerror(errno);
            return std::string();
        }();
        return reason;
    }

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

Spawned StartBatch(const TempDir& scratch, const std::vector<std::string>& args) {
    Spawned child;
    child.out_path = scratch.file("batch.out");
    child.err_path = scratch.file("batch.err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, child.out_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, child.err_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> all{ZUMBRELA_BATCH_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc =
        posix_spawn(&child.pid, ZUMBRELA_BATCH_PATH, &actions, nullptr, argv.data(), environ);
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

void PrintTo(const Fault& fault, std::ostream* os) { *os << fault.name; }

std::string CannotCreate(const std::string& path, int error_number) {
    return "zumbrela-batch: Cannot create file \"" + path + "\". " + std::strerror(error_number) +
           "\n";
}

std::string CannotOpen(const std::string& path, int error_number) {
    return "zumbrela-batch: Cannot open file \"" + path + "\". " + std::strerror(error_number) +
           "\n";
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
     [](const Folders& f) { return CannotCreate(f.output + "/piped.bmp", ENOENT); },
     {},
     false},
    {"output_folder_read_only",
     true,
     [](const Folders&, const TestMount* mount) { mount->MakeReadOnly(); },
     1,
     [](const Folders& f) { return CannotCreate(f.output + "/piped.bmp", EROFS); },
     {{"first.bmp", &kFirst, nullptr}}},
    {"disk_full",
     true,
     [](const Folders& f, const TestMount*) { FillUp(f.output); },
     1,
     [](const Folders& f) { return CannotCreate(f.output + "/piped.bmp", ENOSPC); },
     {{"first.bmp", &kFirst, nullptr}, {"filler", nullptr, &kFiller}}},
    {"target_taken_by_someone_else",
     false,
     [](const Folders& f, const TestMount*) { WriteBytes(f.output + "/piped.bmp", kSomeoneElses); },
     1,
     [](const Folders& f) { return CannotCreate(f.output + "/piped.bmp", EEXIST); },
     {{"first.bmp", &kFirst, nullptr}, {"piped.bmp", nullptr, &kSomeoneElses}}},
    {"later_source_removed",
     false,
     [](const Folders& f, const TestMount*) { fs::remove(f.sources + "/third.bmp"); },
     1,
     [](const Folders& f) { return CannotOpen(f.sources + "/third.bmp", ENOENT); },
     {{"first.bmp", &kFirst, nullptr}, {"piped.bmp", &kPiped, nullptr}}},
    {"later_source_truncated",
     false,
     [](const Folders& f, const TestMount*) { fs::resize_file(f.sources + "/third.bmp", 30); },
     1,
     [](const Folders&) { return std::string("zumbrela-batch: Bitmap image is not valid\n"); },
     {{"first.bmp", &kFirst, nullptr}, {"piped.bmp", &kPiped, nullptr}}},
    {"later_source_replaced_by_folder",
     false,
     [](const Folders& f, const TestMount*) {
         fs::remove(f.sources + "/third.bmp");
         fs::create_directory(f.sources + "/third.bmp");
     },
     1,
     [](const Folders& f) { return CannotOpen(f.sources + "/third.bmp", EISDIR); },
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

class FailingDisk : public ::testing::TestWithParam<Fault> {};

TEST_P(FailingDisk, EndsWithAClearMessageAndKeepsEarlierOutputs) {
    const Fault& fault = GetParam();
    if (fault.needs_mount) {
        const std::string reason = TestMount::Prepare();
        if (!reason.empty()) GTEST_SKIP() << reason;
    }
    TempDir scratch;
    const Folders folders{scratch.file("sources"), scratch.file("output")};
    fs::create_directory(folders.sources);
    fs::create_directory(folders.output);
    std::unique_ptr<TestMount> mount;
    if (fault.needs_mount) {
        mount = std::make_unique<TestMount>(folders.output, 256 * 1024);
        if (!mount->error().empty()) GTEST_SKIP() << mount->error();
    }

    const std::string first = folders.sources + "/first.bmp";
    const std::string piped = folders.sources + "/piped.bmp";
    const std::string third = folders.sources + "/third.bmp";
    WriteBytes(first, kFirst);
    WriteBytes(third, kThird);
    ASSERT_EQ(::mkfifo(piped.c_str(), 0600), 0) << std::strerror(errno);

    const Spawned batch =
        StartBatch(scratch, {"--type", "bmp", "--quality", std::to_string(kQuality), "--output",
                             folders.output, first, piped, third});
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

INSTANTIATE_TEST_SUITE_P(Batch, FailingDisk, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<Fault>& fault) {
                             return std::string(fault.param.name);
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
                  "Cannot create file \"" + out + "/b.bmp\". " + std::strerror(ENOENT));
    }
    EXPECT_FALSE(fs::exists(out));
}

}  // namespace
}  // namespace zumbrela::test
