/*
 * Decodes a source picture into one working bitmap, then hands that bitmap to the JPEG picture to
 * compress and save. PNG, GIF and BMP sources are first read whole into a buffer that stays in
 * memory while decoding; a JPEG source is loaded and drawn by the JPEG picture itself.
 */
#include "main/reencode/picture_reencoder.h"

#include <new>

#include "platform/bmp_reader.h"
#include "platform/error.h"
#include "platform/file_io.h"
#include "platform/gif_reader.h"
#include "platform/png_reader.h"

namespace zumbrela {
namespace {

// What is left for the decoders once the source file itself sits in memory.
ReadLimits AfterSource(const ReadLimits& limits, std::size_t source_bytes) {
    ReadLimits rest = limits;
    // Stops at 0 because the unsigned subtraction would wrap to a huge budget: of 100 bytes, a
    // 30-byte source leaves 70 and a 120-byte one leaves 0.
    rest.memory_budget = source_bytes < limits.memory_budget ? limits.memory_budget - source_bytes : 0;
    return rest;
}

}  // namespace

PictureReencoder::PictureReencoder(PictureType type, const ReadLimits& limits)
    : type_(type),
      limits_(limits),
      WorkBitmap(std::make_shared<Bitmap>()),
      JpegPicture_(std::make_unique<JpegPicture>(limits)) {}

PictureReencoder::~PictureReencoder() = default;

// A quality outside 0 to 255 wraps instead of being clamped: 300 is stored as 44.
void PictureReencoder::Reencode(const std::string& source, const std::string& target, int quality) {
    try {
        switch (type_) {
            case ptPNG:
                ReadWholeFile(source, source_bytes_, limits_);
                DrawPng(source_bytes_, *WorkBitmap, AfterSource(limits_, source_bytes_.size()));
                break;
            case ptGIF:
                ReadWholeFile(source, source_bytes_, limits_);
                DrawGif(source_bytes_, *WorkBitmap, AfterSource(limits_, source_bytes_.size()));
                break;
            case ptBMP:
                ReadWholeFile(source, source_bytes_, limits_);
                ReadBmp(source_bytes_, *WorkBitmap, AfterSource(limits_, source_bytes_.size()));
                break;
            case ptJPG:
                JpegPicture_->LoadFromFile(source);
                JpegPicture_->Draw(*WorkBitmap);
                break;
        }
        JpegPicture_->Assign(WorkBitmap);
        // The quality is kept as an unsigned byte, as the encoder property has always been.
        JpegPicture_->CompressionQuality = static_cast<std::uint8_t>(quality);
        JpegPicture_->Compress();
        JpegPicture_->SaveToFile(target);
    } catch (const std::bad_alloc&) {
        // Only a failed allocation is translated; other exceptions reach the caller unchanged.
        throw OutOfMemoryError();
    }
}

}  // namespace zumbrela
