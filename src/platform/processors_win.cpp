#include "platform/processors.h"

#include <windows.h>

#include <thread>

namespace zumbrela {

// A process's affinity mask covers one processor group only, so on a machine of several
// groups it would undercount: every processor is counted, as before, but no more than a hard
// cap on the processor time of the job object the process runs in allots (a rate in
// hundredths of a percent of all the machine's processors, part of one counting as one).
unsigned UsableProcessors() noexcept {
    const unsigned found = std::thread::hardware_concurrency();
    const unsigned processors = found ? found : 1;
    JOBOBJECT_CPU_RATE_CONTROL_INFORMATION rate{};
    if (!::QueryInformationJobObject(nullptr, JobObjectCpuRateControlInformation, &rate,
                                     sizeof rate, nullptr))
        return processors;
    const DWORD hard_cap =
        JOB_OBJECT_CPU_RATE_CONTROL_ENABLE | JOB_OBJECT_CPU_RATE_CONTROL_HARD_CAP;
    if ((rate.ControlFlags & hard_cap) != hard_cap ||
        (rate.ControlFlags & JOB_OBJECT_CPU_RATE_CONTROL_WEIGHT_BASED) || rate.CpuRate == 0)
        return processors;
    const unsigned long long allotted =
        (static_cast<unsigned long long>(processors) * rate.CpuRate + 9999) / 10000;
    return allotted < processors ? static_cast<unsigned>(allotted) : processors;
}

}  // namespace zumbrela
