/*
 * Walks a JPEG stream's marker segments to the Exif block and picks the orientation out of the
 * TIFF data inside it. ReadExifOrientation finds the segment and hands OrientationInTiff the bytes
 * after the Exif header, so the TIFF offsets count from there. TiffReader then reads numbers in
 * the byte order the TIFF header names. Whatever cannot be read ends in kAsStored, not in an
 * error.
 */
#include "imaging/jpeg_exif.h"

#include <algorithm>
#include <cstring>

namespace zumbrela {
namespace {

constexpr int kAsStored = 1;
constexpr std::uint16_t kOrientationTag = 0x0112;
constexpr std::uint16_t kTypeShort = 3;
constexpr std::size_t kIfdEntryBytes = 12;

class TiffReader {
public:
    TiffReader(std::span<const std::uint8_t> bytes, bool little_endian)
        : bytes_(bytes), little_endian_(little_endian) {}

    // Compares by subtraction because offset + count could wrap where std::size_t is 32 bits and
    // the offset comes from the stream.
    bool Has(std::size_t offset, std::size_t count) const {
        return offset <= bytes_.size() && count <= bytes_.size() - offset;
    }
    // Callers check Has() first.
    std::uint32_t U16(std::size_t offset) const {
        // Widened to 32 bits here so that U32 can shift a result left by 16 without overflowing a
        // signed int.
        const std::uint32_t a = bytes_[offset], b = bytes_[offset + 1];
        return little_endian_ ? a | b << 8 : a << 8 | b;
    }
    std::uint32_t U32(std::size_t offset) const {
        return little_endian_ ? U16(offset) | U16(offset + 2) << 16
                              : U16(offset) << 16 | U16(offset + 2);
    }

private:
    std::span<const std::uint8_t> bytes_;
    bool little_endian_;
};

int OrientationInTiff(std::span<const std::uint8_t> tiff) {
    // These 8 bytes cover the unchecked reads of the byte order, the 42 and the IFD offset below.
    if (tiff.size() < 8) return kAsStored;
    bool little_endian;
    if (tiff[0] == 'I' && tiff[1] == 'I')
        little_endian = true;
    else if (tiff[0] == 'M' && tiff[1] == 'M')
        little_endian = false;
    else
        return kAsStored;
    const TiffReader tiff_reader(tiff, little_endian);
    if (tiff_reader.U16(2) != 42) return kAsStored;

    const std::size_t ifd = tiff_reader.U32(4);
    if (!tiff_reader.Has(ifd, 2)) return kAsStored;
    const std::size_t entries = tiff_reader.U16(ifd);
    for (std::size_t i = 0; i < entries; ++i) {
        // The entries follow the 2-byte count: with ifd = 8, entry 2 starts at 8 + 2 + 24 = 34.
        const std::size_t entry = ifd + 2 + i * kIfdEntryBytes;
        if (!tiff_reader.Has(entry, kIfdEntryBytes)) return kAsStored;
        if (tiff_reader.U16(entry) != kOrientationTag) continue;
        // One SHORT, stored in the first two bytes of the value field.
        if (tiff_reader.U16(entry + 2) != kTypeShort || tiff_reader.U32(entry + 4) != 1)
            return kAsStored;
        const std::uint32_t value = tiff_reader.U16(entry + 8);
        return value >= 1 && value <= 8 ? static_cast<int>(value) : kAsStored;
    }
    return kAsStored;
}

}  // namespace

int ReadExifOrientation(std::span<const std::uint8_t> stream) noexcept {
    static constexpr std::uint8_t kExifHeader[] = {'E', 'x', 'i', 'f', 0, 0};
    constexpr std::uint8_t kApp1 = 0xE1, kSos = 0xDA, kEoi = 0xD9;

    if (stream.size() < 2 || stream[0] != 0xFF || stream[1] != 0xD8) return kAsStored;
    std::size_t pos = 2;
    while (pos < stream.size()) {
        // Like libjpeg, pass over stray bytes and fill bytes before a marker.
        if (stream[pos] != 0xFF) {
            ++pos;
            continue;
        }
        while (pos < stream.size() && stream[pos] == 0xFF) ++pos;
        if (pos >= stream.size()) break;
        const std::uint8_t marker = stream[pos++];
        if (marker == kSos || marker == kEoi) break;
        const bool standalone = marker == 0x00 || marker == 0x01 || marker == 0xD8 ||
                                (marker >= 0xD0 && marker <= 0xD7);
        if (standalone) continue;
        if (stream.size() - pos < 2) break;
        // The length counts its own two bytes: 00 10 means 16, so 14 bytes of payload, and the
        // next marker is sought at pos + 16.
        const std::size_t length = static_cast<std::size_t>(stream[pos]) << 8 | stream[pos + 1];
        // A smaller length would put payload_end before pos + 2, and the subtraction below would
        // wrap.
        if (length < 2) break;
        // A segment that claims more than is left is read as far as it goes.
        const std::size_t payload_end = std::min(stream.size(), pos + length);
        const std::span<const std::uint8_t> payload =
            stream.subspan(pos + 2, payload_end - (pos + 2));
        // An APP1 segment with other content is passed over like any other segment.
        if (marker == kApp1 && payload.size() >= sizeof kExifHeader &&
            std::memcmp(payload.data(), kExifHeader, sizeof kExifHeader) == 0)
            return OrientationInTiff(payload.subspan(sizeof kExifHeader));
        pos = payload_end;
    }
    return kAsStored;
}

}  // namespace zumbrela
