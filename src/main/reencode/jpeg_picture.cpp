/*
 * Keeps the read limits and a shared hold on the bitmap passed to Assign; loading, compressing,
 * saving and drawing each throw Error.
 */
#include "main/reencode/jpeg_picture.h"

#include "platform/error.h"

namespace zumbrela {

JpegPicture::JpegPicture(const ReadLimits& limits) : limits_(limits) {}
JpegPicture::~JpegPicture() = default;
void JpegPicture::LoadFromFile(const std::string&) { throw Error("JPEG is not built yet"); }
// Shares the pixels without copying, so later changes by the owner show here.
void JpegPicture::Assign(std::shared_ptr<const Bitmap> bitmap) { bitmap_ = std::move(bitmap); }
void JpegPicture::Compress() { throw Error("JPEG is not built yet"); }
void JpegPicture::SaveToFile(const std::string&) { throw Error("JPEG is not built yet"); }
void JpegPicture::Draw(Bitmap&) { throw Error("JPEG is not built yet"); }

}  // namespace zumbrela
