#pragma once

#include <iosfwd>

#include "options.h"

namespace zumbrela::cli {

// One run of the tool over the files the options name: returns the process's exit status
// (0 done, 1 a file failed, 2 input that cannot be used, 130 / 143 stopped by a signal).
int RunBatch(const BatchOptions& options, std::ostream& out, std::ostream& err);

}  // namespace zumbrela::cli
