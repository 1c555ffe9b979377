// The encoder against libjpeg's own command-line encoder: the same pixels at the same
// settings must give the same bytes, so nothing but the documented settings differs. Both the
// baseline output (from any source but a progressive JPEG) and the progressive output (from a
// progressive JPEG) are compared; the pixels of a JPEG source are libjpeg's own command-line
// decoder's, so our decoder's settings are checked against djpeg's, not against themselves.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/bmp_fixtures.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace zumbrela {
namespace {

constexpr const char* kCjpeg = "/usr/bin/cjpeg";
constexpr const char* kDjpeg = "/usr/bin/djpeg";

// Edges, flat areas and noise, so that every coefficient band and both Huffman tables matter.
test::Rgb8 Varied(int x, int y) {
    std::uint32_t noise = static_cast<std::uint32_t>(x * 7919 + y * 104729);
    noise ^= noise >> 13;
    noise *= 0x5bd1e995u;
    noise ^= noise >> 15;
    const int band = ((x / 24) + (y / 17)) % 3;
    return {static_cast<std::uint8_t>(band == 0 ? x * 2 : noise & 0xFF),
            static_cast<std::uint8_t>(band == 1 ? 255 - y : (noise >> 8) & 0x7F),
            static_cast<std::uint8_t>(band == 2 ? (x ^ y) & 0xFF : 128)};
}

// No resolution: cjpeg would copy one into the JFIF density, and the program writes none of a
// source's metadata.
std::vector<std::uint8_t> VariedBmp(int width, int height) {
    return test::MakeBmp24(width, height, Varied, /*pixels_per_metre=*/0);
}

TEST(CjpegCompare, BmpOutputEqualsCjpegAtEveryQuality) {
    struct Picture {
        const char* name;
        int width, height;
    };
    const Picture pictures[] = {{"odd", 39, 41}, {"larger", 317, 203}};
    test::TempDir dir;
    for (const Picture& picture : pictures) {
        const std::string source = dir.file(std::string(picture.name) + ".bmp");
        test::WriteBytes(source, VariedBmp(picture.width, picture.height));
        for (int quality = 10; quality <= 90; quality += 10) {
            SCOPED_TRACE(std::string(picture.name) + " at quality " + std::to_string(quality));
            const std::string q = std::to_string(quality);
            const std::string output = dir.file("out-" + std::string(picture.name) + "-" + q);
            std::filesystem::create_directory(output);
            const std::string reference = dir.file(std::string(picture.name) + "-" + q + ".jpg");

            const auto ours = test::RunProcess(
                ZUMBRELA_BATCH_PATH, {"--type", "bmp", "--quality", q, "--output", output, source});
            ASSERT_EQ(ours.exit_code, 0) << ours.err;
            const auto theirs = test::RunProcess(
                kCjpeg,
                {"-quality", q, "-dct", "float", "-baseline", "-outfile", reference, source});
            ASSERT_EQ(theirs.exit_code, 0) << theirs.err;

            const auto want = test::ReadBytes(reference);
            const auto have = test::ReadBytes(output + "/" + picture.name + ".bmp");
            ASSERT_FALSE(want.empty());
            EXPECT_EQ(have.size(), want.size());
            EXPECT_TRUE(have == want) << "the streams differ";
        }
    }
}

// A JPEG source, baseline or progressive, made by cjpeg. Its pixels as the program decodes
// them (float IDCT, smooth upsampling, block smoothing: djpeg's defaults besides the IDCT) are
// given by djpeg, and cjpeg's output of those pixels is the reference: baseline for a baseline
// source, progressive for a progressive one. Odd sizes leave partial blocks and partial chroma
// samples at the edges.
TEST(CjpegCompare, JpegOutputEqualsCjpegOfDjpegsPixels) {
    struct Source {
        const char* name;
        std::vector<std::string> made_with;  // cjpeg's options beyond the quality
        std::vector<std::string> reference;  // cjpeg's options for the expected output
    };
    const Source sources[] = {
        {"baseline", {"-baseline"}, {"-dct", "float", "-baseline"}},
        {"progressive", {"-progressive"}, {"-dct", "float", "-baseline", "-progressive"}},
    };
    struct Picture {
        const char* name;
        int width, height;
    };
    const Picture pictures[] = {{"odd", 39, 41}, {"thin", 1, 29}, {"larger", 317, 203}};
    test::TempDir dir;
    for (const Source& kind : sources) {
        for (const Picture& picture : pictures) {
            const std::string name = std::string(kind.name) + "-" + picture.name;
            const std::string bmp = dir.file(name + ".bmp");
            const std::string source = dir.file(name + ".jpg");
            const std::string pixels = dir.file(name + ".ppm");
            test::WriteBytes(bmp, VariedBmp(picture.width, picture.height));
            std::vector<std::string> make = {"-quality", "85"};
            make.insert(make.end(), kind.made_with.begin(), kind.made_with.end());
            make.insert(make.end(), {"-outfile", source, bmp});
            const auto made = test::RunProcess(kCjpeg, make);
            ASSERT_EQ(made.exit_code, 0) << made.err;
            const auto decoded =
                test::RunProcess(kDjpeg, {"-dct", "float", "-outfile", pixels, source});
            ASSERT_EQ(decoded.exit_code, 0) << decoded.err;

            for (const int quality : {1, 25, 50, 75, 90, 100}) {
                SCOPED_TRACE(name + " at quality " + std::to_string(quality));
                const std::string q = std::to_string(quality);
                const std::string output = dir.file("out-" + name + "-" + q);
                std::filesystem::create_directory(output);
                const std::string reference = dir.file("reference-" + name + "-" + q + ".jpg");

                const auto ours =
                    test::RunProcess(ZUMBRELA_BATCH_PATH,
                                     {"--type", "jpg", "--quality", q, "--output", output, source});
                ASSERT_EQ(ours.exit_code, 0) << ours.err;
                std::vector<std::string> encode = {"-quality", q};
                encode.insert(encode.end(), kind.reference.begin(), kind.reference.end());
                encode.insert(encode.end(), {"-outfile", reference, pixels});
                const auto theirs = test::RunProcess(kCjpeg, encode);
                ASSERT_EQ(theirs.exit_code, 0) << theirs.err;

                const auto want = test::ReadBytes(reference);
                const auto have = test::ReadBytes(output + "/" + name + ".jpg");
                ASSERT_FALSE(want.empty());
                EXPECT_EQ(have.size(), want.size());
                EXPECT_TRUE(have == want) << "the streams differ";
            }
        }
    }
}

}  // namespace
}  // namespace zumbrela
