#pragma once

#include <string>

#include "platform/error.h"

namespace zumbrela::test {

// The message of the Error that `action` throws; empty when it throws none. An out-of-memory
// error is marked as such ("OutOfMemoryError: Out of memory"), so a test can tell it from an
// Error that merely carries the same words.
template <typename Action>
std::string MessageOf(Action&& action) {
    try {
        action();
    } catch (const OutOfMemoryError& error) {
        return "OutOfMemoryError: " + error.message();
    } catch (const Error& error) {
        return error.message();
    }
    return "";
}

}  // namespace zumbrela::test
