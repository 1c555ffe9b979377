#pragma once

// The boundary to libjpeg shared by the encoder and the decoder. libjpeg reports a fatal
// error by calling error_exit, which must not return; ours jumps back to the setjmp of the
// small function that made the library call, and that function's caller throws. Only
// trivially destructible objects may live in a function that holds such a setjmp.

#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE and size_t declared first

#include <jpeglib.h>

namespace zumbrela::jpeg {

enum class Fault { kNone, kLibrary, kTooManyScans, kBogusProgression, kTooMuchScanning };

// A progressive stream's scans as the decoder has met them so far.
struct ScanRecord {
    int last_scan;
    // Blocks all scans so far cover, and how many they may cover in all.
    unsigned long long blocks;
    unsigned long long max_blocks;
    // For each component and coefficient, the lowest bit coded so far, -1 for none.
    signed char coded[MAX_COMPONENTS][DCTSIZE2];
    // Where the progression went wrong.
    int component;
    int coefficient;
};

struct ErrorManager {
    jpeg_error_mgr pub;  // first, so that libjpeg's err pointer is also ours
    jpeg_progress_mgr progress;
    std::jmp_buf jump;
    Fault fault;
    int max_scans;
    ScanRecord scans;
};

// Every scan of a picture walks all the blocks of its components, however little it holds,
// so what a stream can cost grows with scans x blocks. Real encoders cover each block some
// five or six times (libjpeg's own progression) and rarely more than ten: this is that with
// room to spare, and it keeps a picture's scans within a few passes' time of its drawing.
constexpr unsigned kMaxScansPerBlock = 32;

// Fatal errors jump to `manager.jump`; warnings and trace messages are dropped, so corrupt
// data that libjpeg can get past is drawn as libjpeg delivers it. A decompressor whose
// `progress` is set to `manager.progress` (after jpeg_create_decompress, which clears it)
// jumps with kTooManyScans when it starts scan max_scans + 1, with kTooMuchScanning when its
// scans would cover the picture's blocks more than kMaxScansPerBlock times over, and with
// kBogusProgression when a progressive scan sends again what an earlier one sent or refines
// what was never sent (libjpeg warns of some of these and decodes on; a stream made so only
// makes the decoder walk the picture again and again).
void InitErrorManager(ErrorManager& manager, int max_scans = 0) noexcept;

// Throws what the jump recorded: "JPEG error #<code>" with libjpeg's message code, our
// OutOfMemoryError when libjpeg ran out of memory or past the cap we set on it, and a
// named error for a stream with too many scans.
[[noreturn]] void ThrowFault(const ErrorManager& manager);

// The same for a decompressor, whose faults are the stream's: the error is a ReadError that
// names kJpegLibrary with libjpeg's message code, kJpegTooManyScans or kJpegBogusProgression.
[[noreturn]] void ThrowReadFault(const ErrorManager& manager);

}  // namespace zumbrela::jpeg
