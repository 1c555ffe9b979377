#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "imaging/picture_reader.h"
#include "platform/large_memory.h"

namespace zumbrela {

enum PictureType { ptPNG, ptJPG, ptGIF, ptBMP };

// Reads all of `into` from `offset` of a file, or throws; from several threads at once.
using FileReader = std::function<void(std::uint64_t offset, std::span<std::uint8_t> into)>;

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
    // The same known from the file's first bytes (kHeadBytes of it, or all of a shorter file)
    // and its size, before the rest is read, so that the file is read once, straight into a
    // buffer of its room: never less than rows_room gives for the whole file (a file found to
    // need more is read again). nullopt: a buffer of the file's size. Null where rows_room is.
    std::optional<std::size_t> (*head_room)(std::span<const std::uint8_t> head,
                                            std::uint64_t file_size, const ReadLimits& limits);
    // For a type whose common files hold rows the encoder reads where they lie, a piece at a
    // time: the feed of such a file, known from its first bytes and size, each piece read with
    // `read`; nullopt for a file read whole (and every error is the reader's). Null for others.
    std::optional<RowFeed> (*rows_from_file)(std::span<const std::uint8_t> head,
                                             std::uint64_t file_size, const ReadLimits& limits,
                                             FileReader read);
};

// What a type looks at first: enough for every header the program reads from the head.
inline constexpr std::size_t kHeadBytes = 64 * 1024;

const PictureFormat& FormatOf(PictureType type) noexcept;
// The rows in the order a batch runs their passes, and their names are listed.
std::span<const PictureFormat> PictureFormats() noexcept;
// The row whose names hold `name` (lower case, as typed), or nullopt.
std::optional<PictureType> PictureTypeNamed(std::string_view name) noexcept;

}  // namespace zumbrela
