/*
 * Works out how many processors the process may keep busy. The affinity mask gives the starting
 * count, with the hardware's count as fallback, and the control groups' quotas can only lower it.
 * A quota that is absent or cannot be parsed sets no limit.
 */
#include "platform/processors.h"

#include <sched.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/cgroup_posix.h"

namespace zumbrela {
namespace {

unsigned AffinityProcessors() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    // A mask too small for a machine of more than CPU_SETSIZE processors fails: count them all.
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        const int count = CPU_COUNT(&allowed);
        if (count > 0) return static_cast<unsigned>(count);
    }
    const unsigned found = std::thread::hardware_concurrency();
    return found ? found : 1;
}

// Whole processors for `quota` microseconds of every `period`, rounded up; nullopt for none.
std::optional<unsigned long long> Processors(std::optional<long long> quota,
                                             std::optional<long long> period) {
    // Covers v1's -1, and keeps a zero period out of the division.
    if (!quota || !period || *quota <= 0 || *period <= 0) return std::nullopt;
    // Rounds up: 150000 of every 100000 gives 249999 / 100000 = 2. The sum of two positive long
    // longs fits the unsigned type.
    return (static_cast<unsigned long long>(*quota) + static_cast<unsigned long long>(*period) -
            1) /
           static_cast<unsigned long long>(*period);
}

std::optional<long long> Signed(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::istringstream in(*text);
    long long value = 0;
    if (!(in >> value)) return std::nullopt;
    return value;
}

// The v1 files are tried only when cpu.max gives no line.
std::optional<unsigned long long> QuotaIn(const std::string& folder) {
    // v2: "max 100000" or "200000 100000".
    if (const std::optional<std::string> line = cgroup::ReadLine(folder + "/cpu.max")) {
        std::istringstream in(*line);
        std::string quota;
        long long period = 0;
        // The quota is read as text first because it may be the word "max".
        if (!(in >> quota >> period) || quota == "max") return std::nullopt;
        return Processors(Signed(quota), period);
    }
    // v1: a quota of -1 is none.
    return Processors(Signed(cgroup::ReadLine(folder + "/cpu.cfs_quota_us")),
                      Signed(cgroup::ReadLine(folder + "/cpu.cfs_period_us")));
}

}  // namespace

namespace detail {

unsigned UnderQuota(unsigned processors, const std::string& root) {
    unsigned long long count = processors;
    // The tightest folder wins: 8 processors under quotas of 4 and 2 become 2.
    for (const std::string& folder : cgroup::FoldersOf("cpu", root))
        if (const std::optional<unsigned long long> quota = QuotaIn(folder))
            count = std::min(count, *quota);
    return static_cast<unsigned>(std::max<unsigned long long>(count, 1));
}

}  // namespace detail

unsigned UsableProcessors() noexcept {
    const unsigned processors = AffinityProcessors();
    // Building paths and strings may throw, which would end the program in a noexcept function;
    // the affinity count serves instead.
    try {
        return detail::UnderQuota(processors, {});
    } catch (...) {
        return processors;
    }
}

}  // namespace zumbrela
