// Feeds arbitrary bytes to the JPG pass's reading side: JpegPicture::LoadFromFile, then Draw.
// The bytes go through a scratch file because the picture only reads files.
#include <cstddef>
#include <cstdint>

#include "fuzz_common.h"
#include "imaging/jpeg_picture.h"
#include "imaging/bitmap.h"
#include "platform/error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const zumbrela::ReadLimits limits = zumbrela::fuzz::FuzzLimits();
    const std::string path = zumbrela::fuzz::WriteScratchFile("source.jpg", data, size);
    zumbrela::JpegPicture picture(limits);
    zumbrela::Bitmap bitmap;
    try {
        picture.LoadFromFile(path);
        picture.Draw(bitmap);
    } catch (const zumbrela::Error&) {}
    return 0;
}
