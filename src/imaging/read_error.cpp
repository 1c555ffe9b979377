/*
 * Turns the check behind a rejected picture into two answers: a fixed text for logs and tests, and
 * whether the file's opening bytes already rule out the reader's type. Both are switches over
 * ReadCheck that keep no state, so they can be called in any order. The second also looks at the
 * library code carried by the ReadError, because libjpeg's faults share one check.
 */
#include "imaging/read_error.h"

#include <cstdio>  // jpeglib.h needs FILE and size_t declared first

#include <jpeglib.h>
#include <jerror.h>

namespace zumbrela {

const char* ReadCheckName(ReadCheck check) noexcept {
    // No default: a check added without its name here fails the build (-Wswitch).
    switch (check) {
// The # operator spells the enumerator as a string literal, so ZUMBRELA_NAME(kPngBadCrc) returns
// "kPngBadCrc". Text and enumerator cannot drift apart, and the pointer stays valid for the whole
// run, so callers never free it.
#define ZUMBRELA_NAME(name) \
    case ReadCheck::name: return #name;
        ZUMBRELA_NAME(kBmpFileHeaderCut)
        ZUMBRELA_NAME(kBmpNoSignature)
        ZUMBRELA_NAME(kBmpUnknownHeaderSize)
        ZUMBRELA_NAME(kBmpHeaderCut)
        ZUMBRELA_NAME(kBmpNegativeWidth)
        ZUMBRELA_NAME(kBmpPlanesNotOne)
        ZUMBRELA_NAME(kBmpHeightOutOfRange)
        ZUMBRELA_NAME(kBmpUnknownBitCount)
        ZUMBRELA_NAME(kBmpUnknownCompression)
        ZUMBRELA_NAME(kBmpCompressionForOtherBits)
        ZUMBRELA_NAME(kBmpRunLengthTopDown)
        ZUMBRELA_NAME(kBmpMasksCut)
        ZUMBRELA_NAME(kBmpColourTableTooLarge)
        ZUMBRELA_NAME(kBmpColourTableCut)
        ZUMBRELA_NAME(kGifNoSignature)
        ZUMBRELA_NAME(kGifScreenDescriptorCut)
        ZUMBRELA_NAME(kGifGlobalTableCut)
        ZUMBRELA_NAME(kGifExtensionLabelCut)
        ZUMBRELA_NAME(kGifExtensionDataCut)
        ZUMBRELA_NAME(kGifGraphicControlTooShort)
        ZUMBRELA_NAME(kGifImageDescriptorCut)
        ZUMBRELA_NAME(kGifLocalTableCut)
        ZUMBRELA_NAME(kGifCodeSizeMissing)
        ZUMBRELA_NAME(kGifLzwCodeSizeOver8)
        ZUMBRELA_NAME(kGifLzwCodePastTable)
        ZUMBRELA_NAME(kGifImageDataCut)
        ZUMBRELA_NAME(kPngNoSignature)
        ZUMBRELA_NAME(kPngChunkHeaderCut)
        ZUMBRELA_NAME(kPngChunkLengthOver31Bits)
        ZUMBRELA_NAME(kPngChunkCut)
        ZUMBRELA_NAME(kPngIhdrNotFirst)
        ZUMBRELA_NAME(kPngIhdrLength)
        ZUMBRELA_NAME(kPngSideOver65535)
        ZUMBRELA_NAME(kPngZeroSide)
        ZUMBRELA_NAME(kPngUnknownColourType)
        ZUMBRELA_NAME(kPngBadBitDepth)
        ZUMBRELA_NAME(kPngUnknownCompressionMethod)
        ZUMBRELA_NAME(kPngUnknownFilterMethod)
        ZUMBRELA_NAME(kPngUnknownInterlaceMethod)
        ZUMBRELA_NAME(kPngNoImageData)
        ZUMBRELA_NAME(kPngPaletteMissing)
        ZUMBRELA_NAME(kPngUnknownCriticalChunk)
        ZUMBRELA_NAME(kPngReadPastEnd)
        ZUMBRELA_NAME(kPngBadCrc)
        ZUMBRELA_NAME(kPngImageDataOverLimit)
        ZUMBRELA_NAME(kPngImageDataPastRows)
        ZUMBRELA_NAME(kPngBadCompressedData)
        ZUMBRELA_NAME(kPngBadCompressedDataAfterRows)
        ZUMBRELA_NAME(kPngLibrary)
        ZUMBRELA_NAME(kJpegLibrary)
        ZUMBRELA_NAME(kJpegTooManyScans)
        ZUMBRELA_NAME(kJpegBogusProgression)
#undef ZUMBRELA_NAME
    }
    // Reached only by a value that matches no enumerator, such as one cast from an integer.
    return "(unknown check)";
}

bool StartsUnlikeItsType(const ReadError& error) noexcept {
    switch (error.check()) {
        case ReadCheck::kBmpNoSignature:
        case ReadCheck::kGifNoSignature:
        case ReadCheck::kPngNoSignature: return true;
        // This check covers many libjpeg errors, so the message code decides: JERR_NO_SOI means
        // the first two bytes were not FF D8. A PNG given to the JPEG reader starts 89 50 and
        // yields true.
        case ReadCheck::kJpegLibrary: return error.library_code() == JERR_NO_SOI;
        // A new signature check must be listed above, since here it would silently count as false.
        default: return false;
    }
}

}  // namespace zumbrela
