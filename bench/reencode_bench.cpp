// Re-encoding speed per picture type, side by side with a floor: a plain loop of library calls
// (libpng, libjpeg, giflib, a BMP row copy) that decodes the same file and encodes the same
// JPEG with the same settings, with every buffer made once and reused. The closing table gives
// megapixels per second for both and the ratio of times.

#include <benchmark/benchmark.h>
#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_pictures.h"
#include "imaging/picture_reencoder.h"

namespace zb = zumbrela::bench;
using zumbrela::PictureType;

namespace {

constexpr int kQuality = 60;

struct Size {
    const char* name;
    int width;
    int height;
};
constexpr Size kSizes[] = {{"0.3MP", 640, 480}, {"12MP", 4000, 3000}};
constexpr PictureType kTypes[] = {zumbrela::ptPNG, zumbrela::ptJPG, zumbrela::ptGIF,
                                  zumbrela::ptBMP};

std::filesystem::path g_folder;

std::string InputPath(PictureType type, const Size& size) {
    return (g_folder / (std::string(size.name) + "." + zb::TypeName(type))).string();
}

// Reads a whole file into `bytes`, reusing its capacity as the re-encoder does.
void ReadFile(const std::string& path, std::vector<std::uint8_t>& bytes) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) throw std::runtime_error("cannot read " + path);
    std::fseek(file, 0, SEEK_END);
    bytes.resize(static_cast<std::size_t>(std::ftell(file)));
    std::fseek(file, 0, SEEK_SET);
    const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    if (got != bytes.size()) throw std::runtime_error("short read of " + path);
}

// --- the floor: decoders into one reused RGB buffer, one reused JPEG encoder setting.
struct Floor {
    std::vector<std::uint8_t> file;
    std::vector<std::uint8_t> rgb;
    unsigned char* jpeg = nullptr;
    unsigned long jpeg_size = 0;
    int width = 0, height = 0;

    ~Floor() { std::free(jpeg); }

    void Encode() {
        jpeg_compress_struct cinfo{};
        jpeg_error_mgr jerr{};
        cinfo.err = jpeg_std_error(&jerr);
        jpeg_create_compress(&cinfo);
        jpeg_mem_dest(&cinfo, &jpeg, &jpeg_size);
        cinfo.image_width = static_cast<JDIMENSION>(width);
        cinfo.image_height = static_cast<JDIMENSION>(height);
        cinfo.input_components = 3;
        cinfo.in_color_space = JCS_RGB;
        jpeg_set_defaults(&cinfo);
        jpeg_set_quality(&cinfo, kQuality, TRUE);
        cinfo.dct_method = JDCT_FLOAT;
        jpeg_start_compress(&cinfo, TRUE);
        while (cinfo.next_scanline < cinfo.image_height) {
            JSAMPROW row = rgb.data() + static_cast<std::size_t>(cinfo.next_scanline) * width * 3;
            jpeg_write_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_compress(&cinfo);
        jpeg_destroy_compress(&cinfo);
    }

    void Save(const std::string& target) {
        FILE* out = std::fopen(target.c_str(), "wb");
        std::fwrite(jpeg, 1, jpeg_size, out);
        std::fclose(out);
        ::unlink(target.c_str());
    }

    void Size(int w, int h) {
        width = w;
        height = h;
        rgb.resize(static_cast<std::size_t>(w) * h * 3);
    }

    void DecodePng() {
        struct Reader {
            const std::uint8_t* p;
            std::size_t left;
        } reader{file.data(), file.size()};
        png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        png_set_read_fn(png, &reader, [](png_structp p, png_bytep out, png_size_t n) {
            auto* r = static_cast<Reader*>(png_get_io_ptr(p));
            std::memcpy(out, r->p, n);
            r->p += n;
            r->left -= n;
        });
        png_read_info(png, info);
        Size(static_cast<int>(png_get_image_width(png, info)),
             static_cast<int>(png_get_image_height(png, info)));
        for (int y = 0; y < height; ++y)
            png_read_row(png, rgb.data() + static_cast<std::size_t>(y) * width * 3, nullptr);
        png_read_end(png, nullptr);
        png_destroy_read_struct(&png, &info, nullptr);
    }

    void DecodeJpeg() {
        jpeg_decompress_struct cinfo{};
        jpeg_error_mgr jerr{};
        cinfo.err = jpeg_std_error(&jerr);
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
        jpeg_read_header(&cinfo, TRUE);
        cinfo.dct_method = JDCT_FLOAT;
        cinfo.do_fancy_upsampling = TRUE;
        cinfo.do_block_smoothing = TRUE;
        cinfo.out_color_space = JCS_RGB;
        jpeg_start_decompress(&cinfo);
        Size(static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height));
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW row = rgb.data() + static_cast<std::size_t>(cinfo.output_scanline) * width * 3;
            jpeg_read_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
    }

    void DecodeGif(const std::string& path) {
        int error = 0;
        GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
        DGifSlurp(gif);
        Size(gif->SWidth, gif->SHeight);
        const SavedImage& image = gif->SavedImages[0];
        const ColorMapObject* map =
            image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
        const std::size_t pixels = static_cast<std::size_t>(width) * height;
        for (std::size_t i = 0; i < pixels; ++i) {
            const GifColorType& c = map->Colors[image.RasterBits[i]];
            rgb[3 * i] = c.Red;
            rgb[3 * i + 1] = c.Green;
            rgb[3 * i + 2] = c.Blue;
        }
        DGifCloseFile(gif, &error);
    }

    void DecodeBmp() {
        std::int32_t w, h;
        std::uint32_t offset;
        std::memcpy(&offset, file.data() + 10, 4);
        std::memcpy(&w, file.data() + 18, 4);
        std::memcpy(&h, file.data() + 22, 4);
        Size(w, h);
        const std::size_t row_bytes = (static_cast<std::size_t>(w) * 3 + 3) & ~std::size_t{3};
        for (int y = 0; y < h; ++y) {
            const std::uint8_t* in =
                file.data() + offset + row_bytes * static_cast<std::size_t>(h - 1 - y);
            std::uint8_t* out = rgb.data() + static_cast<std::size_t>(y) * w * 3;
            for (int x = 0; x < w; ++x) {
                out[3 * x] = in[3 * x + 2];
                out[3 * x + 1] = in[3 * x + 1];
                out[3 * x + 2] = in[3 * x];
            }
        }
    }
};

void SetRate(benchmark::State& state, const Size& size) {
    state.counters["MP/s"] = benchmark::Counter(static_cast<double>(size.width) * size.height / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Reencode(benchmark::State& state, PictureType type, Size size) {
    const std::string source = InputPath(type, size);
    const std::string target = (g_folder / "out" / "ours.jpg").string();
    zumbrela::PictureReencoder reencoder(type);
    for (auto _ : state) {
        reencoder.Reencode(source, target, kQuality);
        ::unlink(target.c_str());
    }
    SetRate(state, size);
}

void BM_Floor(benchmark::State& state, PictureType type, Size size) {
    const std::string source = InputPath(type, size);
    const std::string target = (g_folder / "out" / "floor.jpg").string();
    Floor floor;
    for (auto _ : state) {
        if (type != zumbrela::ptGIF) ReadFile(source, floor.file);
        switch (type) {
            case zumbrela::ptPNG: floor.DecodePng(); break;
            case zumbrela::ptJPG: floor.DecodeJpeg(); break;
            case zumbrela::ptGIF: floor.DecodeGif(source); break;
            case zumbrela::ptBMP: floor.DecodeBmp(); break;
        }
        floor.Encode();
        floor.Save(target);
    }
    SetRate(state, size);
}

// Collects the runs so that the closing table can put each type's two figures side by side.
class SideBySide : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration) continue;
            std::string name = run.benchmark_name();
            // "reencode/png/12MP/min_time:2.000/real_time" -> "reencode/png/12MP"
            std::size_t cut = 0;
            for (int part = 0; part < 3 && cut != std::string::npos; ++part)
                cut = name.find('/', cut + (part > 0));
            if (cut != std::string::npos) name.erase(cut);
            const auto rate = run.counters.find("MP/s");
            if (rate != run.counters.end()) rates_[name] = rate->second.value;
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-6s %-6s %12s %12s %10s\n", "type", "size", "ours MP/s", "floor MP/s",
                    "time ratio");
        for (const Size& size : kSizes)
            for (PictureType type : kTypes) {
                const std::string key = std::string(zb::TypeName(type)) + "/" + size.name;
                const auto ours = rates_.find("reencode/" + key);
                const auto floor = rates_.find("floor/" + key);
                if (ours == rates_.end() || floor == rates_.end()) continue;
                std::printf("%-6s %-6s %12.1f %12.1f %9.3fx\n", zb::TypeName(type), size.name,
                            ours->second, floor->second, floor->second / ours->second);
            }
    }

private:
    std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
    g_folder =
        std::filesystem::temp_directory_path() / ("zumbrela-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(g_folder / "out");
    for (const Size& size : kSizes)
        for (PictureType type : kTypes) {
            zb::WritePicture(type, size.width, size.height, InputPath(type, size));
            std::vector<std::uint8_t> warm;
            ReadFile(InputPath(type, size), warm);  // in the page cache before anything is timed
            const std::string key = std::string(zb::TypeName(type)) + "/" + size.name;
            benchmark::RegisterBenchmark(("reencode/" + key).c_str(), BM_Reencode, type, size)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->MinTime(2.0);
            benchmark::RegisterBenchmark(("floor/" + key).c_str(), BM_Floor, type, size)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->MinTime(2.0);
        }
    benchmark::Initialize(&argc, argv);
    SideBySide reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::filesystem::remove_all(g_folder);
    return 0;
}
