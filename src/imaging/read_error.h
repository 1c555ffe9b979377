#pragma once

#include <string>
#include <utility>

#include "platform/error.h"

namespace zumbrela {

// The check that rejected a file. Many rejections share the words the user sees (every BMP
// fault reads "Bitmap image is not valid", three GIF faults "Invalid GIF data"), so the check
// is what tells them apart: for a test that must know which one fired, and for anyone tracing
// why a file was refused.
enum class ReadCheck {
    // BMP
    kBmpFileHeaderCut,      // shorter than the file header and the header size field
    kBmpNoSignature,        // not starting with "BM"
    kBmpUnknownHeaderSize,  // neither the 12-byte core header nor 40 bytes or more
    kBmpHeaderCut,          // the header runs past the end of the file
    kBmpNegativeWidth,
    kBmpPlanesNotOne,
    kBmpHeightOutOfRange,  // -2^31, which has no positive counterpart
    kBmpUnknownBitCount,
    kBmpUnknownCompression,
    kBmpCompressionForOtherBits,  // RLE8 not at 8 bits, RLE4 not at 4, bit-fields not at 16 or 32
    kBmpRunLengthTopDown,         // RLE rows are stored bottom-up only
    kBmpMasksCut,                 // the bit-field masks after a 40-byte header
    kBmpColourTableTooLarge,      // more than 256 entries' worth of bytes
    kBmpColourTableCut,

    // GIF
    kGifNoSignature,
    kGifScreenDescriptorCut,
    kGifGlobalTableCut,
    kGifExtensionLabelCut,
    kGifExtensionDataCut,  // the sub-blocks or their terminator
    kGifGraphicControlTooShort,
    kGifImageDescriptorCut,
    kGifLocalTableCut,
    kGifCodeSizeMissing,
    kGifLzwCodeSizeOver8,
    kGifLzwCodePastTable,
    kGifImageDataCut,  // the file ends inside the image data before the image is full

    // PNG
    kPngNoSignature,
    kPngChunkHeaderCut,
    kPngChunkLengthOver31Bits,
    kPngChunkCut,  // a chunk's data or CRC
    kPngIhdrNotFirst,
    kPngIhdrLength,
    kPngSideOver65535,
    kPngZeroSide,
    kPngUnknownColourType,
    kPngBadBitDepth,
    kPngUnknownCompressionMethod,
    kPngUnknownFilterMethod,
    kPngUnknownInterlaceMethod,
    kPngNoImageData,
    kPngPaletteMissing,
    kPngUnknownCriticalChunk,
    kPngReadPastEnd,  // libpng asked for bytes beyond the end of the file
    kPngBadCrc,
    kPngImageDataOverLimit,  // more IDAT data than deflate can need for the picture's rows
    kPngImageDataPastRows,   // IDAT data that inflates to far more than the picture's rows
    // Inflate failed; the library code is zlib's result. After the rows: in what libpng only
    // checks once every row is read (the end of the stream, Adler-32 included).
    kPngBadCompressedData,
    kPngBadCompressedDataAfterRows,
    kPngLibrary,  // any other fault libpng finds; its own words follow "PNG: "

    // JPEG
    kJpegLibrary,       // libjpeg's fatal error; the library code is its message code
    kJpegTooManyScans,  // more scans, or scans over more blocks, than a picture needs
    kJpegBogusProgression,
};

// The enumerator's own name ("kBmpPlanesNotOne"): stable, for logs and test reports.
const char* ReadCheckName(ReadCheck check) noexcept;

// A reader's rejection of a malformed file: the message the user sees, and the check behind it.
class ReadError : public Error {
public:
    ReadError(ReadCheck check, std::string message, int library_code = 0,
              std::string library_text = {})
        : Error(std::move(message)),
          check_(check),
          library_code_(library_code),
          library_text_(std::move(library_text)) {}

    ReadCheck check() const noexcept { return check_; }
    // What the library behind the check reported (see ReadCheck); 0 for our own checks.
    int library_code() const noexcept { return library_code_; }
    // The library's own words for it, where it has words ("Not a JPEG file: starts with 0x89
    // 0x50"), for a person to read beside the message; empty otherwise.
    const std::string& library_text() const noexcept { return library_text_; }

private:
    ReadCheck check_;
    int library_code_;
    std::string library_text_;
};

// The file does not even start as a file of the reader's type does: most likely a picture of
// another type, or no picture at all.
bool StartsUnlikeItsType(const ReadError& error) noexcept;

}  // namespace zumbrela
