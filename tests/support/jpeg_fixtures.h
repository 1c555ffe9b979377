#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "imaging/bitmap.h"

namespace zumbrela::test {

// Samples made in code, rows top first: 1 (grey), 3 (RGB) or 4 (CMYK) per pixel. CMYK
// samples are what libjpeg stores and decodes: Adobe's inverted form, 255 = no ink.
struct SampleImage {
    int width = 0;
    int height = 0;
    int components = 3;
    std::vector<std::uint8_t> samples;

    std::uint8_t* at(int x, int y) {
        return samples.data() + (static_cast<std::size_t>(y) * width + x) * components;
    }
    const std::uint8_t* at(int x, int y) const {
        return samples.data() + (static_cast<std::size_t>(y) * width + x) * components;
    }
};

// `fill(x, y, pixel)` writes `components` samples to `pixel`.
SampleImage MakeSampleImage(int width, int height, int components,
                            const std::function<void(int x, int y, std::uint8_t* pixel)>& fill);

// A grid of flat colour blocks, `block` pixels square: grid[row][column] = {r, g, b}.
using Rgb = std::array<std::uint8_t, 3>;
SampleImage MakeBlockImage(const std::vector<std::vector<Rgb>>& grid, int block);

// The RGB image as the working bitmap (3 components only).
std::shared_ptr<Bitmap> BitmapFrom(const SampleImage& rgb);

struct JpegOptions {
    int quality = 95;
    bool progressive = false;
    bool scan_per_component = false;  // sequential, but one scan per component
    bool ycck = false;  // 4 components: stored as YCCK rather than CMYK (Adobe transform 2)
    // The first component's sampling factors (0: libjpeg's default), and a restart marker
    // every that many MCU rows (0: none).
    int h_sampling = 0;
    int v_sampling = 0;
    int restart_rows = 0;
    // Each is written as one APP1 segment, after APP0 (or after APP14 for CMYK and YCCK).
    std::vector<std::vector<std::uint8_t>> app1;

    JpegOptions& Quality(int value) {
        quality = value;
        return *this;
    }
    JpegOptions& Progressive(bool value = true) {
        progressive = value;
        return *this;
    }
    JpegOptions& ScanPerComponent(bool value = true) {
        scan_per_component = value;
        return *this;
    }
    JpegOptions& Ycck(bool value = true) {
        ycck = value;
        return *this;
    }
    JpegOptions& Sampling(int h, int v) {
        h_sampling = h;
        v_sampling = v;
        return *this;
    }
    JpegOptions& RestartRows(int rows) {
        restart_rows = rows;
        return *this;
    }
    JpegOptions& App1(std::vector<std::uint8_t> payload) {
        app1.push_back(std::move(payload));
        return *this;
    }
};

// A JPEG stream made by libjpeg from the samples: greyscale for 1 component, YCbCr for 3,
// CMYK (or YCCK) with an Adobe marker for 4, and components of no known colour space for any
// other count.
std::vector<std::uint8_t> MakeJpeg(const SampleImage& image, const JpegOptions& options = {});

enum class ByteOrder { kLittle, kBig };
// An APP1 payload: "Exif\0\0", a TIFF header in `order` and IFD0 with the one entry
// 0x0112 (orientation) = `orientation`, type SHORT, count 1.
std::vector<std::uint8_t> ExifOrientationPayload(int orientation, ByteOrder order);

// The marker segments of a stream in order, entropy-coded data and RSTn left out. SOI and EOI
// come with empty payloads. Throws std::runtime_error on a stream it cannot walk.
struct JpegSegment {
    std::uint8_t marker;
    std::vector<std::uint8_t> payload;  // after the two length bytes
};
std::vector<JpegSegment> ParseJpegSegments(std::span<const std::uint8_t> stream);

// A plain libjpeg decode with the drawing settings (scale 1/1, floating-point IDCT, fancy
// upsampling, block smoothing): RGB; greyscale through the 236-level one-pass quantizer
// (the colormap's level of each index); or CMYK as libjpeg delivers it.
// Throws std::runtime_error with libjpeg's message code on an error.
enum class ReferenceOutput { kRgb, kGrey236, kCmyk };
SampleImage DecodeJpegReference(std::span<const std::uint8_t> stream, ReferenceOutput output);

}  // namespace zumbrela::test
