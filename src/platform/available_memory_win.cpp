#include "platform/available_memory.h"

#include <windows.h>
// After windows.h; version 2 takes GetProcessMemoryInfo from kernel32, no psapi.dll needed.
#define PSAPI_VERSION 2
#include <psapi.h>

#include <algorithm>
#include <limits>

namespace zumbrela {
namespace {

// What this process has committed so far: a job's limit counts commit, not pages touched.
unsigned long long Committed() {
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof counters;
    if (!::GetProcessMemoryInfo(::GetCurrentProcess(),
                                reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                                sizeof counters))
        return 0;
    return counters.PrivateUsage;
}

// A job object's limit on this process, or on the whole job (the other processes of a job
// are not seen: what this process has committed is all that is taken off).
std::optional<unsigned long long> RoomInJob() {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    if (!::QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &limits,
                                     sizeof limits, nullptr))
        return std::nullopt;
    const DWORD flags = limits.BasicLimitInformation.LimitFlags;
    std::optional<unsigned long long> limit;
    if (flags & JOB_OBJECT_LIMIT_JOB_MEMORY) limit = limits.JobMemoryLimit;
    if (flags & JOB_OBJECT_LIMIT_PROCESS_MEMORY)
        limit = limit ? std::min<unsigned long long>(*limit, limits.ProcessMemoryLimit)
                      : limits.ProcessMemoryLimit;
    if (!limit) return std::nullopt;
    const unsigned long long used = Committed();
    return *limit > used ? *limit - used : 0;
}

}  // namespace

namespace detail {

std::optional<std::size_t> AvailableMemoryUnder(const std::string&) {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    std::optional<unsigned long long> room;
    // Physical memory for what a pass touches, the commit charge left for what it reserves.
    if (::GlobalMemoryStatusEx(&status))
        room = std::min<unsigned long long>(status.ullAvailPhys, status.ullAvailPageFile);
    if (const std::optional<unsigned long long> in_job = RoomInJob())
        room = detail::Least(room, in_job);
    return detail::AsSize(room);
}

}  // namespace detail

}  // namespace zumbrela
