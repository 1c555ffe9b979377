#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "options.h"

namespace zumbrela::cli {

// A folder under --recursive that could not be listed, with --keep-going: a failed row of the
// run, as find names it and goes on.
struct UnreadableFolder {
    std::string path;
    std::string message;
};

struct FileList {
    std::vector<std::string> files;
    std::vector<UnreadableFolder> unreadable;
};

// The files of a run in the order they are taken: the paths and lists as given, each folder
// (with --recursive) walked in place, then only the chosen share kept. nullopt with `error`
// set (naming the list, line or folder) for input that cannot be used; nothing has been written
// by then. A path that does not exist is kept: it fails at its turn, as a file that vanishes
// would.
std::optional<FileList> GatherFiles(const BatchOptions& options, std::string& error);

// Which of `count` shares the file named `name` belongs to. The hash is fixed (64-bit FNV-1a
// over the name with ASCII letters in lower case), so every machine and every version splits
// a list alike, and names that one folder on a case-blind disk would hold as one stay together.
unsigned ShareOf(std::string_view name, unsigned count);

}  // namespace zumbrela::cli
