// The JPEG encoder alone, on pixels already in memory: libjpeg's (the program's encoder before
// our own) against ours in one band, ours in bands on several threads, and ours in one band with
// the Huffman coder every x86-64 processor runs (where this one has BMI1, BMI2 and LZCNT, ours
// takes one built for them; elsewhere both lines time the same code), in turns, medians.
//
//   build/release/bench/zumbrela-encoder-bench [WIDTH HEIGHT [RUNS [THREADS [QUALITY]]]]
//
// Defaults: 8000 x 6000 (48 MP), 7 runs, every processor, quality 60. Each line gives the
// median seconds and the ratio to libjpeg's; the banded line also its ratio to one band. The
// streams of all four are checked to be the same bytes before anything is timed.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "imaging/band_pool.h"
#include "imaging/baseline_encoder.h"
#include "imaging/jpeg_encoder.h"

namespace {

using zumbrela::BandRunner;
using zumbrela::LargeBytes;
using zumbrela::PixelRows;

// Gradients with a little noise, like the benchmark pictures on disk.
std::vector<std::uint8_t> MakePixels(int width, int height) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 3);
    std::uint32_t seed = 12345;
    std::size_t i = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int noise = static_cast<int>(seed >> 28) - 8;
            pixels[i++] = static_cast<std::uint8_t>(std::clamp(x * 255 / width + noise, 0, 255));
            pixels[i++] = static_cast<std::uint8_t>(std::clamp(y * 255 / height + noise, 0, 255));
            pixels[i++] = static_cast<std::uint8_t>(std::clamp((x + y) % 256 + noise, 0, 255));
        }
    return pixels;
}

double Seconds(const std::function<void()>& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    const int width = argc > 2 ? std::atoi(argv[1]) : 8000;
    const int height = argc > 2 ? std::atoi(argv[2]) : 6000;
    const int runs = argc > 3 ? std::atoi(argv[3]) : 7;
    const int threads =
        argc > 4 ? std::atoi(argv[4]) : static_cast<int>(std::thread::hardware_concurrency());
    const int quality = argc > 5 ? std::atoi(argv[5]) : 60;
    const std::vector<std::uint8_t> pixels = MakePixels(width, height);
    const PixelRows rows{pixels.data(), static_cast<std::ptrdiff_t>(width) * 3, width, height,
                         PixelRows::Order::kRgb};
    // The helpers a pass's engine keeps for its idle workers.
    const zumbrela::BandPool pool(static_cast<unsigned>(std::max(threads - 1, 0)));
    const BandRunner& runner = pool.Runner();
    const int bands = zumbrela::BaselineBandsFor(width, height, threads);

    LargeBytes theirs, ours, banded, portable;
    const auto libjpeg = [&] { zumbrela::EncodeJpegWithLibjpeg(rows, {quality}, theirs); };
    const auto one = [&] { zumbrela::EncodeBaselineJpeg(rows, quality, ours); };
    const auto many = [&] { zumbrela::EncodeBaselineJpeg(rows, quality, banded, bands, &runner); };
    const auto plain = [&] {
        zumbrela::baseline::EncodeWithPortableCoder(rows, quality, portable);
    };
    libjpeg();
    one();
    many();
    plain();
    if (ours != theirs || banded != theirs || portable != theirs) {
        std::fprintf(stderr, "encoder-bench: the streams differ\n");
        return 1;
    }
    std::vector<double> t_libjpeg, t_one, t_many, t_plain;
    for (int r = 0; r < runs; ++r) {
        t_libjpeg.push_back(Seconds(libjpeg));
        t_one.push_back(Seconds(one));
        t_many.push_back(Seconds(many));
        t_plain.push_back(Seconds(plain));
    }
    const double l = Median(t_libjpeg), o = Median(t_one), m = Median(t_many), p = Median(t_plain);
    std::printf("%d x %d, quality %d, %zu bytes, %d runs (medians)\n", width, height, quality,
                theirs.size(), runs);
    std::printf("libjpeg            %8.4f s\n", l);
    std::printf("ours, one band     %8.4f s  %.3f of libjpeg\n", o, o / l);
    std::printf("ours, %2d bands     %8.4f s  %.3f of libjpeg, %.3f of one band\n", bands, m, m / l,
                m / o);
    std::printf("ours, x86-64 coder %8.4f s  %.3f of libjpeg\n", p, p / l);
    return 0;
}
