#pragma once

#include <functional>
#include <string>

#include "imaging/read_error.h"

namespace zumbrela::test {

// How a row of a reader's table expects a file to be refused: the check that fires, the words
// the user sees and, for a library's fault, the library's code.
struct Rejection {
    ReadCheck check;
    std::string message;
    int library_code = 0;
};

// Runs `read`, which must throw a ReadError that matches `want` in check, message and library
// code. Anything else (no error, out of memory, an Error without a check, another check, other
// words) is reported with what was had and what was wanted.
void ExpectRejection(const std::function<void()>& read, const Rejection& want);

}  // namespace zumbrela::test
