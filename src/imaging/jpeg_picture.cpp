#include "imaging/jpeg_picture.h"

#include <utility>

#include "imaging/jpeg_decoder.h"
#include "imaging/jpeg_encoder.h"
#include "platform/error.h"
#include "platform/file_io.h"

namespace zumbrela {

JpegPicture::JpegPicture(const ReadLimits& limits) : limits_(limits) {}
JpegPicture::~JpegPicture() = default;

void JpegPicture::LoadFromFile(const std::string& path) {
    bitmap_.reset();
    feed_.reset();
    has_stream_ = false;
    width_ = 0;
    height_ = 0;
    ReadWholeFile(path, stream_, limits_.memory_budget);
    if (!stream_.empty()) {
        JpegHeader header;
        try {
            header = ReadJpegHeader(stream_);
        } catch (const Error&) {
            // Bytes that are not a JPEG stream must never be taken for one later.
            stream_.clear();
            throw;
        }
        width_ = header.width;
        height_ = header.height;
        ProgressiveEncoding = header.progressive;
    }
    has_stream_ = true;
}

void JpegPicture::Assign(std::shared_ptr<const Bitmap> bitmap) {
    stream_.clear();  // keeps its storage for the next Compress
    has_stream_ = false;
    feed_.reset();
    bitmap_ = std::move(bitmap);
    width_ = bitmap_ ? bitmap_->width() : 0;
    height_ = bitmap_ ? bitmap_->height() : 0;
}

void JpegPicture::Assign(const PixelRows& rows) { Assign(FeedOf(rows)); }

void JpegPicture::Assign(RowFeed feed) {
    stream_.clear();
    has_stream_ = false;
    bitmap_.reset();
    width_ = feed.width;
    height_ = feed.height;
    feed_ = std::move(feed);
}

void JpegPicture::Compress() {
    if (!bitmap_ && !feed_) throw Error("JPEG: no picture to compress");
    // Until the new stream is complete the picture holds none, so a failed Compress can never
    // be followed by a SaveToFile that writes half a stream.
    has_stream_ = false;
    stream_.clear();
    const JpegEncoderSettings settings{CompressionQuality, Grayscale, ProgressiveEncoding, Bands};
    if (feed_) {
        // A feed is read once, and what it holds (a decoder, a picture's rows) is let go as the
        // encoding ends, however it ends, not when the next picture comes.
        const RowFeed feed = std::move(*feed_);
        feed_.reset();
        if (feed.width > 0 && feed.height > 0) EncodeJpeg(feed, settings, stream_);
    } else if (!bitmap_->empty()) {
        EncodeJpeg(*bitmap_, settings, stream_);
    }
    has_stream_ = true;
}

LargeBytes JpegPicture::TakeStream(LargeBytes storage) noexcept {
    storage.clear();
    std::swap(storage, stream_);
    has_stream_ = false;
    return storage;
}

void JpegPicture::SaveToFile(const std::string& path) {
    if (!has_stream_) Compress();
    WriteNewFile(path, stream_);
}

void JpegPicture::Draw(Bitmap& target) {
    if (!has_stream_) throw Error("JPEG: no stream to draw");
    ReadJpeg(stream_, target, LeftAfterFile(limits_, stream_.size()));
}

}  // namespace zumbrela
