#pragma once

// The boundary to libjpeg shared by the encoder and the decoder. libjpeg reports a fatal
// error by calling error_exit, which must not return; ours jumps back to the setjmp of the
// small function that made the library call, and that function's caller throws. Only
// trivially destructible objects may live in a function that holds such a setjmp.

#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE and size_t declared first

#include <jpeglib.h>

namespace zumbrela::jpeg {

enum class Fault { kNone, kLibrary, kTooManyScans };

struct ErrorManager {
    jpeg_error_mgr pub;  // first, so that libjpeg's err pointer is also ours
    jpeg_progress_mgr progress;
    std::jmp_buf jump;
    Fault fault;
    int max_scans;
};

// Fatal errors jump to `manager.jump`; warnings and trace messages are dropped, so corrupt
// data that libjpeg can get past is drawn as libjpeg delivers it. A decompressor whose
// `progress` is set to `manager.progress` (after jpeg_create_decompress, which clears it)
// jumps with kTooManyScans when it starts scan max_scans + 1.
void InitErrorManager(ErrorManager& manager, int max_scans = 0) noexcept;

// Throws what the jump recorded: "JPEG error #<code>" with libjpeg's message code, our
// OutOfMemoryError when libjpeg ran out of memory or past the cap we set on it, and a
// named error for a stream with too many scans.
[[noreturn]] void ThrowFault(const ErrorManager& manager);

// The same for a decompressor, whose faults are the stream's: the error is a ReadError that
// names kJpegLibrary with libjpeg's message code, or kJpegTooManyScans.
[[noreturn]] void ThrowReadFault(const ErrorManager& manager);

}  // namespace zumbrela::jpeg
