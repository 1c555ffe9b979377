#pragma once

#include "imaging/band_runner.h"
#include "imaging/bitmap.h"
#include "platform/large_memory.h"

namespace zumbrela {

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

// The storage EncodeBaselineJpeg makes sure its stream has before it begins: what noise encodes
// to at this quality, and a huge page. Pictures that compress well touch far less of it (what is
// never written is never touched); none needs much more, and one that does grows the stream by
// doubling it. Reserved at once, the stream is never copied to a larger one while its picture
// and the old copy are held.
std::size_t BaselineStreamRoom(std::size_t width, std::size_t height, int quality) noexcept;

// How many bands EncodeBaselineJpeg would cut this picture into for a runner `width` wide:
// one for a picture one worker should carry alone, else up to three a thread.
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
