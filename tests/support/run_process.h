#pragma once

#include <string>
#include <vector>

namespace zumbrela::test {

struct ProcessResult {
    int exit_code = -1;  // -1 when the process did not exit normally
    std::string out;
    std::string err;
};

// Runs `program` with `args` (no shell), waits for it and collects what it printed.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args);

}  // namespace zumbrela::test
