#pragma once

#include <cstdint>
#include <span>

#include "imaging/picture_reader.h"

namespace zumbrela {

struct JpegHeader {
    int width = 0;  // as stored in the frame header
    int height = 0;
    bool progressive = false;
};

// Reads the stream's markers up to its first scan. Throws "JPEG error #<code>" with
// libjpeg's message code (a ReadError of kJpegLibrary carrying that code): #42 for an empty
// stream, #53 for one that does not start with SOI.
JpegHeader ReadJpegHeader(std::span<const std::uint8_t> stream);

// Decodes the stream at full size (floating-point IDCT, fancy upsampling, block smoothing,
// one pass) and makes `target` the picture as it is to be seen: its Exif orientation applied,
// so 90-degree turns swap width and height.
//   colour (YCbCr, RGB): as libjpeg delivers RGB;
//   greyscale: libjpeg's one-pass quantizer to 236 levels, Floyd-Steinberg dithered, R=G=B;
//   CMYK, YCCK: R = C*K/255, G = M*K/255, B = Y*K/255 from the Adobe-inverted samples.
// libjpeg's warnings are ignored, so a truncated stream draws as libjpeg fills it in.
// The bitmap must fit `limits.memory_budget` (OutOfMemoryError before anything is allocated
// otherwise) and libjpeg gets what is left; more than `limits.max_jpeg_scans` scans (when it
// is positive) fail with "JPEG: too many scans (more than N)". A stream of more than one
// scan, progressive or not, is reported as progressive.
PictureTraits ReadJpeg(std::span<const std::uint8_t> stream, Bitmap& target,
                       const ReadLimits& limits = {});

// The same pixels as ReadJpeg draws, as a feed the encoder reads as it goes: for a stream of
// one scan shown as stored (Exif orientation 1). A picture `bands` will not cut is decoded an
// MCU row at a time as the encoder asks for it, and no bitmap is made; one it cuts is decoded
// on one of its threads while the rows already there are coded, each MCU row held only until
// the bands that read it have it (made_rows.h). Every other stream, and one whose header or first
// step fails, is left to ReadJpeg, which fails it as it always has; a fault met later is thrown by
// the encoding, with the error ReadJpeg would throw. The feed reads `file`, which must live,
// unchanged, as long.
RowsInFile JpegRowsInFile(LargeBytes& file, const ReadLimits& limits, const BandRunner* bands);

}  // namespace zumbrela
