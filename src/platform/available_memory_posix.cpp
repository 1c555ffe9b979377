#include "platform/available_memory.h"

#include <algorithm>
#include <fstream>
#include <limits>

#include "platform/cgroup_posix.h"

namespace zumbrela {
namespace {

std::optional<unsigned long long> MemAvailable(const std::string& root) {
    std::ifstream in(root + "/proc/meminfo");
    std::string name;
    unsigned long long value = 0;
    std::string unit;
    while (in >> name >> value) {
        std::getline(in, unit);
        if (name == "MemAvailable:") return value * 1024;
    }
    return std::nullopt;
}

// The file cache a group holds, which the kernel drops (writing what is dirty first) before
// it refuses or kills anyone: the active part too, which it moves to the inactive list first.
unsigned long long FileCache(const std::string& stat, const char* active, const char* inactive) {
    return cgroup::ReadKey(stat, active).value_or(0) + cgroup::ReadKey(stat, inactive).value_or(0);
}

// What a group still lets its members take: its limit less what it holds, its file cache
// excepted.
std::optional<unsigned long long> RoomIn(const std::string& folder) {
    std::optional<unsigned long long> limit = cgroup::ReadNumber(folder + "/memory.max");
    std::optional<unsigned long long> used;
    unsigned long long cache = 0;
    if (limit) {
        used = cgroup::ReadNumber(folder + "/memory.current");
        cache = FileCache(folder + "/memory.stat", "active_file", "inactive_file");
    } else {
        limit = cgroup::ReadNumber(folder + "/memory.limit_in_bytes");
        if (!limit) return std::nullopt;
        used = cgroup::ReadNumber(folder + "/memory.usage_in_bytes");
        // The hierarchy's own totals, which count the group's children too.
        cache = FileCache(folder + "/memory.stat", "total_active_file", "total_inactive_file");
    }
    unsigned long long held = used.value_or(0);
    held -= std::min(held, cache);
    return *limit > held ? *limit - held : 0;
}

}  // namespace

namespace detail {

std::optional<std::size_t> AvailableMemoryUnder(const std::string& root) {
    std::optional<unsigned long long> room = MemAvailable(root);
    for (const std::string& folder : cgroup::FoldersOf("memory", root)) {
        const std::optional<unsigned long long> in_group = RoomIn(folder);
        room = detail::Least(room, in_group);
    }
    return detail::AsSize(room);
}

}  // namespace detail

}  // namespace zumbrela
