#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "main/reencode/jpeg_picture.h"
#include "platform/bitmap.h"
#include "platform/read_limits.h"

namespace zumbrela {

enum PictureType { ptPNG, ptJPG, ptGIF, ptBMP };

// Turns one source picture into one JPEG file. One re-encoder serves a whole pass: its
// working bitmap, JPEG picture and file buffer are made once and reused for every picture.
class PictureReencoder {
public:
    explicit PictureReencoder(PictureType type, const ReadLimits& limits = {});
    ~PictureReencoder();
    PictureReencoder(const PictureReencoder&) = delete;
    PictureReencoder& operator=(const PictureReencoder&) = delete;

    PictureType type() const noexcept { return type_; }

    // Decodes `source`, draws it over white, encodes it at `quality` and writes it as a new
    // file at `target`. Throws Error with a message on any failure; never leaves a file at
    // `target` then, and never replaces one.
    void Reencode(const std::string& source, const std::string& target, int quality);

private:
    PictureType type_;
    ReadLimits limits_;
    std::shared_ptr<Bitmap> WorkBitmap;
    std::unique_ptr<JpegPicture> JpegPicture_;
    std::vector<std::uint8_t> source_bytes_;
};

}  // namespace zumbrela
