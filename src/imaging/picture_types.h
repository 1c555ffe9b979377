#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "imaging/picture_reader.h"
#include "platform/large_memory.h"

namespace zumbrela {

enum PictureType { ptPNG, ptJPG, ptGIF, ptBMP };

// One row per picture type: everything the program knows about a type lives here, so a new
// type is one row, and nothing else switches over the types.
struct PictureFormat {
    PictureType type;
    // The names the command line accepts; the first is the one it prints.
    std::span<const std::string_view> names;
    // The file-name patterns the window's file dialog offers, in the order it shows them.
    // File names are case-sensitive on Linux, so the capital forms that cameras and old
    // Windows tools write are there too; a folder walk matches them in any case.
    std::span<const std::string_view> patterns;
    PictureReader read;
    // For a type whose common files can be drawn inside the buffer that holds them, or hold
    // rows the encoder can take where they are (BmpRowsInFile); null for the others. Either
    // way a picture needs no bitmap of its own besides the file.
    // `bands`: threads the encoding may share (null: none), for a reader that would rather make
    // its rows while earlier bands are coded when the picture is cut.
    RowsInFile (*rows_in_file)(LargeBytes& file, const ReadLimits& limits, const BandRunner* bands);
    // For a type whose rows_in_file needs a buffer larger than the file: the capacity it draws
    // the file in without taking a second buffer beside it, or nullopt for a file it would not
    // draw. Null for the others.
    std::optional<std::size_t> (*rows_room)(std::span<const std::uint8_t> file,
                                            const ReadLimits& limits);
};

const PictureFormat& FormatOf(PictureType type) noexcept;
// The rows in the order a batch runs their passes, and their names are listed.
std::span<const PictureFormat> PictureFormats() noexcept;
// The row whose names hold `name` (lower case, as typed), or nullopt.
std::optional<PictureType> PictureTypeNamed(std::string_view name) noexcept;

}  // namespace zumbrela
