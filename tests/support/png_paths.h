#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "imaging/bitmap.h"
#include "imaging/read_error.h"
#include "imaging/read_limits.h"

namespace zumbrela::test {

// How one reading of a PNG file ended: the drawn pixels, or the error with everything a user
// or a caller could tell apart.
struct PngOutcome {
    enum Kind { kDrawn, kRejected, kOutOfMemory, kOtherError } kind = kDrawn;
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
    ReadCheck check{};
    int library_code = 0;
    std::string message;
};

// Reads `file` with libpng alone (ReadPngWithLibpng), catching what it throws.
PngOutcome ReadWithLibpngOutcome(std::span<const std::uint8_t> file, const ReadLimits& limits);

// Fails the test, naming the first difference, unless both outcomes are the same.
void ExpectSameOutcome(const PngOutcome& have, const PngOutcome& want);

// ReadPng into `target`, with libpng alone beside it on a bitmap of its own: the test fails
// unless both draw the same pixels or refuse the file the same way. Then ends as ReadPng did,
// returning or throwing its error, so callers expect what they expect of ReadPng.
void ReadPngBothWays(std::span<const std::uint8_t> file, Bitmap& target,
                     const ReadLimits& limits = {});

}  // namespace zumbrela::test
