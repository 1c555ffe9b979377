#pragma once

#include <cstdint>
#include <span>

namespace zumbrela {

// The Exif orientation of a JPEG stream, 1..8: the tag 0x0112 of IFD0 in the first APP1
// segment that starts "Exif\0\0", TIFF data in either byte order. Anything missing, out of
// range or not where it claims to be gives 1 (as stored). Only the markers before the first
// SOS are looked at, and only IFD0 is read, so no offset chain is ever followed.
int ReadExifOrientation(std::span<const std::uint8_t> stream) noexcept;

}  // namespace zumbrela
