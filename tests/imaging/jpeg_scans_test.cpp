// A progressive stream may hold many scans, and each makes the decoder walk every block of
// its components again, however little it carries: a small file of empty scans over a large
// picture costs minutes. Streams that send a band twice or refine one never sent are
// refused, and so are scans that together cover the picture's blocks more often than any
// real encoder makes them, before the scan that goes too far is decoded.

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "imaging/bitmap.h"
#include "imaging/jpeg_decoder.h"
#include "imaging/jpeg_library.h"
#include "imaging/read_error.h"
#include "support/rejection.h"

namespace zumbrela {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One scan of a one-component picture: its spectral band and successive approximation bits.
struct Scan {
    int ss, se, ah, al;
};

void Segment(Bytes& out, std::uint8_t marker, std::initializer_list<std::uint8_t> body) {
    const std::size_t length = body.size() + 2;
    out.insert(out.end(), {0xFF, marker, static_cast<std::uint8_t>(length >> 8),
                           static_cast<std::uint8_t>(length)});
    out.insert(out.end(), body);
}

// A progressive greyscale stream of `width` x `height` whose scans carry no entropy-coded data
// at all: libjpeg decodes each as far as the next marker and leaves the rest of it zero, so
// the picture is flat grey and a scan costs only its walk over the blocks.
Bytes Progressive(int width, int height, const std::vector<Scan>& scans) {
    Bytes out = {0xFF, 0xD8};
    Bytes table = {0xFF, 0xDB, 0x00, 67, 0x00};  // DQT: table 0, 8-bit steps, all 1
    table.resize(table.size() + 64, 1);
    out.insert(out.end(), table.begin(), table.end());
    const auto w = static_cast<std::uint16_t>(width);
    const auto h = static_cast<std::uint16_t>(height);
    // SOF2: 8 bits, the size, one component (id 1, 1x1 sampling, table 0).
    Segment(out, 0xC2,
            {8, static_cast<std::uint8_t>(h >> 8), static_cast<std::uint8_t>(h),
             static_cast<std::uint8_t>(w >> 8), static_cast<std::uint8_t>(w), 1, 1, 0x11, 0});
    // DHT: one code of one bit in each table, the DC difference 0 and the AC end of block.
    Segment(out, 0xC4, {0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00});
    Segment(out, 0xC4, {0x10, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00});
    for (const Scan& scan : scans)
        Segment(out, 0xDA,
                {1, 1, 0x00, static_cast<std::uint8_t>(scan.ss), static_cast<std::uint8_t>(scan.se),
                 static_cast<std::uint8_t>(scan.ah << 4 | scan.al)});
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

// The DC scan, then `count` first scans of one AC coefficient each, 1, 2, 3 ...: a legal
// progression that covers every block 1 + `count` times.
std::vector<Scan> OneCoefficientAtATime(int count) {
    std::vector<Scan> scans = {{0, 0, 0, 0}};
    for (int k = 1; k <= count; ++k) scans.push_back({k, k, 0, 0});
    return scans;
}

int Draw(const Bytes& stream) {
    Bitmap bitmap;
    ReadJpeg(stream, bitmap, ReadLimits{});
    return bitmap.width();
}

TEST(JpegScans, ARealProgressionIsDecoded) {
    // libjpeg's own order for a greyscale picture, successive approximation included.
    const std::vector<Scan> simple = {{0, 0, 0, 1},  {1, 5, 0, 2}, {6, 63, 0, 2},
                                      {1, 63, 2, 1}, {0, 0, 1, 0}, {1, 63, 1, 0}};
    EXPECT_EQ(Draw(Progressive(39, 41, simple)), 39);
    const int most = static_cast<int>(jpeg::kMaxScansPerBlock) - 1;
    EXPECT_EQ(Draw(Progressive(64, 48, OneCoefficientAtATime(most))), 64);
}

TEST(JpegScans, ScansOverTooManyBlocksAreRefused) {
    const int most = static_cast<int>(jpeg::kMaxScansPerBlock) - 1;
    test::ExpectRejection(
        [&] { Draw(Progressive(64, 48, OneCoefficientAtATime(most + 1))); },
        {ReadCheck::kJpegTooManyScans, "JPEG: its scans cover the picture more than " +
                                           std::to_string(jpeg::kMaxScansPerBlock) + " times"});
}

TEST(JpegScans, ABrokenProgressionIsRefused) {
    struct Case {
        const char* name;
        std::vector<Scan> scans;
        std::string message;
    };
    std::vector<Scan> empty_ac_scans = {{0, 0, 0, 0}};
    empty_ac_scans.resize(1000, {1, 63, 0, 0});
    const Case cases[] = {
        // The shape of the scan bomb: one DC scan, then the same empty AC band again and again.
        {"band_sent_again", empty_ac_scans,
         "JPEG: scan 3 breaks the progression (component 0, coefficient 1)"},
        {"dc_sent_again",
         {{0, 0, 0, 0}, {0, 0, 0, 0}},
         "JPEG: scan 2 breaks the progression (component 0, coefficient 0)"},
        {"ac_before_dc",
         {{1, 63, 0, 0}, {0, 0, 0, 0}},
         "JPEG: scan 1 breaks the progression (component 0, coefficient 0)"},
        {"refines_a_bit_never_sent",
         {{0, 0, 0, 0}, {1, 63, 0, 2}, {1, 63, 1, 0}},
         "JPEG: scan 3 breaks the progression (component 0, coefficient 1)"},
        {"overlapping_band",
         {{0, 0, 0, 0}, {1, 10, 0, 0}, {5, 63, 0, 0}},
         "JPEG: scan 3 breaks the progression (component 0, coefficient 5)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ExpectRejection([&] { Draw(Progressive(4000, 4000, c.scans)); },
                              {ReadCheck::kJpegBogusProgression, c.message});
    }
}

}  // namespace
}  // namespace zumbrela
