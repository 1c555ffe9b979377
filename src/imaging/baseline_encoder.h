#pragma once

#include <cstdint>
#include <functional>
#include <vector>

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

// Rows the encoder asks for as it reaches them, for pixels that are not all in memory at once:
// read from a file a band at a time, or decoded as the encoding goes.
struct RowFeed {
    int width = 0;
    int height = 0;
    PixelRows::Order order = PixelRows::Order::kRgb;
    // Rows [first, first + count) (1 <= count <= 16, within the picture), as rows whose row(0)
    // is row `first`, valid until the next call with the same `scratch`. `scratch` is the
    // calling band's own, for a feed that copies or draws the rows into it. What it throws,
    // the encoding throws.
    std::function<PixelRows(int first, int count, std::vector<std::uint8_t>& scratch)> fetch;
    // Whether bands may fetch at once, on several threads, in any order. Without it the feed is
    // read top to bottom by one band (the picture is not cut), every row once.
    bool any_order = false;
    // When set, run before any band (on one of the runner's threads, once, while bands that
    // need rows it has not made yet wait for them in `fetch`): the maker of the rows, for a
    // picture decoded while its earlier bands are coded. Requires `any_order`. What it throws,
    // the encoding throws; it must also end every fetch waiting on it.
    std::function<void()> make;
};

// Encodes 8-bit RGB rows (1 <= width, height <= kBaselineMaxSide) into `stream`, replacing what
// it held but keeping its storage: SOI, the JFIF header, the two quantisation tables scaled to
// `quality` (clamped to 1..100, baseline), a 4:2:0 frame, the four standard Huffman tables, one
// interleaved scan, EOI. The bytes are those libjpeg's float DCT path writes for the same pixels
// and settings, on every machine. `bands` > 1 cuts the rows of MCUs into that many bands, coded
// apart (on `runner` if given, else one after the other) and joined: the same bytes as one band.
// Throws OutOfMemoryError when memory runs out.
void EncodeBaselineJpeg(const PixelRows& rows, int quality, LargeBytes& stream, int bands = 1,
                        const BandRunner* runner = nullptr);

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
