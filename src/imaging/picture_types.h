#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "imaging/picture_reader.h"

namespace zumbrela {

enum PictureType { ptPNG, ptJPG, ptGIF, ptBMP };

// One row per picture type: everything the program knows about a type lives here, so a new
// type is one row, and nothing else switches over the types.
struct PictureFormat {
    PictureType type;
    // The names the command line accepts; the first is the one it prints.
    std::span<const std::string_view> names;
    PictureReader read;
};

std::span<const PictureFormat> PictureFormats() noexcept;
const PictureFormat& FormatOf(PictureType type) noexcept;
// The row whose names hold `name` (lower case, as typed), or nullopt.
std::optional<PictureType> PictureTypeNamed(std::string_view name) noexcept;

}  // namespace zumbrela
