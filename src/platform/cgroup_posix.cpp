/*
 * Works out which control group folders apply to the calling process and reads small values out of
 * files. FoldersOf joins two lookups under /proc/self: mountinfo says where a hierarchy is
 * mounted, cgroup says which group the process has in it. FoldersIn then turns that pair into a
 * list of folders, walking from the group up to the mount point. The Read functions take a full
 * path, so a caller appends a file name to a folder first. Nothing is cached, and a file that
 * cannot be opened gives an empty result, not an exception.
 */
#include "platform/cgroup_posix.h"

#include <charconv>
#include <fstream>
#include <sstream>
#include <string_view>

namespace zumbrela::cgroup {
namespace {

// The parts are views into `text`, so its storage must outlive them. Empty parts are kept: "a,,b"
// gives three, and an empty text gives one empty part.
std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

bool HasController(std::string_view list, std::string_view controller) {
    // Whole names are compared, so "cpu" does not match "cpuset".
    for (std::string_view name : Split(list, ','))
        if (name == controller) return true;
    return false;
}

// Where a hierarchy is mounted: its mount point and the group the mount shows as its top.
struct Mount {
    std::string point;
    std::string top;
};

// The kernel writes "\040" for a space and the like in mount points.
std::string Unescaped(std::string_view field) {
    std::string text;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string_view digits = field.substr(i + 1, 3);
            int value = 0;
            const auto [end, error] = std::from_chars(digits.data(), digits.data() + 3, value, 8);
            // All three characters must be octal digits, or the backslash is kept as it stands.
            // "\040" gives 32, a space; the loop's own step then passes the fourth character.
            if (error == std::errc() && end == digits.data() + 3) {
                text.push_back(static_cast<char>(value));
                i += 3;
                continue;
            }
        }
        text.push_back(field[i]);
    }
    return text;
}

// The mount of the v1 hierarchy holding `controller`, or of the v2 hierarchy when
// `controller` is empty.
std::optional<Mount> FindMount(const std::string& controller, const std::string& root) {
    std::ifstream in(root + "/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        // id parent major:minor top point options [optional fields] - type source super-options
        const std::size_t dash = line.find(" - ");
        if (dash == std::string::npos) continue;
        const std::vector<std::string_view> fields =
            Split(std::string_view(line).substr(0, dash), ' ');
        const std::vector<std::string_view> tail =
            Split(std::string_view(line).substr(dash + 3), ' ');
        if (fields.size() < 5 || tail.size() < 3) continue;
        const bool wanted = controller.empty()
                                ? tail[0] == "cgroup2"
                                : tail[0] == "cgroup" && HasController(tail[2], controller);
        if (wanted) return Mount{Unescaped(fields[4]), Unescaped(fields[3])};
    }
    return std::nullopt;
}

// The process's group in the hierarchy holding `controller` (v1), or in the unified one.
std::optional<std::string> OwnGroup(const std::string& controller, const std::string& root) {
    std::ifstream in(root + "/proc/self/cgroup");
    std::string line;
    while (std::getline(in, line)) {
        // hierarchy-id:controllers:path; the unified hierarchy is "0::path".
        const std::size_t first = line.find(':');
        // Only the first two colons separate: "4:cpu,cpuacct:/a:b" keeps "/a:b" whole as the path.
        const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string_view controllers =
            std::string_view(line).substr(first + 1, second - first - 1);
        const bool wanted = controller.empty()
                                ? line.compare(0, first, "0") == 0 && controllers.empty()
                                : HasController(controllers, controller);
        if (wanted) return line.substr(second + 1);
    }
    return std::nullopt;
}

std::vector<std::string> FoldersIn(const Mount& mount, std::string group, const std::string& root) {
    // A group outside what the mount shows (another namespace's) cannot be looked at.
    if (mount.top != "/") {
        // The slash check stops a top of "/a" from matching the group "/ab"; "/a/b" becomes "/b".
        if (group.compare(0, mount.top.size(), mount.top) != 0 ||
            (group.size() > mount.top.size() && group[mount.top.size()] != '/'))
            return {};
        group.erase(0, mount.top.size());
    }
    std::vector<std::string> folders;
    for (;;) {
        while (!group.empty() && group.back() == '/') group.pop_back();
        folders.push_back(root + mount.point + group);
        if (group.empty()) return folders;
        // Needs a group that starts with '/', which FoldersOf checks: without a slash, erase would
        // throw. "/a/b" goes to "/a", then to the mount point itself.
        group.erase(group.rfind('/'));
    }
}

}  // namespace

std::vector<std::string> FoldersOf(const std::string& controller, const std::string& root) {
    // Mount and group must come from the same hierarchy, so if either is missing both are looked
    // up again for the unified one.
    for (const std::string& which : {controller, std::string()}) {
        const std::optional<Mount> mount = FindMount(which, root);
        const std::optional<std::string> group = OwnGroup(which, root);
        if (mount && group && !group->empty() && group->front() == '/')
            return FoldersIn(*mount, *group, root);
    }
    return {};
}

std::optional<std::string> ReadLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    return line;
}

std::optional<unsigned long long> ReadNumber(const std::string& path) {
    const std::optional<std::string> line = ReadLine(path);
    if (!line) return std::nullopt;
    unsigned long long value = 0;
    const char* end = line->data() + line->size();
    const auto [at, error] = std::from_chars(line->data(), end, value);
    // Requiring the whole line to be used rejects "12 kB"; a number too large for the type fails
    // through `error`.
    if (error != std::errc() || at != end) return std::nullopt;
    return value;
}

std::optional<unsigned long long> ReadKey(const std::string& path, const std::string& key) {
    std::ifstream in(path);
    std::string name;
    unsigned long long value = 0;
    // Reading stops at the first pair whose value is not a number, so a key after it is not found.
    while (in >> name >> value)
        if (name == key) return value;
    return std::nullopt;
}

}  // namespace zumbrela::cgroup
