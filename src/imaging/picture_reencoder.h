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

    // Encode in two steps, so that a caller can learn what the picture will take from its
    // header before anything but the file is allocated: Load reads the file, EncodeLoaded
    // does the rest. Both throw as Encode does.
    void Load(const std::string& source);
    // `encoding`, when given, is called once the picture is drawn, just before its stream is
    // begun (a caller may lend the stream's buffer then, see TakeStream), and not after a
    // failure before that.
    std::span<const std::uint8_t> EncodeLoaded(int quality,
                                               const std::function<void()>& encoding = {});
    // What encoding the loaded file at `quality` may take besides the buffers already held
    // (peak_estimate.h); nullopt when its header says nothing.
    std::optional<std::size_t> WorkBytes(int quality) const;
    // What Load of a file of `file_size` bytes takes beyond HeldBytes: a buffer too small for
    // it is given back and a larger one taken, as ReadWholeFile grows it.
    std::size_t LoadBytes(std::size_t file_size) const noexcept {
        return LoadBytes(file_size, source_bytes_.capacity());
    }
    // The same for a buffer of `capacity` bytes.
    static std::size_t LoadBytes(std::size_t file_size, std::size_t capacity) noexcept;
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

    const PictureFormat& format_;
    ReadLimits limits_;
    std::shared_ptr<Bitmap> WorkBitmap;
    std::unique_ptr<JpegPicture> JpegPicture_;
    LargeBytes source_bytes_;
    std::string loaded_;
};

}  // namespace zumbrela
