// libjpeg-turbo reads JSIMD_FORCENONE (and its other JSIMD_* variables) from the environment
// and then runs its plain C code, whose float quantiser rounds otherwise. The program's
// baseline streams are our own encoder's, so the environment must not change a byte of them:
// every type of source, through the whole command line, with the variable set and without.
// (A progressive JPEG source is written by libjpeg's progressive encoder, which follows the
// variable; it is left out here.)

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "imaging/jpeg_decoder.h"
#include "imaging/jpeg_encoder.h"
#include "support/run_process.h"
#include "support/temp_dir.h"
#include "support/varied_pictures.h"

namespace zumbrela {
namespace {

std::vector<std::uint8_t> Convert(const test::TempDir& dir, const std::string& type,
                                  const std::string& source, const std::string& quality,
                                  const std::vector<std::string>& environment) {
    static int run = 0;
    const std::string output = dir.file("out" + std::to_string(run++));
    std::filesystem::create_directory(output);
    std::vector<std::string> args = environment;
    for (const std::string& a :
         {std::string(ZUMBRELA_BATCH_PATH), std::string("--type"), type, std::string("--quality"),
          quality, std::string("--output"), output, source})
        args.push_back(a);
    const auto result = test::RunProcess("/usr/bin/env", args);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // The output keeps the source's name.
    return test::ReadBytes(
        (std::filesystem::path(output) / std::filesystem::path(source).filename()).string());
}

// Fine detail at a high quality: libjpeg's C float IDCT rounds some of its samples otherwise
// than its SIMD one, which a JPG source's pixels then show.
std::vector<std::uint8_t> DetailedJpeg() {
    constexpr int kWidth = 320, kHeight = 240;
    std::vector<std::uint8_t> pixels(3 * kWidth * kHeight);
    std::uint32_t v = 88172645u;
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        v ^= v << 13;
        v ^= v >> 7;
        v ^= v << 17;
        pixels[i] = static_cast<std::uint8_t>((i / 3 % kWidth) + (v & 0x3F));
    }
    LargeBytes stream;
    EncodeJpeg(PixelRows{pixels.data(), 3 * kWidth, kWidth, kHeight, PixelRows::Order::kRgb}, {95},
               stream);
    return {stream.begin(), stream.end()};
}

TEST(SimdEnvironment, DoesNotChangeTheBaselineOutputOfAnyType) {
    const struct {
        PictureType type;
        const char* name;
    } kTypes[] = {{ptBMP, "bmp"}, {ptPNG, "png"}, {ptGIF, "gif"}, {ptJPG, "jpg"}};
    test::TempDir dir;
    int compared = 0;
    for (const auto& kind : kTypes) {
        int index = 0;
        std::vector<std::vector<std::uint8_t>> pictures = test::VariedPictures(kind.type, 4);
        if (kind.type == ptJPG) pictures.push_back(DetailedJpeg());
        for (const std::vector<std::uint8_t>& picture : pictures) {
            const std::string name = std::string(kind.name) + std::to_string(index++);
            if (kind.type == ptJPG && ReadJpegHeader(picture).progressive) continue;
            const std::string source = dir.file(name + test::ExtensionOf(kind.type));
            test::WriteBytes(source, picture);
            for (const char* quality : {"35", "90", "100"}) {
                SCOPED_TRACE(name + " at quality " + quality);
                const auto plain = Convert(dir, kind.name, source, quality, {});
                const auto forced = Convert(dir, kind.name, source, quality, {"JSIMD_FORCENONE=1"});
                ASSERT_FALSE(plain.empty());
                EXPECT_TRUE(plain == forced) << "the streams differ";
                ++compared;
            }
        }
    }
    // Every type had a source to compare (VariedPictures makes baseline JPEGs too).
    EXPECT_GE(compared, 4 * 3);
}

}  // namespace
}  // namespace zumbrela
