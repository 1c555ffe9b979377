#include "imaging/picture_reencoder.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>
#include <optional>
#include <utility>

#include "imaging/peak_estimate.h"
#include "platform/error.h"
#include "platform/file_io.h"

namespace zumbrela {

PictureReencoder::PictureReencoder(PictureType type, const ReadLimits& limits)
    : format_(FormatOf(type)),
      limits_(limits),
      WorkBitmap(std::make_shared<Bitmap>()),
      JpegPicture_(std::make_unique<JpegPicture>(limits)) {}

PictureReencoder::~PictureReencoder() = default;

std::span<const std::uint8_t> PictureReencoder::Encode(const std::string& source, int quality) {
    Load(source);
    return EncodeLoaded(quality);
}

void PictureReencoder::Load(const std::string& source) {
    try {
        loaded_ = source;
        ReadWholeFile(source, source_bytes_, limits_.memory_budget);
    } catch (const std::bad_alloc&) {
        throw OutOfMemoryError();
    }
}

std::optional<std::size_t> PictureReencoder::WorkBytes(int quality) const {
    return WorkBytesFor(format_.type, source_bytes_, limits_, quality);
}

std::size_t PictureReencoder::LoadBytes(std::size_t file_size, std::size_t capacity) noexcept {
    if (file_size >= std::numeric_limits<std::size_t>::max() / 2) return file_size;
    const std::size_t expected = file_size + 1;
    if (expected <= capacity) return 0;
    return std::max(expected + expected / 8, 2 * capacity) - capacity;
}

std::size_t PictureReencoder::HeldBytes() const noexcept {
    return source_bytes_.capacity() + WorkBitmap->capacity() + JpegPicture_->Stream().capacity();
}

std::span<const std::uint8_t> PictureReencoder::EncodeLoaded(
    int quality, const std::function<void()>& encoding) {
    const std::string& source = loaded_;
    try {
        PictureTraits traits;
        RowsInFile in_file;
        if (format_.rows_in_file) {
            ReadIntoRoom(source);
            in_file = format_.rows_in_file(source_bytes_, limits_);
            if (in_file.outcome == RowsInFile::Outcome::kReadAgain)
                ReadWholeFile(source, source_bytes_, limits_.memory_budget);
        }
        if (in_file.outcome == RowsInFile::Outcome::kDrawn) {
            // Encoded from rows in the file's own buffer: the same pixels, without a bitmap.
            JpegPicture_->Assign(in_file.rows);
        } else {
            traits = format_.read(source_bytes_, *WorkBitmap,
                                  LeftAfterFile(limits_, source_bytes_.size()));
            JpegPicture_->Assign(WorkBitmap);
        }
        JpegPicture_->ProgressiveEncoding = traits.progressive;
        // Kept for compatibility: quality_kept_as_a_byte (docs/compatibility.md).
        JpegPicture_->CompressionQuality = static_cast<std::uint8_t>(quality);
        if (encoding) encoding();
        JpegPicture_->Compress();
        return JpegPicture_->Stream();
    } catch (const std::bad_alloc&) {
        throw OutOfMemoryError();
    }
}

void PictureReencoder::ReadIntoRoom(const std::string& source) {
    if (!format_.rows_room) return;
    const std::optional<std::size_t> room = format_.rows_room(source_bytes_, limits_);
    if (!room || *room <= source_bytes_.capacity()) return;
    // Drawn in a buffer this small, the file would be copied into a larger one and held twice
    // for a moment. The buffer is given back first and the file read again straight into one
    // large enough, so at most one of them is ever held. The same spare as the file's own
    // buffer lets the next, slightly larger picture of a pass fit.
    const std::size_t capacity = *room > SIZE_MAX / 2 ? *room : *room + *room / 8;
    LargeBytes().swap(source_bytes_);
    try {
        source_bytes_.reserve(capacity);
        // The room is touched to its end; the spare beyond it only by a larger picture.
        SmallPagesFrom(source_bytes_.data(), source_bytes_.capacity(), *room);
    } catch (const std::bad_alloc&) {
        // Read as before: the reader judges what it can do without the block.
    }
    ReadWholeFile(source, source_bytes_, limits_.memory_budget);
}

LargeBytes PictureReencoder::TakeStream(LargeBytes storage) noexcept {
    return JpegPicture_->TakeStream(std::move(storage));
}

void PictureReencoder::Reencode(const std::string& source, const std::string& target, int quality) {
    Encode(source, quality);
    JpegPicture_->SaveToFile(target);
}

}  // namespace zumbrela
