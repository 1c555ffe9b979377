// zumbrela-batch in a control group with less memory than workers x the budget of one picture,
// as a batch system or a small laptop runs it: a folder of near-budget pictures (tiny files
// whose headers claim 16000x16000) at many --jobs is converted whole, one picture after
// another as the memory allows, and is never killed; one picture that alone needs more than
// the group leaves fails with "Out of memory" and the others are still made.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "support/memory_cgroup_posix.h"
#include "support/near_budget_fixtures.h"
#include "support/run_as_nobody_posix.h"
#include "support/temp_dir.h"

namespace zumbrela::test {
namespace {

constexpr std::size_t kGiB = std::size_t{1} << 30;
// 768 MB of bitmap each, two of them more than the cap leaves for the pool.
constexpr int kNearBudget = 16000;
// 1.73 GB of bitmap, within the budget of one picture, beyond what the cap leaves.
constexpr int kBeyondThePool = 24000;

class MemoryCappedBatch : public ::testing::TestWithParam<bool> {};

TEST_P(MemoryCappedBatch, ConvertsNearBudgetPicturesOneByOneAndIsNeverKilled) {
    const bool as_nobody = GetParam();
    if (::geteuid() != 0) GTEST_SKIP() << "only root can make a control group here";
    const MemoryCappedGroup group(2 * kGiB);
    if (group.folder().empty())
        GTEST_SKIP() << "no memory-capped control group: " << group.reason();

    TempDir folder;
    ::chmod(folder.path().c_str(), 0755);
    std::vector<std::string> sources;
    for (int i = 0; i < 4; ++i) {
        sources.push_back(folder.file("near" + std::to_string(i) + ".bmp"));
        WriteBytes(sources.back(), ShortBmpClaiming(kNearBudget, kNearBudget));
    }
    const std::string beyond = folder.file("beyond.bmp");
    WriteBytes(beyond, ShortBmpClaiming(kBeyondThePool, kBeyondThePool));
    sources.insert(sources.begin() + 2, beyond);

    for (const char* jobs :
         as_nobody ? std::vector<const char*>{"16"} : std::vector<const char*>{"4", "16"}) {
        SCOPED_TRACE(std::string("--jobs ") + jobs);
        const std::string output = folder.file(std::string("out") + jobs);
        std::filesystem::create_directory(output);
        ::chmod(output.c_str(), 0777);
        std::vector<std::string> args = {"--type", "bmp", "--quality", "80",  "--keep-going",
                                         "--jobs", jobs,  "--output",  output};
        args.insert(args.end(), sources.begin(), sources.end());
        const MemoryCappedGroup::Run run =
            group.Start(ZUMBRELA_BATCH_PATH, args, as_nobody ? static_cast<int>(kNobody) : -1);
        ASSERT_EQ(run.signal, 0) << "killed; it printed:\n" << run.result.out << run.result.err;
        EXPECT_EQ(run.result.exit_code, 1) << run.result.out << run.result.err;
        EXPECT_EQ(run.result.err, "zumbrela-batch: " + beyond + ": Out of memory\n");
        for (const std::string& source : sources) {
            const std::string target =
                output + "/" + std::filesystem::path(source).filename().string();
            EXPECT_EQ(std::filesystem::exists(target), source != beyond) << target;
        }
        EXPECT_NE(run.result.out.find("4 converted, 0 skipped, 1 failed"), std::string::npos)
            << run.result.out;
        RecordProperty(std::string("peak_bytes_jobs_") + jobs, std::to_string(group.Peak()));
    }
}

INSTANTIATE_TEST_SUITE_P(AsRootAndAsUid65534, MemoryCappedBatch, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& run) {
                             return run.param ? "as_uid_65534" : "as_root";
                         });

}  // namespace
}  // namespace zumbrela::test
