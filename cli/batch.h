#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "imaging/picture_reencoder.h"

namespace zumbrela::cli {

struct BatchOptions {
    PictureType type = ptJPG;
    int quality = 60;
    std::string output_dir;
    std::vector<std::string> files;
    // Worker threads; 1 keeps all the work on the calling thread.
    unsigned jobs = 1;
};

// More threads than this only cost memory: each holds a whole picture.
constexpr unsigned kMaxJobs = 64;

// Parses the arguments after the program name. nullopt with `error` set for bad arguments;
// nullopt with `help` set for --help.
// --jobs defaults to the hardware threads.
std::optional<BatchOptions> ParseArguments(const std::vector<std::string>& args, std::string& error,
                                           bool& help);

// One conversion pass: returns the process's exit code (0 done, 1 stopped at an error).
int RunBatch(const BatchOptions& options, std::ostream& out, std::ostream& err);

// --help's text; the picture types in it come from their table.
std::string Usage();

}  // namespace zumbrela::cli
