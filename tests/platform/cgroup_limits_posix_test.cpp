// What a batch system or a container allots the process: its processor time (a quota in the
// control group it runs in) narrows the default worker count, and the memory its groups
// leave bounds what a pass may take. Read from fake /proc and /sys trees for each shape the
// kernel shows, and once from a real group made here where the machine lets us.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/available_memory.h"
#include "platform/processors.h"
#include "support/run_as_nobody_posix.h"
#include "support/temp_dir.h"

namespace zumbrela {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Checks how control group limits turn into a worker count and a number of free bytes. The table
// tests plant each case's text files under a fresh temporary root and pass that root to
// detail::UnderQuota or detail::AvailableMemoryUnder, so the expected numbers follow from the
// planted text. The last test makes a real group with OwnGroup, sets a quota of two processors,
// and has RunInGroup fork a child into it, which returns UsableProcessors() as its exit status.
// The order there is fixed: group, quota, child, wait for the child, and only then removal of the
// group.
void Write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// In a mountinfo line the fifth field is the mount point, and the file system type and its options
// follow the lone dash. The v1 controllers are named in those last options. The cpu folder's name
// itself contains a comma.
constexpr const char* kV1Mounts =
    "36 27 0:32 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
    "37 36 0:33 / /sys/fs/cgroup/cpu,cpuacct rw,relatime - cgroup cgroup rw,cpu,cpuacct\n"
    "40 36 0:36 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n";
// Each line is hierarchy id, controllers and group path, split by colons. The last line, with no
// controllers, is the v2 entry; it points at the root and has no cgroup2 mount in kV1Mounts.
constexpr const char* kV1Groups = "4:memory:/batch/job7\n2:cpu,cpuacct:/batch/job7\n0::/\n";
constexpr const char* kV2Mounts =
    "30 24 0:26 / /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime shared:4 - cgroup2 cgroup2 "
    "rw,nsdelegate\n";
constexpr const char* kV2Groups = "0::/user.slice/job7\n";

// A fake root: /proc/self's two files and the files of the groups, "path" -> text.
struct Tree {
    const char* mounts;
    const char* groups;
    // Paths must be relative: joining an absolute one to the root with fs::path would drop the
    // root and name a real file of the machine.
    std::vector<std::pair<std::string, std::string>> files;
};

// Both /proc files are written even when their text is empty, so the cases without groups present
// empty files, not absent ones.
void Plant(const fs::path& root, const Tree& tree) {
    Write(root / "proc/self/mountinfo", tree.mounts);
    Write(root / "proc/self/cgroup", tree.groups);
    for (const auto& [path, text] : tree.files) Write(root / path, text);
}

struct QuotaCase {
    const char* name;
    Tree tree;
    // The count before any quota is applied; the result may be lower but never higher.
    unsigned processors;
    unsigned expected;
};

// The expected count is the smallest of the starting count and each group's quota divided by its
// period, rounded up. So 150000 / 100000 gives 2, and a parent's 50000 / 100000 gives 1. A quota
// of -1 (v1) or "max" (v2) sets no bound, yet the parent's still counts: 300000 / 100000 gives 3.
TEST(UsableProcessors, TakesTheProcessorTimeOfEveryGroupAboveIt) {
    // These prefixes name the parent group, so a case can plant files for job7 and for its parent
    // from the same string.
    const std::string v1 = "sys/fs/cgroup/cpu,cpuacct/batch";
    const std::string v2 = "sys/fs/cgroup/user.slice";
    const QuotaCase cases[] = {
        {"v1_two_processors",
         {kV1Mounts,
          kV1Groups,
          {{v1 + "/job7/cpu.cfs_quota_us", "200000\n"},
           {v1 + "/job7/cpu.cfs_period_us", "100000\n"}}},
         15,
         2},
        {"v1_part_of_a_processor_counts_whole",
         {kV1Mounts,
          kV1Groups,
          {{v1 + "/job7/cpu.cfs_quota_us", "150000\n"},
           {v1 + "/job7/cpu.cfs_period_us", "100000\n"}}},
         15,
         2},
        {"v1_no_quota",
         {kV1Mounts,
          kV1Groups,
          {{v1 + "/job7/cpu.cfs_quota_us", "-1\n"}, {v1 + "/job7/cpu.cfs_period_us", "100000\n"}}},
         15,
         15},
        {"v1_parent_quota_binds",
         {kV1Mounts,
          kV1Groups,
          {{v1 + "/job7/cpu.cfs_quota_us", "-1\n"},
           {v1 + "/job7/cpu.cfs_period_us", "100000\n"},
           {v1 + "/cpu.cfs_quota_us", "300000\n"},
           {v1 + "/cpu.cfs_period_us", "100000\n"}}},
         15,
         3},
        {"v1_quota_above_the_affinity",
         {kV1Mounts,
          kV1Groups,
          {{v1 + "/job7/cpu.cfs_quota_us", "800000\n"},
           {v1 + "/job7/cpu.cfs_period_us", "100000\n"}}},
         4,
         4},
        {"v2_two_processors",
         {kV2Mounts, kV2Groups, {{v2 + "/job7/cpu.max", "200000 100000\n"}}},
         15,
         2},
        {"v2_max", {kV2Mounts, kV2Groups, {{v2 + "/job7/cpu.max", "max 100000\n"}}}, 15, 15},
        {"v2_parent_quota_binds",
         {kV2Mounts,
          kV2Groups,
          {{v2 + "/job7/cpu.max", "max 100000\n"}, {v2 + "/cpu.max", "50000 100000\n"}}},
         15,
         1},
        {"no_groups_at_all", {"", "", {}}, 15, 15},
    };
    for (const QuotaCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new root for each case keeps one case's quota files from narrowing the next.
        TempDir root;
        Plant(root.path(), c.tree);
        EXPECT_EQ(detail::UnderQuota(c.processors, root.path().string()), c.expected);
    }
}

struct MemoryCase {
    const char* name;
    Tree tree;
    // Empty means that nothing could be learned, which differs from 0, where a group has no memory
    // left.
    std::optional<std::size_t> expected;
};

constexpr std::size_t kMiB = 1024 * 1024;

// A group leaves its limit less its use, plus its file cache, which the kernel can reclaim. For v1
// that is 3072 - 1536 + 128 + 384 = 2048 MiB, for v2 4096 - 1536 + 256 + 768 = 3584 MiB. The
// limited parent leaves 1024 - 1000 = 24 MiB, less than the machine does. A use of 101 MiB against
// a limit of 100 must give 0, not an unsigned wrap to a huge number.
TEST(AvailableMemory, IsTheLeastThatTheMachineAndEveryGroupLeave) {
    // MemAvailable is the figure that counts: 8388608 kB is 8192 MiB. The tiny MemFree would give
    // a plainly different answer if it were read instead.
    const std::string meminfo =
        "MemTotal: 24678060 kB\nMemFree: 1000 kB\nMemAvailable: 8388608 kB\n";
    const std::string v1 = "sys/fs/cgroup/memory/batch";
    const std::string v2 = "sys/fs/cgroup/user.slice";
    // What v1 reports for a group without a limit: the largest signed 64-bit value rounded down to
    // a 4096-byte page. It is an ordinary number, not a word like v2's "max".
    const std::string unlimited = "9223372036854771712\n";
    const MemoryCase cases[] = {
        {"machine_only", {kV1Mounts, kV1Groups, {{"proc/meminfo", meminfo}}}, 8192 * kMiB},
        {"v1_limit_less_use_but_not_the_file_cache",
         {kV1Mounts,
          kV1Groups,
          {{"proc/meminfo", meminfo},
           {v1 + "/job7/memory.limit_in_bytes", std::to_string(3072 * kMiB) + "\n"},
           {v1 + "/job7/memory.usage_in_bytes", std::to_string(1536 * kMiB) + "\n"},
           {v1 + "/job7/memory.stat", "cache 1\ninactive_file 1\ntotal_active_file " +
                                          std::to_string(128 * kMiB) + "\ntotal_inactive_file " +
                                          std::to_string(384 * kMiB) + "\n"}}},
         2048 * kMiB},
        {"v1_unlimited_group_under_a_limited_parent",
         {kV1Mounts,
          kV1Groups,
          {{"proc/meminfo", meminfo},
           {v1 + "/job7/memory.limit_in_bytes", unlimited},
           {v1 + "/job7/memory.usage_in_bytes", std::to_string(100 * kMiB) + "\n"},
           {v1 + "/memory.limit_in_bytes", std::to_string(1024 * kMiB) + "\n"},
           {v1 + "/memory.usage_in_bytes", std::to_string(1000 * kMiB) + "\n"}}},
         24 * kMiB},
        {"v1_group_over_its_limit_leaves_nothing",
         {kV1Mounts,
          kV1Groups,
          {{"proc/meminfo", meminfo},
           {v1 + "/job7/memory.limit_in_bytes", std::to_string(100 * kMiB) + "\n"},
           {v1 + "/job7/memory.usage_in_bytes", std::to_string(101 * kMiB) + "\n"}}},
         0},
        {"v2_limit",
         {kV2Mounts,
          kV2Groups,
          {{"proc/meminfo", meminfo},
           {v2 + "/job7/memory.max", std::to_string(4096 * kMiB) + "\n"},
           {v2 + "/job7/memory.current", std::to_string(1536 * kMiB) + "\n"},
           {v2 + "/job7/memory.stat", "anon 1\nactive_file " + std::to_string(256 * kMiB) +
                                          "\ninactive_file " + std::to_string(768 * kMiB) + "\n"}}},
         3584 * kMiB},
        {"v2_max_is_no_limit",
         {kV2Mounts,
          kV2Groups,
          {{"proc/meminfo", meminfo},
           {v2 + "/job7/memory.max", "max\n"},
           {v2 + "/job7/memory.current", "5\n"}}},
         8192 * kMiB},
        {"nothing_known", {"", "", {}}, std::nullopt},
    };
    for (const MemoryCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        Plant(root.path(), c.tree);
        EXPECT_EQ(detail::AvailableMemoryUnder(root.path().string()), c.expected);
    }
}

// A control group of this machine's v1 or v2 hierarchy, made for one test and removed after
// it; empty where the machine does not let us make one.
class OwnGroup {
public:
    // Tries the v1 controller's folder first, then the v2 root, and keeps the first group it can
    // make. The controller argument serves only the text of the reason.
    OwnGroup(const std::string& controller, const std::string& v1_name) {
        const std::string leaf = "zumbrela-test-" + std::to_string(::getpid());
        for (const std::string& base :
             {"/sys/fs/cgroup/" + v1_name, std::string("/sys/fs/cgroup")}) {
            const bool v2 = base == "/sys/fs/cgroup";
            // Only a v2 hierarchy has this file at its root. Under v1 the same path is usually a
            // plain tmpfs, where a new folder would not be a control group.
            if (v2 && !fs::exists(base + "/cgroup.controllers")) continue;
            if (!v2 && !fs::exists(base + "/cgroup.procs")) continue;
            std::error_code error;
            // This is also false when the folder already exists, so a group made by someone else
            // is neither used nor removed later.
            if (!fs::create_directory(base + "/" + leaf, error)) {
                reason_ += base + ": " + error.message() + "; ";
                continue;
            }
            folder_ = base + "/" + leaf;
            v2_ = v2;
            return;
        }
        if (reason_.empty()) reason_ = "no " + controller + " hierarchy";
    }
    // The kernel's own files in a group cannot be deleted one by one; rmdir removes the group
    // whole, but only once no process is left in it.
    ~OwnGroup() {
        if (!folder_.empty()) ::rmdir(folder_.c_str());
    }
    const std::string& folder() const { return folder_; }
    const std::string& reason() const { return reason_; }
    bool v2() const { return v2_; }
    bool Set(const std::string& file, const std::string& value) const {
        std::ofstream out(folder_ + "/" + file);
        out << value;
        // Pushes the value to the kernel now, so that a refusal shows in the stream's state before
        // it is returned.
        out.flush();
        return static_cast<bool>(out);
    }

private:
    std::string folder_;
    // May hold a refusal from v1 even when v2 then worked, so success is told by folder(), not by
    // this.
    std::string reason_;
    bool v2_ = false;
};

// Runs `child` in a new process moved into `group` (as uid 65534 when `as_nobody`); its exit
// status.
template <class Child>
int RunInGroup(const OwnGroup& group, bool as_nobody, Child child) {
    const pid_t pid = ::fork();
    // The child leaves through _exit on each path, so it does not run the destructor of the
    // parent's OwnGroup or the test program's exit handlers.
    if (pid == 0) {
        // Joins the group while still root, since uid 65534 could not write to a group that root
        // made. The codes 200 and 201 tell a failed set-up from a real answer.
        if (!group.Set("cgroup.procs", std::to_string(::getpid()))) ::_exit(200);
        // The gid goes first: once the uid is dropped, the process may no longer change its gid.
        if (as_nobody && (::setgid(test::kNobody) != 0 || ::setuid(test::kNobody) != 0))
            ::_exit(201);
        ::_exit(child());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // An exit status keeps only eight bits, so the child's answer must lie within 0 to 255; a
    // child killed by a signal gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The parameter says whether the child drops to uid 65534 before it counts.
class ProcessorQuota : public ::testing::TestWithParam<bool> {};

TEST_P(ProcessorQuota, OfTheProcessesOwnGroupNarrowsTheWorkers) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can make a control group here";
    const OwnGroup group("cpu", "cpu");
    if (group.folder().empty())
        GTEST_SKIP() << "cannot make a cpu control group: " << group.reason();
    // 200000 microseconds in each 100000 is the time of two processors. The quota is in place
    // before the child joins the group.
    const bool set = group.v2() ? group.Set("cpu.max", "200000 100000")
                                : group.Set("cpu.cfs_period_us", "100000") &&
                                      group.Set("cpu.cfs_quota_us", "200000");
    if (!set) GTEST_SKIP() << "cannot set a quota in " << group.folder();
    EXPECT_EQ(RunInGroup(group, GetParam(), [] { return static_cast<int>(UsableProcessors()); }),
              2);
}

INSTANTIATE_TEST_SUITE_P(AsRootAndAsUid65534, ProcessorQuota, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& run) {
                             return run.param ? "as_uid_65534" : "as_root";
                         });

}  // namespace
}  // namespace zumbrela
