#pragma once

#include <exception>
#include <string>

namespace zumbrela {

// The one error type of the program. Library, file and memory failures are turned into it
// where they arise, so a handler that catches Error sees every failure the program expects.
class Error : public std::exception {
public:
    explicit Error(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& message() const noexcept { return message_; }

private:
    std::string message_;
};

// A picture or buffer that does not fit the memory budget, or an allocation that failed.
class OutOfMemoryError : public Error {
public:
    OutOfMemoryError() : Error("Out of memory") {}
};

}  // namespace zumbrela
