// Our unfiltering against the filters as the format defines them, byte by byte. The vector
// code moves rows in blocks and pixels in wider words than they are, so every row length
// from one byte to a few blocks is tried, for every pixel size, with and without a row above,
// into another row and in place: a block or word that reads or writes one byte too far, or
// lands on a byte before it has been read, shows here.
#include "imaging/png_unfilter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace zumbrela {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint8_t Noise(std::uint32_t index) {
    std::uint32_t v = index * 2654435761u + 0x9E3779B9u;
    v ^= v >> 15;
    v *= 0x85EBCA6Bu;
    v ^= v >> 13;
    return static_cast<std::uint8_t>(v);
}

// The format's definitions, one byte at a time; `prior` empty for the first row.
Bytes Reference(std::uint8_t filter, const Bytes& in, const Bytes& prior, int bpp) {
    Bytes out(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        const int a = i >= static_cast<std::size_t>(bpp) ? out[i - bpp] : 0;
        const int b = prior.empty() ? 0 : prior[i];
        const int c = prior.empty() || i < static_cast<std::size_t>(bpp) ? 0 : prior[i - bpp];
        int predicted = 0;
        switch (filter) {
            case png::kSub: predicted = a; break;
            case png::kUp: predicted = b; break;
            case png::kAverage: predicted = (a + b) / 2; break;
            case png::kPaeth: {
                const int p = a + b - c;
                const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                break;
            }
            default: break;
        }
        out[i] = static_cast<std::uint8_t>(in[i] + predicted);
    }
    return out;
}

TEST(PngUnfilter, EveryFilterPixelSizeAndLengthMatchesTheFormatsDefinition) {
    // Guard bytes around each row show a write past either end.
    constexpr std::size_t kGuard = 16;
    constexpr std::uint8_t kGuardByte = 0xA5;
    for (const int bpp : {1, 2, 3, 4, 6, 8}) {
        for (std::size_t length = 1; length <= 80; ++length) {
            if (length % static_cast<std::size_t>(bpp) != 0 && bpp > 1) continue;
            for (std::uint8_t filter = png::kNone; filter <= png::kPaeth; ++filter) {
                for (const bool with_prior : {false, true}) {
                    for (const bool in_place : {false, true}) {
                        SCOPED_TRACE(testing::Message()
                                     << "filter " << int{filter} << ", " << bpp
                                     << "-byte pixels, length " << length
                                     << (with_prior ? ", row above" : ", first row")
                                     << (in_place ? ", in place" : ""));
                        const auto seed =
                            static_cast<std::uint32_t>(length * 131 + bpp * 7 + filter);
                        Bytes in(length), prior;
                        for (std::size_t i = 0; i < length; ++i)
                            in[i] = Noise(seed + static_cast<std::uint32_t>(i));
                        if (with_prior) {
                            prior.resize(length);
                            for (std::size_t i = 0; i < length; ++i)
                                prior[i] = Noise(seed * 3 + 1000 + static_cast<std::uint32_t>(i));
                        }
                        const Bytes want = Reference(filter, in, prior, bpp);

                        // The row written has guard bytes on both sides; the rows only
                        // read are exactly their length, so that a read past them is
                        // caught under the address sanitizer.
                        Bytes written(length + 2 * kGuard, kGuardByte);
                        std::copy(in.begin(), in.end(), written.begin() + kGuard);
                        Bytes input = in;
                        const std::uint8_t* from =
                            in_place ? written.data() + kGuard : input.data();
                        ASSERT_TRUE(png::Unfilter(filter, from, written.data() + kGuard,
                                                  with_prior ? prior.data() : nullptr, length,
                                                  bpp));
                        EXPECT_EQ(Bytes(written.begin() + kGuard, written.end() - kGuard), want);
                        for (std::size_t i = 0; i < kGuard; ++i) {
                            EXPECT_EQ(written[i], kGuardByte) << "before the row, byte " << i;
                            EXPECT_EQ(written[kGuard + length + i], kGuardByte)
                                << "past the row, byte " << i;
                        }
                    }
                }
            }
        }
    }
}

TEST(PngUnfilter, AnUnknownFilterWritesNothing) {
    const Bytes in = {1, 2, 3, 4, 5, 6};
    Bytes out(in.size(), 9);
    EXPECT_FALSE(png::Unfilter(5, in.data(), out.data(), nullptr, in.size(), 3));
    EXPECT_EQ(out, Bytes(in.size(), 9));
}

}  // namespace
}  // namespace zumbrela
