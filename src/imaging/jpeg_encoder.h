#pragma once

#include <cstdint>
#include "imaging/baseline_encoder.h"
#include "imaging/bitmap.h"
#include "platform/large_memory.h"

namespace zumbrela {

struct JpegEncoderSettings {
    int quality = 90;  // libjpeg limits it to 1..100
    bool grayscale = false;
    bool progressive = false;
    // Threads a large picture's bands may run on; none: the calling thread alone.
    const BandRunner* band_runner = nullptr;
};

// Encodes pixels that are not empty into `stream`, replacing what it held but keeping its
// storage, so that one vector serves a whole pass. libjpeg's defaults, the quality with
// baseline tables forced, the floating-point DCT and nothing else: the same bytes as
// `cjpeg -quality Q -dct float -baseline` makes from the same pixels with libjpeg-turbo's
// x86-64 code. A colour baseline stream is our own encoder's (the same bytes on every machine,
// whatever libjpeg's environment says); progressive and grayscale streams are libjpeg's.
// Throws "JPEG error #<code>" for libjpeg's errors, OutOfMemoryError when memory runs out.
void EncodeJpeg(const PixelRows& rows, const JpegEncoderSettings& settings, LargeBytes& stream);
void EncodeJpeg(const Bitmap& bitmap, const JpegEncoderSettings& settings, LargeBytes& stream);
// The same, the rows from `feed` (a picture is cut into bands only for a feed read in any order).
void EncodeJpeg(const RowFeed& feed, const JpegEncoderSettings& settings, LargeBytes& stream);

// The same through libjpeg for every stream (band_runner unused): the reference our own
// encoder is held to.
void EncodeJpegWithLibjpeg(const PixelRows& rows, const JpegEncoderSettings& settings,
                           LargeBytes& stream);
void EncodeJpegWithLibjpeg(const RowFeed& feed, const JpegEncoderSettings& settings,
                           LargeBytes& stream);

}  // namespace zumbrela
