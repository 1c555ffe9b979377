#pragma once

#include <functional>

#include "imaging/bitmap.h"
#include "platform/large_memory.h"

namespace zumbrela {

// Runs band tasks for the encoder on threads of its own: `run(count, task)` calls task(0) ..
// task(count - 1), each exactly once, in any order and on any threads, and returns only when
// every call has returned. `width` is how many it can run at once, or, when `width_now` is
// set, what it returns as a picture's encoding starts; the encoder cuts a picture into no more
// bands than that. A task never throws.
struct BandRunner {
    int width = 1;
    std::function<int()> width_now;
    std::function<void(int count, const std::function<void(int)>& task)> run;

    int Width() const { return width_now ? width_now() : width; }
};

// The largest width or height a frame header can carry; larger pictures are not ours to encode.
inline constexpr int kBaselineMaxSide = 65500;

// Encodes 8-bit RGB rows (1 <= width, height <= kBaselineMaxSide) into `stream`, replacing what
// it held but keeping its storage: SOI, the JFIF header, the two quantisation tables scaled to
// `quality` (clamped to 1..100, baseline), a 4:2:0 frame, the four standard Huffman tables, one
// interleaved scan, EOI. The bytes are those libjpeg's float DCT path writes for the same pixels
// and settings, on every machine. `bands` > 1 cuts the rows of MCUs into that many bands, coded
// apart (on `runner` if given, else one after the other) and joined: the same bytes as one band.
// Throws OutOfMemoryError when memory runs out.
void EncodeBaselineJpeg(const PixelRows& rows, int quality, LargeBytes& stream, int bands = 1,
                        const BandRunner* runner = nullptr);

// Rows already in memory as a feed that reads them where they lie, in any order.
RowFeed FeedOf(const PixelRows& rows);

// The same, the rows from `feed`.
void EncodeBaselineJpeg(const RowFeed& feed, int quality, LargeBytes& stream, int bands = 1,
                        const BandRunner* runner = nullptr);

// How many bands EncodeBaselineJpeg would cut this picture into for a runner `width` wide:
// one for a picture one worker should carry alone.
int BaselineBandsFor(int width, int height, int runner_width) noexcept;

namespace baseline {

// EncodeBaselineJpeg with the Huffman coder every x86-64 processor runs, whatever this one
// could run instead: for checking that both write the same bytes.
void EncodeWithPortableCoder(const PixelRows& rows, int quality, LargeBytes& stream, int bands = 1,
                             const BandRunner* runner = nullptr);
void EncodeWithPortableCoder(const RowFeed& feed, int quality, LargeBytes& stream, int bands = 1,
                             const BandRunner* runner = nullptr);

}  // namespace baseline

}  // namespace zumbrela
