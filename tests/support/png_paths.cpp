/*
 * Reads one PNG by three routes (libpng alone, ReadPng on a copy of the bytes, and the in-buffer
 * reading of a pass) and fails the running test where either of the last two ends differently from
 * libpng. Run turns each reading into a PngOutcome, so drawn pixels and thrown errors go through
 * the same comparison. The libpng outcome is taken first and is the wanted side both times. The
 * exception ReadPng threw is held back until both comparisons have run.
 */
#include "support/png_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <vector>

#include "imaging/png_reader.h"
#include "platform/error.h"
#include "support/png_fixtures.h"

namespace zumbrela::test {
namespace {

// Handlers are tried in order, so the one for Error comes last and takes only what the two before
// it did not match. Exceptions of other types pass through to the caller. `thrown` may be null
// when the caller has no use for the exception itself.
PngOutcome Run(const std::function<void(Bitmap&)>& read, Bitmap& bitmap,
               std::exception_ptr* thrown) {
    PngOutcome outcome;
    try {
        read(bitmap);
        outcome.width = bitmap.width();
        outcome.height = bitmap.height();
        outcome.pixels.assign(bitmap.data(), bitmap.data() + bitmap.stride() * bitmap.height());
        return outcome;
    } catch (const ReadError& e) {
        outcome.kind = PngOutcome::kRejected;
        outcome.check = e.check();
        outcome.library_code = e.library_code();
        outcome.message = e.message();
        if (thrown) *thrown = std::current_exception();
    } catch (const OutOfMemoryError&) {
        // No message is kept here, so two readings that ran out of memory compare as equal
        // whatever words their errors carried.
        outcome.kind = PngOutcome::kOutOfMemory;
        if (thrown) *thrown = std::current_exception();
    } catch (const Error& e) {
        outcome.kind = PngOutcome::kOtherError;
        outcome.message = e.message();
        if (thrown) *thrown = std::current_exception();
    }
    return outcome;
}

// As a pass reads a PNG: inside the buffer that holds the file where that way takes it,
// else by ReadPng, the file read again first where the buffer no longer holds it. The
// drawn rows are copied into `target` for comparing.
void ReadAsAPassDoes(std::span<const std::uint8_t> file, Bitmap& target, const ReadLimits& limits) {
    ReadLimits whole = limits;
    // The file's size is added to the budget here, and LeftAfterFile is given the same size before
    // the fallback to ReadPng. The test against SIZE_MAX keeps the sum from wrapping: with a
    // budget of SIZE_MAX and a file of 100 bytes, a plain addition would give 99.
    whole.memory_budget = limits.memory_budget > SIZE_MAX - file.size()
                              ? SIZE_MAX
                              : limits.memory_budget + file.size();
    LargeBytes buffer(file.begin(), file.end());
    const RowsInFile in_file = PngRowsInFile(buffer, whole);
    if (in_file.outcome == RowsInFile::Outcome::kDrawn) {
        const PixelRows& rows = in_file.rows;
        ReadLimits any;
        // This copy is made only for comparing, so the memory budget under test must not refuse
        // it.
        any.memory_budget = SIZE_MAX;
        target.SetSize(rows.width, rows.height, any);
        for (int y = 0; y < rows.height; ++y)
            std::memcpy(target.row(y), rows.row(y), target.stride());
        return;
    }
    if (in_file.outcome == RowsInFile::Outcome::kLeft) {
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), file.begin(), file.end()))
            << "a file said to be kept must be left as it was read";
    } else {
        buffer.assign(file.begin(), file.end());
    }
    ReadPng(buffer, target, LeftAfterFile(whole, buffer.size()));
}

const char* KindName(PngOutcome::Kind kind) {
    switch (kind) {
        case PngOutcome::kDrawn: return "drawn";
        case PngOutcome::kRejected: return "rejected";
        case PngOutcome::kOutOfMemory: return "out of memory";
        default: return "another error";
    }
}

}  // namespace

PngOutcome ReadWithLibpngOutcome(std::span<const std::uint8_t> file, const ReadLimits& limits) {
    Bitmap bitmap;
    return Run([&](Bitmap& b) { ReadPngWithLibpng(file, b, limits); }, bitmap, nullptr);
}

// ASSERT_EQ leaves only this function, so after a mismatch of kind or size the caller still goes
// on to its next comparison.
void ExpectSameOutcome(const PngOutcome& have, const PngOutcome& want) {
    ASSERT_EQ(have.kind, want.kind)
        << "have " << KindName(have.kind) << " (" << have.message << "), want "
        << KindName(want.kind) << " (" << want.message << ")";
    EXPECT_EQ(have.message, want.message);
    if (have.kind == PngOutcome::kRejected) {
        // One side is made a std::string so that the names are compared as text, not as pointers.
        EXPECT_EQ(ReadCheckName(have.check), std::string(ReadCheckName(want.check)));
        EXPECT_EQ(have.library_code, want.library_code);
    }
    ASSERT_EQ(have.width, want.width);
    ASSERT_EQ(have.height, want.height);
    if (have.pixels == want.pixels) return;
    for (std::size_t i = 0; i < have.pixels.size(); ++i)
        if (have.pixels[i] != want.pixels[i]) {
            // The index is read as three bytes per pixel with no padding between rows. With a
            // width of 10, index 47 is pixel 15, which is (5, 1), byte 2.
            const std::size_t pixel = i / 3;
            ADD_FAILURE() << "first different pixel at (" << pixel % have.width << ", "
                          << pixel / have.width << "), byte " << i % 3 << ": have "
                          << int(have.pixels[i]) << ", want " << int(want.pixels[i]);
            return;
        }
}

void ReadPngBothWays(std::span<const std::uint8_t> file, Bitmap& target, const ReadLimits& limits) {
    const PngOutcome libpng = ReadWithLibpngOutcome(file, limits);
    std::exception_ptr thrown;
    // ReadPng works in the bytes it is given, as it does in a pass's file buffer.
    std::vector<std::uint8_t> worked(file.begin(), file.end());
    // Only this reading draws into `target`; the other two use bitmaps of their own, so the caller
    // sees what ReadPng left there.
    const PngOutcome ours = Run([&](Bitmap& b) { ReadPng(worked, b, limits); }, target, &thrown);
    {
        SCOPED_TRACE("ReadPng against libpng alone");
        ExpectSameOutcome(ours, libpng);
    }
    if (ours.kind != PngOutcome::kDrawn) {
        EXPECT_TRUE(std::equal(worked.begin(), worked.end(), file.begin(), file.end()))
            << "a file that was not drawn must be left as it was";
    }
    {
        SCOPED_TRACE("a pass's reading against libpng alone");
        Bitmap bitmap;
        ExpectSameOutcome(
            Run([&](Bitmap& b) { ReadAsAPassDoes(file, b, limits); }, bitmap, nullptr), libpng);
    }
    if (thrown) std::rethrow_exception(thrown);
}

}  // namespace zumbrela::test
