#include "imaging/picture_reencoder.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "imaging/peak_estimate.h"
#include "platform/error.h"
#include "platform/file_io.h"

namespace zumbrela {
namespace {

// A step asked for out of turn: the file was not opened for it, or is closed already.
std::string NotOpened(const std::string& source) {
    return "Cannot open file \"" + source + "\". It is not open";
}

}  // namespace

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

void PictureReencoder::Open(const std::string& source) {
    try {
        CloseSource();
        fed_.reset();
        loaded_ = source;
        head_.resize(kHeadBytes);
        head_read_ = {};
        opened_size_ = 0;
        opened_regular_ = false;
        file_ = std::make_shared<OpenedFile>(source, head_, limits_.memory_budget);
        head_read_ = file_->head();
        opened_size_ = file_->size();
        opened_regular_ = file_->regular();
        // Only a regular file can be read in pieces where they lie.
        if (format_.rows_from_file && file_->regular()) {
            const std::shared_ptr<const OpenedFile> file = file_;
            fed_ =
                format_.rows_from_file(file_->head(), file_->size(), limits_,
                                       [file](std::uint64_t offset, std::span<std::uint8_t> into) {
                                           file->ReadAt(offset, into);
                                       });
        }
    } catch (const std::bad_alloc&) {
        throw OutOfMemoryError();
    }
}

void PictureReencoder::Load() {
    if (fed_) return;  // read as it is encoded
    try {
        if (!file_) throw Error(NotOpened(loaded_));
        if (const std::optional<std::size_t> room = HeadRoom();
            room && *room > source_bytes_.capacity()) {
            // The buffer the file is drawn in is taken before the file is read, so the file
            // is read once and never held twice.
            TakeRoom(*room);
        }
        file_->ReadRest(source_bytes_);
        CloseSource();
    } catch (const std::bad_alloc&) {
        CloseSource();
        throw OutOfMemoryError();
    } catch (...) {
        CloseSource();
        throw;
    }
}

void PictureReencoder::Load(const std::string& source) {
    Open(source);
    Load();
}

void PictureReencoder::CloseSource() noexcept {
    if (file_) file_->Close();
    file_.reset();
}

std::optional<std::size_t> PictureReencoder::HeadRoom() const noexcept {
    if (fed_ || !opened_regular_ || !format_.rows_room || !format_.head_room) return std::nullopt;
    return format_.head_room(head_read_, opened_size_, limits_);
}

std::size_t PictureReencoder::LoadBytesWith(std::size_t capacity) const noexcept {
    if (fed_) return 0;
    const auto size = static_cast<std::size_t>(
        std::min<std::uint64_t>(opened_size_, std::numeric_limits<std::size_t>::max()));
    const std::optional<std::size_t> room = HeadRoom();
    if (room && *room > capacity) {
        const std::size_t taken = *room > SIZE_MAX / 2 ? *room : *room + *room / 8;
        return std::max(taken, LoadBytes(size, 0)) - capacity;
    }
    return LoadBytes(size, capacity);
}

std::optional<std::size_t> PictureReencoder::WorkBytes(int quality) const {
    if (fed_) return WorkBytesFor(format_.type, head_read_, opened_size_, limits_, quality);
    return WorkBytesFor(format_.type, source_bytes_, limits_, quality);
}

std::size_t PictureReencoder::LoadBytes(std::size_t file_size, std::size_t capacity) noexcept {
    if (file_size >= std::numeric_limits<std::size_t>::max() / 2) return file_size;
    const std::size_t expected = file_size + 1;
    if (expected <= capacity) return 0;
    return std::max(expected + expected / 8, 2 * capacity) - capacity;
}

std::size_t PictureReencoder::HeldBytes() const noexcept {
    return source_bytes_.capacity() + head_.capacity() + WorkBitmap->capacity() +
           JpegPicture_->Stream().capacity();
}

std::span<const std::uint8_t> PictureReencoder::EncodeLoaded(
    int quality, const std::function<void()>& encoding) {
    const std::string& source = loaded_;
    try {
        if (fed_) {
            // Rows read from the file as they are encoded: no copy of the file is held. Once
            // encoded the file is closed; the picture is not encoded from it again.
            if (!file_) throw Error(NotOpened(source));
            struct Closing {
                PictureReencoder& reencoder;
                ~Closing() { reencoder.CloseSource(); }
            } closing{*this};
            // A copy: the picture stays this file's until the next Open, never the bytes of one
            // read before it.
            JpegPicture_->Assign(*fed_);
            JpegPicture_->ProgressiveEncoding = false;
            // Kept for compatibility: quality_kept_as_a_byte (docs/compatibility.md).
            JpegPicture_->CompressionQuality = static_cast<std::uint8_t>(quality);
            if (encoding) encoding();
            JpegPicture_->Compress();
            // Read piece by piece over the whole encoding, a file written meanwhile would give
            // a picture that was never the file's.
            file_->CheckUnchanged();
            return JpegPicture_->Stream();
        }
        PictureTraits traits;
        RowsInFile in_file;
        if (format_.rows_in_file) {
            ReadIntoRoom(source);
            in_file = format_.rows_in_file(source_bytes_, limits_, JpegPicture_->Bands);
            if (in_file.outcome == RowsInFile::Outcome::kReadAgain)
                ReadWholeFile(source, source_bytes_, limits_.memory_budget);
        }
        if (in_file.outcome == RowsInFile::Outcome::kDrawn) {
            // Encoded from rows in the file's own buffer: the same pixels, without a bitmap.
            JpegPicture_->Assign(in_file.rows);
        } else if (in_file.outcome == RowsInFile::Outcome::kFed) {
            JpegPicture_->Assign(std::move(in_file.feed));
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
    // for a moment: it is read again straight into one large enough.
    TakeRoom(*room);
    ReadWholeFile(source, source_bytes_, limits_.memory_budget);
}

void PictureReencoder::TakeRoom(std::size_t room) {
    // The buffer held now is given back first, so that at most one is ever held. The same
    // spare as the file's own buffer lets the next, slightly larger picture of a pass fit.
    const std::size_t capacity = room > SIZE_MAX / 2 ? room : room + room / 8;
    LargeBytes().swap(source_bytes_);
    try {
        source_bytes_.reserve(capacity);
        // The room is touched to its end; the spare beyond it only by a larger picture.
        SmallPagesFrom(source_bytes_.data(), source_bytes_.capacity(), room);
    } catch (const std::bad_alloc&) {
        // Read as before: the reader judges what it can do without the block.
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
