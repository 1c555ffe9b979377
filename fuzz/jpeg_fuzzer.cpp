// Feeds arbitrary bytes to the JPG pass's reading side: JpegPicture::LoadFromFile, then Draw.
// The bytes go through a scratch file because the picture only reads files. A stream the JPG
// row also feeds to the encoder as it decodes must then give what drawing it gives: the same
// stream, or the same error.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "fuzz_common.h"
#include "imaging/bitmap.h"
#include "imaging/jpeg_decoder.h"
#include "imaging/jpeg_encoder.h"
#include "imaging/jpeg_picture.h"
#include "platform/error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const zumbrela::ReadLimits limits = zumbrela::fuzz::FuzzLimits();
    const std::string path = zumbrela::fuzz::WriteScratchFile("source.jpg", data, size);
    zumbrela::JpegPicture picture(limits);
    zumbrela::Bitmap bitmap;
    std::optional<std::string> drawn_error;
    try {
        picture.LoadFromFile(path);
        picture.Draw(bitmap);
    } catch (const zumbrela::Error& e) {
        drawn_error = e.what();
    }

    zumbrela::LargeBytes file;
    file.assign(data, data + size);
    zumbrela::RowsInFile rows = zumbrela::JpegRowsInFile(file, limits, nullptr);
    if (rows.outcome != zumbrela::RowsInFile::Outcome::kFed) return 0;
    // A stream that loads and fails to draw is the only kind fed that may fail.
    const zumbrela::JpegEncoderSettings settings{75, false, false, nullptr};
    zumbrela::LargeBytes fed, expected;
    std::optional<std::string> fed_error;
    try {
        zumbrela::EncodeJpeg(rows.feed, settings, fed);
    } catch (const zumbrela::Error& e) {
        fed_error = e.what();
    }
    if (!drawn_error) zumbrela::EncodeJpeg(bitmap, settings, expected);
    if (fed_error != drawn_error || (!drawn_error && fed != expected)) {
        std::fprintf(stderr, "fed: %s; drawn: %s\n", fed_error ? fed_error->c_str() : "a picture",
                     drawn_error ? drawn_error->c_str() : "a picture");
        std::abort();
    }
    return 0;
}
