#include "imaging/picture_reencoder.h"

#include <new>
#include <optional>
#include <utility>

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
    try {
        ReadWholeFile(source, source_bytes_, limits_.memory_budget);
        PictureTraits traits;
        RowsInFile in_file;
        if (format_.rows_in_file) {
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
        JpegPicture_->Compress();
        return JpegPicture_->Stream();
    } catch (const std::bad_alloc&) {
        throw OutOfMemoryError();
    }
}

LargeBytes PictureReencoder::TakeStream(LargeBytes storage) noexcept {
    return JpegPicture_->TakeStream(std::move(storage));
}

void PictureReencoder::Reencode(const std::string& source, const std::string& target, int quality) {
    Encode(source, quality);
    JpegPicture_->SaveToFile(target);
}

}  // namespace zumbrela
