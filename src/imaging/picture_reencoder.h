#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "imaging/bitmap.h"
#include "imaging/jpeg_picture.h"
#include "imaging/picture_types.h"
#include "imaging/read_limits.h"
#include "platform/file_io.h"
#include "platform/large_memory.h"

namespace zumbrela {

// Turns one source picture into one JPEG file. One re-encoder serves a whole pass: its
// working bitmap, JPEG picture and file buffer are made once and reused for every picture.
class PictureReencoder {
public:
    explicit PictureReencoder(PictureType type, const ReadLimits& limits = {});
    ~PictureReencoder();
    PictureReencoder(const PictureReencoder&) = delete;
    PictureReencoder& operator=(const PictureReencoder&) = delete;

    PictureType type() const noexcept { return format_.type; }

    // Decodes `source`, draws it over white and encodes it at `quality`. The stream stays
    // valid until the next call. Throws Error with a message on any failure; this is where
    // running out of memory anywhere in the pipeline becomes OutOfMemoryError.
    std::span<const std::uint8_t> Encode(const std::string& source, int quality);

    // Encode in steps, so that a caller can learn what the picture will take from its header
    // before anything but the file's first bytes is allocated: Open opens the file and reads
    // its head, Load reads what the type needs of the rest (all of it, into a buffer of the
    // room it is drawn in, or nothing for rows read where they lie as they are encoded), and
    // EncodeLoaded does the rest. Load(source) is Open and Load. All throw as Encode does.
    void Open(const std::string& source);
    void Load();
    void Load(const std::string& source);
    // `encoding`, when given, is called once the picture is drawn, just before its stream is
    // begun (a caller may lend the stream's buffer then, see TakeStream), and not after a
    // failure before that.
    std::span<const std::uint8_t> EncodeLoaded(int quality,
                                               const std::function<void()>& encoding = {});
    // What encoding the loaded file at `quality` may take besides the buffers already held
    // (peak_estimate.h); nullopt when its header says nothing.
    std::optional<std::size_t> WorkBytes(int quality) const;
    // After Open: what Load takes beyond HeldBytes, with the buffer held now or, for
    // LoadBytesAlone, with none.
    std::size_t LoadBytes() const noexcept { return LoadBytesWith(source_bytes_.capacity()); }
    std::size_t LoadBytesAlone() const noexcept { return LoadBytesWith(0); }
    // What ReadWholeFile of a file of `file_size` bytes into a buffer of `capacity` takes
    // beyond it: a buffer too small is given back and a larger one taken.
    static std::size_t LoadBytes(std::size_t file_size, std::size_t capacity) noexcept;
    // Closes the file Open opened, when its picture is not to be made after all.
    void CloseSource() noexcept;
    // The storage this re-encoder holds from picture to picture: the file's buffer, the
    // bitmap and the stream's buffer.
    std::size_t HeldBytes() const noexcept;

    // Hands over the stream of the last Encode, storage and all, without a copy, and keeps
    // `storage` (emptied) as the buffer of the next picture's stream.
    LargeBytes TakeStream(LargeBytes storage) noexcept;

    // Encode, then write the stream as a new file at `target`. Never leaves a file at
    // `target` after a failure, and never replaces one.
    void Reencode(const std::string& source, const std::string& target, int quality);

    // Threads the encoding of a large picture may share (see BaselineBandsFor); null, as
    // made: this thread alone. The bytes are the same either way.
    void SetBandRunner(const BandRunner* runner) noexcept { JpegPicture_->Bands = runner; }

private:
    // Gives the file's buffer the room its type draws it in, reading the file again into it.
    void ReadIntoRoom(const std::string& source);
    // An empty buffer of `room` bytes and a spare in place of the one held.
    void TakeRoom(std::size_t room);
    // The capacity Load reads the file into, when its type draws it in its own buffer.
    std::optional<std::size_t> HeadRoom() const noexcept;
    std::size_t LoadBytesWith(std::size_t capacity) const noexcept;

    const PictureFormat& format_;
    ReadLimits limits_;
    std::shared_ptr<Bitmap> WorkBitmap;
    std::unique_ptr<JpegPicture> JpegPicture_;
    LargeBytes source_bytes_;
    std::string loaded_;
    // The file being read, and its first bytes.
    std::vector<std::uint8_t> head_;
    std::shared_ptr<OpenedFile> file_;
    // What Open found, kept once the file is read and closed.
    std::span<const std::uint8_t> head_read_;
    std::uint64_t opened_size_ = 0;
    bool opened_regular_ = false;
    // The picture's rows, read from the file as they are encoded.
    std::optional<RowFeed> fed_;
};

}  // namespace zumbrela
