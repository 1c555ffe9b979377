#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "imaging/baseline_encoder.h"
#include "imaging/bitmap.h"
#include "imaging/read_limits.h"
#include "platform/large_memory.h"

namespace zumbrela {

// The JPEG picture: holds a compressed stream and/or a bitmap, encodes the bitmap with the
// program's fixed libjpeg settings, and reads and draws JPEG files for the JPG pass.
//
// States: empty; holding a file's stream and header (after LoadFromFile); holding a bitmap
// and no stream (after Assign); holding a bitmap and its stream (after Compress).
class JpegPicture {
public:
    explicit JpegPicture(const ReadLimits& limits = {});
    ~JpegPicture();
    JpegPicture(const JpegPicture&) = delete;
    JpegPicture& operator=(const JpegPicture&) = delete;

    // Quality in percent for the next Compress; a plain store.
    std::uint8_t CompressionQuality = 90;
    // Never set by the program; kept for the encoder's settings.
    bool Grayscale = false;
    // Set by every LoadFromFile: true for a progressive file. Drives the next Compress.
    bool ProgressiveEncoding = false;
    // Threads a large picture's bands may run on in Compress; null: this thread alone.
    const BandRunner* Bands = nullptr;

    // Reads the whole file as the stream and drops the bitmap. A non-empty file must start a
    // JPEG stream ("JPEG error #53" otherwise); its header gives size and ProgressiveEncoding.
    // An empty file is taken: empty stream, size 0 x 0.
    void LoadFromFile(const std::string& path);

    // Drops the stream and takes the bitmap. The pixels are shared, not copied: the caller
    // leaves `bitmap` unchanged until the next Compress or SaveToFile has run.
    void Assign(std::shared_ptr<const Bitmap> bitmap);
    // The same for rows that lie elsewhere (a file's own), read where they are by the next
    // Compress: the caller leaves them unchanged until then.
    void Assign(const PixelRows& rows);
    // The same for rows that a feed gives as the next Compress asks for them (read from a file
    // or decoded as it goes); what the feed reads must live until then. That Compress reads
    // the feed once and lets it go, whether it succeeds or fails.
    void Assign(RowFeed feed);

    // Encodes the bitmap into a new stream (an empty bitmap gives an empty stream).
    void Compress();

    // Writes the stream (compressing first if there is none) as a new file; never replaces
    // an existing one. See WriteNewFile.
    void SaveToFile(const std::string& path);

    // Decodes the held stream and draws it onto `target`, sized to the picture as it is to be
    // seen (Exif orientation applied). An empty stream fails with "JPEG error #42".
    void Draw(Bitmap& target);

    // Size of the image in the held stream's frame header, as stored (before orientation).
    int Width() const noexcept { return width_; }
    int Height() const noexcept { return height_; }

    const LargeBytes& Stream() const noexcept { return stream_; }
    bool HasStream() const noexcept { return has_stream_; }

    // Hands the stream over, with the stream's storage, and keeps `storage` (emptied) for the
    // next one: the picture then holds no stream.
    LargeBytes TakeStream(LargeBytes storage) noexcept;

private:
    ReadLimits limits_;
    LargeBytes stream_;
    bool has_stream_ = false;
    std::shared_ptr<const Bitmap> bitmap_;
    std::optional<RowFeed> feed_;
    int width_ = 0;
    int height_ = 0;
};

}  // namespace zumbrela
