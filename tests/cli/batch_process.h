#pragma once

#include <string>
#include <vector>

#include "support/run_process.h"

namespace zumbrela::test {

// Windows' text mode ends the printed lines with "\r\n"; the lines are what is compared.
inline std::string WithoutCarriageReturns(std::string text) {
    for (auto at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at))
        text.erase(at, 1);
    return text;
}

// zumbrela-batch run with `args`, its printed lines as any system's.
inline ProcessResult Batch(const std::vector<std::string>& args) {
    ProcessResult result = RunProcess(ZUMBRELA_BATCH_PATH, args);
    result.out = WithoutCarriageReturns(result.out);
    result.err = WithoutCarriageReturns(result.err);
    return result;
}

}  // namespace zumbrela::test
