// Re-encoding speed per picture type, side by side with a floor: a plain loop of library calls
// (libpng, libjpeg, giflib, a BMP row copy) that decodes the same file and encodes the same
// JPEG with the same settings, with every buffer made once and reused. The first closing table
// gives megapixels per second for both and the ratio of times. The second gives batches
// through the pass engine with one and two workers beside the floor on one and two threads,
// measured in the same run, since the cores a shared machine gives vary from run to run.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_pictures.h"
#include "floor.h"
#include "imaging/pass_engine.h"
#include "imaging/picture_reencoder.h"
#include "platform/file_io.h"

namespace zb = zumbrela::bench;
using zumbrela::PictureType;

namespace {

constexpr int kQuality = 60;
// Pictures per batch: enough to keep two workers busy past the start and the end of a pass.
constexpr std::size_t kBatch = 8;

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

void SetRate(benchmark::State& state, const Size& size, std::size_t pictures = 1) {
    state.counters["MP/s"] = benchmark::Counter(
        static_cast<double>(size.width) * size.height * static_cast<double>(pictures) / 1e6,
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
    zb::Floor floor(kQuality);
    for (auto _ : state) floor.Run(type, source, target);
    SetRate(state, size);
}

// A batch of kBatch pictures through the pass engine with `workers` workers, published in
// order on this thread as zumbrela-batch does: the engine made for each batch, as a pass makes
// it, the stream written as a new file and removed.
void BM_Pass(benchmark::State& state, PictureType type, Size size, unsigned workers) {
    const std::string source = InputPath(type, size);
    const std::string folder = (g_folder / "out").string();
    for (auto _ : state) {
        zumbrela::PassEngine engine(
            zumbrela::PassEngine::Settings(type, kQuality).Workers(workers));
        zumbrela::PassSteps steps;
        steps.turn = steps.peek = [&](std::size_t i) -> std::optional<zumbrela::PassRow> {
            return zumbrela::PassRow{source, folder + "/pass" + std::to_string(i) + ".jpg"};
        };
        steps.skip = [](std::size_t, const zumbrela::PassRow&) { return false; };
        steps.publish = [](std::size_t, const zumbrela::PassRow& row,
                           std::span<const std::uint8_t> stream) {
            zumbrela::WriteNewFile(row.target, stream);
            ::unlink(row.target.c_str());
        };
        zumbrela::RunPass(engine, kBatch, steps);
    }
    SetRate(state, size, kBatch);
}

// The same batch as a plain loop of library calls on `threads` threads, each with its own
// buffers: what the machine gives two threads at best.
void BM_FloorThreads(benchmark::State& state, PictureType type, Size size, unsigned threads) {
    const std::string source = InputPath(type, size);
    std::vector<std::unique_ptr<zb::Floor>> floors;
    for (unsigned t = 0; t < threads; ++t) floors.push_back(std::make_unique<zb::Floor>(kQuality));
    for (auto _ : state) {
        std::vector<std::thread> pool;
        for (unsigned t = 0; t < threads; ++t)
            pool.emplace_back([&, t] {
                for (std::size_t i = t; i < kBatch; i += threads)
                    floors[t]->Run(
                        type, source,
                        (g_folder / "out" / ("floor" + std::to_string(i) + ".jpg")).string());
            });
        for (std::thread& thread : pool) thread.join();
    }
    SetRate(state, size, kBatch);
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
        std::printf(
            "\nBatches of %zu pictures: the pass engine with 1 and 2 workers beside the "
            "plain library loop on 1 and 2 threads (MP/s)\n",
            kBatch);
        std::printf("%-6s %-6s %9s %9s %7s %9s %9s %7s %12s\n", "type", "size", "ours 1w",
                    "ours 2w", "ratio", "floor 1t", "floor 2t", "ratio", "1w/floor time");
        for (const Size& size : kSizes)
            for (PictureType type : kTypes) {
                const std::string key = std::string(zb::TypeName(type)) + "/" + size.name;
                const auto one = rates_.find("pass1/" + key);
                const auto two = rates_.find("pass2/" + key);
                const auto floor_one = rates_.find("floor1t/" + key);
                const auto floor_two = rates_.find("floor2t/" + key);
                if (one == rates_.end() || two == rates_.end() || floor_one == rates_.end() ||
                    floor_two == rates_.end())
                    continue;
                std::printf("%-6s %-6s %9.1f %9.1f %6.2fx %9.1f %9.1f %6.2fx %11.3fx\n",
                            zb::TypeName(type), size.name, one->second, two->second,
                            two->second / one->second, floor_one->second, floor_two->second,
                            floor_two->second / floor_one->second, floor_one->second / one->second);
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
            zb::ReadFile(InputPath(type, size),
                         warm);  // in the page cache before anything is timed
            const std::string key = std::string(zb::TypeName(type)) + "/" + size.name;
            benchmark::RegisterBenchmark(("reencode/" + key).c_str(), BM_Reencode, type, size)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->MinTime(2.0);
            benchmark::RegisterBenchmark(("floor/" + key).c_str(), BM_Floor, type, size)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->MinTime(2.0);
            for (unsigned n : {1u, 2u}) {
                const std::string count = std::to_string(n);
                benchmark::RegisterBenchmark(("pass" + count + "/" + key).c_str(), BM_Pass, type,
                                             size, n)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime()
                    ->MinTime(2.0);
                benchmark::RegisterBenchmark(("floor" + count + "t/" + key).c_str(),
                                             BM_FloorThreads, type, size, n)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime()
                    ->MinTime(2.0);
            }
        }
    benchmark::Initialize(&argc, argv);
    SideBySide reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::filesystem::remove_all(g_folder);
    return 0;
}
