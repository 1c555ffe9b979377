#pragma once

#include <optional>
#include <string>
#include <vector>

#include "imaging/picture_types.h"
#include "platform/processors.h"

namespace zumbrela::cli {

// Where files come from, in the order the command line gives them.
struct Input {
    enum class Kind { kPath, kList };
    Kind kind;
    // A file or folder for kPath; a list file, or "-" for standard input, for kList.
    std::string value;
};

// The K-th of N shares of the file list; N == 0 takes the whole list.
struct Shard {
    unsigned index = 0;
    unsigned count = 0;
};

struct BatchOptions {
    PictureType type = ptJPG;
    int quality = 60;
    std::string output_dir;
    std::vector<Input> inputs;
    // Worker threads; 1 keeps all the work on the calling thread.
    unsigned jobs = 1;
    bool keep_going = false;
    bool recursive = false;
    // Lists hold names ended by NUL bytes instead of newlines.
    bool null_separated = false;
    bool quiet = false;
    // The JSON Lines report: a file, "-" for standard output, or nothing.
    std::optional<std::string> report;
    Shard shard;
};

constexpr unsigned kMaxJobs = kMaxWorkers;

enum class Request { kRun, kHelp, kVersion };

// Parses the arguments after the program name. nullopt with `error` set for bad arguments;
// nullopt with `request` set for --help and --version, which win wherever they stand.
// --jobs defaults to the processors the process may run on.
std::optional<BatchOptions> ParseArguments(const std::vector<std::string>& args, std::string& error,
                                           Request& request);

// "K/N" with 0 <= K < N, both whole numbers; nullopt otherwise.
std::optional<Shard> ParseShard(const std::string& text);

// The --help text, made from the table of picture types.
const std::string& Usage();

}  // namespace zumbrela::cli
