// Encodes random pixels both ways, libjpeg's and ours, and aborts on the first differing byte.
// The input: width - 1 and height - 1 (a byte each, then a byte more each for the high bits
// modulo 2, so up to 512 x 512), the quality (1 + byte modulo 100), the band count (1 + byte
// modulo 40, most of them past the picture's rows of MCUs at small sizes; its bit 64 runs the
// bands on threads, its bit 128 takes the Huffman coder every x86-64 runs), the pixel order
// (modulo 3), then pixels, repeated to fill the picture (grey when there are none). BGR and
// BGRX rows are read bottom-up, as a BMP's.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "imaging/baseline_encoder.h"
#include "imaging/jpeg_encoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kHeader = 7;
    if (size < kHeader) return 0;
    const int width = 1 + data[0] + 256 * (data[2] & 1);
    const int height = 1 + data[1] + 256 * (data[3] & 1);
    const int quality = 1 + data[4] % 100;
    const int bands = 1 + data[5] % 40;
    const auto order = static_cast<zumbrela::PixelRows::Order>(data[6] % 3);
    const int pixel = order == zumbrela::PixelRows::Order::kBgrx ? 4 : 3;
    const std::size_t stride = static_cast<std::size_t>(width) * pixel;
    std::vector<std::uint8_t> pixels(stride * static_cast<std::size_t>(height), 128);
    if (size > kHeader)
        for (std::size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = data[kHeader + i % (size - kHeader)];
    zumbrela::PixelRows rows{pixels.data(), static_cast<std::ptrdiff_t>(stride), width, height,
                             order};
    if (order != zumbrela::PixelRows::Order::kRgb) {
        rows.top = pixels.data() + stride * static_cast<std::size_t>(height - 1);
        rows.step = -rows.step;
    }
    const zumbrela::BandRunner threads{.width = bands,
                                       .width_now = {},
                                       .run = [](int count, const std::function<void(int)>& task) {
                                           std::vector<std::thread> started;
                                           for (int i = 1; i < count; ++i)
                                               started.emplace_back(task, i);
                                           task(0);
                                           for (std::thread& t : started) t.join();
                                       }};
    zumbrela::LargeBytes theirs, ours;
    zumbrela::EncodeJpegWithLibjpeg(rows, {quality}, theirs);
    const zumbrela::BandRunner* runner = data[5] & 64 ? &threads : nullptr;
    if (data[5] & 128)
        zumbrela::baseline::EncodeWithPortableCoder(rows, quality, ours, bands, runner);
    else
        zumbrela::EncodeBaselineJpeg(rows, quality, ours, bands, runner);
    const std::size_t common = std::min(theirs.size(), ours.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (theirs[i] != ours[i]) {
            std::fprintf(stderr, "encoder_fuzzer: %dx%d q%d %d bands: byte %zu differs\n", width,
                         height, quality, bands, i);
            std::abort();
        }
    }
    if (theirs.size() != ours.size()) {
        std::fprintf(stderr, "encoder_fuzzer: %dx%d q%d %d bands: %zu bytes, libjpeg %zu\n", width,
                     height, quality, bands, ours.size(), theirs.size());
        std::abort();
    }
    return 0;
}
