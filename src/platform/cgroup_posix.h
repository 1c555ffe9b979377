#pragma once

// The control groups this process runs in, read from /proc as the kernel shows them, for the
// limits a batch system or a container sets on memory and processor time.

#include <optional>
#include <string>
#include <vector>

namespace zumbrela::cgroup {

// The folders of the process's own group in the hierarchy that holds `controller` ("memory",
// "cpu"), its own first and then each parent up to the top the process can see: a limit set
// on any of them binds it. The unified hierarchy (cgroup v2) is used where no hierarchy of
// its own holds the controller. Empty where there is none. `root` goes before every path read
// and is empty but in tests.
std::vector<std::string> FoldersOf(const std::string& controller, const std::string& root = {});

// The first line of a small control file; nullopt where it cannot be read.
std::optional<std::string> ReadLine(const std::string& path);

// A control file's whole number, nullopt for "max", a negative number or anything else.
std::optional<unsigned long long> ReadNumber(const std::string& path);

// The value after `key` in a "key value" file such as memory.stat.
std::optional<unsigned long long> ReadKey(const std::string& path, const std::string& key);

}  // namespace zumbrela::cgroup
