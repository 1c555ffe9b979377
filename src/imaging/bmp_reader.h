#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "imaging/picture_reader.h"
#include "imaging/picture_types.h"

namespace zumbrela {

// Makes `target` the picture of a BMP file, converted to 8-bit RGB. An empty file gives a
// 0 x 0 bitmap. Malformed files throw ReadError; oversized ones OutOfMemoryError.
PictureTraits ReadBmp(std::span<const std::uint8_t> file, Bitmap& target,
                      const ReadLimits& limits = {});

// The rows of a BMP file as they lie in it, when they can be encoded from there as they are
// (24-bit, and 32-bit blue, green, red and a byte not looked at; uncompressed and whole); the
// picture is then the one ReadBmp draws, pixel for pixel. nullopt for any other file: it is
// read by ReadBmp, which also gives every error. Throws what ReadBmp throws for the headers.
std::optional<PixelRows> BmpRowsInFile(std::span<const std::uint8_t> file,
                                       const ReadLimits& limits = {});

// The same rows where they lie in the file, known from its first bytes and its size: for a
// file whose rows are encoded as they lie (BmpRowsInFile's, and also one whose pixel data is
// short of the file's end: what is missing reads as zero, as ReadBmp draws it). nullopt for
// any other file, for a damaged or oversized one (ReadBmp reports those, with the whole file)
// and for headers that reach beyond `head`.
struct BmpFileRows {
    int width = 0;
    int height = 0;
    PixelRows::Order order = PixelRows::Order::kBgr;
    bool top_down = false;
    std::size_t stride = 0;  // bytes from a stored row to the next
    std::size_t offset = 0;  // where the stored rows begin
    std::size_t bytes = 0;   // of them the file holds
};
std::optional<BmpFileRows> BmpRowsWhereTheyLie(std::span<const std::uint8_t> head,
                                               std::uint64_t file_size,
                                               const ReadLimits& limits = {}) noexcept;

// A feed of those rows, each band reading its own rows with `read` into its scratch, in any
// order and on several threads at once (so `read` must take that).
RowFeed FeedFromFile(const BmpFileRows& rows, FileReader read);

}  // namespace zumbrela
