// libjpeg-turbo reads JSIMD_FORCENONE (and its other JSIMD_* variables) from the environment
// and then runs other code than it would pick itself: its plain C float IDCT rounds some
// samples otherwise than its SIMD one, so a JPG source would decode to other pixels. The
// program takes those variables out of its environment before libjpeg's first call, so the
// environment must not change a byte of its output: every type of source, through the whole
// command line, with each variable set and without, on Linux and on Windows alike.
// (A progressive JPEG source is written by libjpeg's progressive encoder, which follows the
// variable; it is left out here.)

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "imaging/jpeg_decoder.h"
#include "imaging/jpeg_encoder.h"
#include "support/run_process.h"
#include "support/temp_dir.h"
#include "support/varied_pictures.h"

namespace zumbrela {
namespace {

// Sets a variable of this process's environment, which the programs it starts inherit, for
// as long as it lives.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        Set(value);
    }
    ~ScopedVariable() { Set(old_ ? old_->c_str() : nullptr); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    void Set(const char* value) {
#if defined(_WIN32)
        // An empty value removes it.
        _putenv_s(name_, value ? value : "");
#else
        if (value)
            setenv(name_, value, 1);
        else
            unsetenv(name_);
#endif
    }

    const char* name_;
    std::optional<std::string> old_;
};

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

// Converts every source in one run and gives back each output's bytes, in the sources' order.
std::vector<std::vector<std::uint8_t>> Convert(const test::TempDir& dir, const std::string& type,
                                               const std::vector<std::string>& sources,
                                               const std::string& quality) {
    static int run = 0;
    const std::string output = dir.file("out" + std::to_string(run++));
    std::filesystem::create_directory(test::PathOf(output));
    std::vector<std::string> args = {"--type", type, "--quality", quality, "--output", output};
    args.insert(args.end(), sources.begin(), sources.end());
    const auto result = test::RunProcess(ZUMBRELA_BATCH_PATH, args);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    std::vector<std::vector<std::uint8_t>> outputs;
    // Each output keeps its source's name.
    for (const std::string& source : sources)
        outputs.push_back(
            test::ReadBytes(test::Utf8Of(test::PathOf(output) / test::PathOf(source).filename())));
    return outputs;
}

TEST(SimdEnvironment, DoesNotChangeTheBaselineOutputOfAnyType) {
    const struct {
        PictureType type;
        const char* name;
    } kTypes[] = {{ptBMP, "bmp"}, {ptPNG, "png"}, {ptGIF, "gif"}, {ptJPG, "jpg"}};
    const char* const kVariables[] = {"JSIMD_FORCENONE", "JSIMD_FORCESSE2"};
    test::TempDir dir;
    int compared = 0;
    for (const auto& kind : kTypes) {
        int index = 0;
        std::vector<std::vector<std::uint8_t>> pictures = test::VariedPictures(kind.type, 4);
        if (kind.type == ptJPG) pictures.push_back(DetailedJpeg());
        std::vector<std::string> sources;
        for (const std::vector<std::uint8_t>& picture : pictures) {
            const std::string name = std::string(kind.name) + std::to_string(index++);
            if (kind.type == ptJPG && ReadJpegHeader(picture).progressive) continue;
            sources.push_back(dir.file(name + test::ExtensionOf(kind.type)));
            test::WriteBytes(sources.back(), picture);
        }
        for (const char* quality : {"35", "90", "100"}) {
            const auto plain = Convert(dir, kind.name, sources, quality);
            for (const char* variable : kVariables) {
                const ScopedVariable set(variable, "1");
                const auto forced = Convert(dir, kind.name, sources, quality);
                ASSERT_EQ(forced.size(), sources.size());
                for (std::size_t i = 0; i < sources.size(); ++i) {
                    SCOPED_TRACE(sources[i] + " at quality " + quality + " with " + variable);
                    ASSERT_FALSE(plain[i].empty());
                    EXPECT_TRUE(plain[i] == forced[i]) << "the streams differ";
                    ++compared;
                }
            }
        }
    }
    // Every type had a source to compare (VariedPictures makes baseline JPEGs too).
    EXPECT_GE(compared, 4 * 3 * 2);
}

}  // namespace
}  // namespace zumbrela
