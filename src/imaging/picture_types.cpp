#include "imaging/picture_types.h"

#include <algorithm>
#include <utility>

#include "imaging/bmp_reader.h"
#include "imaging/gif_reader.h"
#include "imaging/jpeg_decoder.h"
#include "imaging/peak_estimate.h"
#include "imaging/png_reader.h"

namespace zumbrela {
namespace {

constexpr std::string_view kPngNames[] = {"png"};
constexpr std::string_view kJpgNames[] = {"jpg", "jpeg"};
constexpr std::string_view kGifNames[] = {"gif"};
constexpr std::string_view kBmpNames[] = {"bmp"};

constexpr std::string_view kPngPatterns[] = {"*.png", "*.PNG"};
constexpr std::string_view kJpgPatterns[] = {"*.jpg", "*.jpeg", "*.JPG", "*.JPEG"};
constexpr std::string_view kGifPatterns[] = {"*.gif", "*.GIF"};
constexpr std::string_view kBmpPatterns[] = {"*.bmp", "*.BMP"};

// A reader that only looks at the file's bytes, in the shape of one that may work in them.
template <PictureTraits (*Read)(std::span<const std::uint8_t>, Bitmap&, const ReadLimits&)>
PictureTraits LookingOnly(std::span<std::uint8_t> file, Bitmap& target, const ReadLimits& limits) {
    return Read(file, target, limits);
}

// Rows used where the file holds them, the file never rearranged: a file not taken is left.
template <std::optional<PixelRows> (*Rows)(std::span<const std::uint8_t>, const ReadLimits&)>
RowsInFile LookingOnlyInFile(LargeBytes& file, const ReadLimits& limits, const BandRunner*) {
    const std::optional<PixelRows> rows = Rows(file, LeftAfterFile(limits, file.size()));
    return rows ? RowsInFile::Drawn(*rows) : RowsInFile::Left();
}

// The feed of a BMP file whose rows are encoded where they lie.
std::optional<RowFeed> BmpRowsFromFile(std::span<const std::uint8_t> head, std::uint64_t file_size,
                                       const ReadLimits& limits, FileReader read) {
    const std::optional<BmpFileRows> rows = BmpRowsWhereTheyLie(head, file_size, limits);
    if (!rows) return std::nullopt;
    return FeedFromFile(*rows, std::move(read));
}

// In PictureType order, so a type is its own index.
constexpr PictureFormat kFormats[] = {
    {ptPNG, kPngNames, kPngPatterns, ReadPng, PngRowsInFile, PngRowsRoom, PngHeadRoom, nullptr},
    {ptJPG, kJpgNames, kJpgPatterns, LookingOnly<ReadJpeg>, JpegRowsInFile, nullptr, nullptr,
     nullptr},
    {ptGIF, kGifNames, kGifPatterns, LookingOnly<ReadGif>, GifRowsInFile, nullptr, nullptr,
     nullptr},
    {ptBMP, kBmpNames, kBmpPatterns, LookingOnly<ReadBmp>, LookingOnlyInFile<BmpRowsInFile>,
     nullptr, nullptr, BmpRowsFromFile},
};

// Swapping two rows stops the build here; otherwise FormatOf(ptGIF), index 2, would give another
// type's reader.
static_assert(kFormats[ptPNG].type == ptPNG && kFormats[ptJPG].type == ptJPG &&
              kFormats[ptGIF].type == ptGIF && kFormats[ptBMP].type == ptBMP);

}  // namespace

std::span<const PictureFormat> PictureFormats() noexcept { return kFormats; }

const PictureFormat& FormatOf(PictureType type) noexcept { return kFormats[type]; }

std::optional<PictureType> PictureTypeNamed(std::string_view name) noexcept {
    // The match is exact and covers the aliases: "jpeg" misses the PNG row, matches the next row's
    // second name and gives ptJPG, while "JPG" gives nullopt.
    for (const PictureFormat& format : kFormats)
        if (std::ranges::find(format.names, name) != format.names.end()) return format.type;
    return std::nullopt;
}

}  // namespace zumbrela
