// Peak memory of one re-encoding above the process's baseline, for a W x H picture of a type,
// compared with 2 x W x H x 3 bytes. Runs in a fresh process so that the peak is this picture's.
//   zumbrela-memory-probe png|jpg|gif|bmp WIDTH HEIGHT
// The same for the floor (a plain loop of library calls) instead of the re-encoder:
//   zumbrela-memory-probe png|jpg|gif|bmp WIDTH HEIGHT floor
// Or for a pass of PICTURES such pictures through the pass engine with WORKERS workers:
//   zumbrela-memory-probe png|jpg|gif|bmp WIDTH HEIGHT pass WORKERS PICTURES

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "bench_pictures.h"
#include "floor.h"
#include "imaging/pass_engine.h"
#include "imaging/picture_reencoder.h"
#include "platform/file_io.h"

namespace {

long PeakKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 4 ? argv[4] : "";
    if (!(argc == 4 || (argc == 5 && mode == "floor") || (argc == 7 && mode == "pass"))) {
        std::fprintf(stderr,
                     "usage: %s png|jpg|gif|bmp WIDTH HEIGHT [floor | pass WORKERS PICTURES]\n",
                     argv[0]);
        return 2;
    }
    const std::string name = argv[1];
    zumbrela::PictureType type = zumbrela::ptPNG;
    if (name == "jpg")
        type = zumbrela::ptJPG;
    else if (name == "gif")
        type = zumbrela::ptGIF;
    else if (name == "bmp")
        type = zumbrela::ptBMP;
    const int width = std::atoi(argv[2]);
    const int height = std::atoi(argv[3]);

    const auto folder =
        std::filesystem::temp_directory_path() / ("zumbrela-probe-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string source = (folder / ("in." + name)).string();
    const std::string target = (folder / "out.jpg").string();

    // The picture is written by a child, so that making it does not raise this process's peak.
    if (const pid_t child = fork(); child == 0) {
        zumbrela::bench::WritePicture(type, width, height, source);
        _exit(0);
    } else {
        int status = 0;
        waitpid(child, &status, 0);
    }

    long baseline = 0;
    std::string what = "re-encoder";
    if (mode == "floor") {
        what = "floor";
        zumbrela::bench::Floor floor(60);
        baseline = PeakKilobytes();
        floor.Run(type, source, target);
    } else if (mode == "pass") {
        const unsigned workers = static_cast<unsigned>(std::atoi(argv[5]));
        const std::size_t pictures = static_cast<std::size_t>(std::atoi(argv[6]));
        what = "pass of " + std::to_string(pictures) + " with " + std::to_string(workers) +
               " worker(s)";
        baseline = PeakKilobytes();
        // Published in order on this thread, as zumbrela-batch does.
        zumbrela::PassEngine engine(zumbrela::PassEngine::Settings(type, 60).Workers(workers));
        zumbrela::PassSteps steps;
        steps.turn = steps.peek = [&](std::size_t) -> std::optional<zumbrela::PassRow> {
            return zumbrela::PassRow{source, target};
        };
        steps.skip = [](std::size_t, const zumbrela::PassRow&) { return false; };
        steps.publish = [](std::size_t, const zumbrela::PassRow& row,
                           std::span<const std::uint8_t> stream) {
            zumbrela::WriteNewFile(row.target, stream);
            std::filesystem::remove(row.target);
        };
        zumbrela::RunPass(engine, pictures, steps);
    } else {
        zumbrela::PictureReencoder reencoder(type);
        baseline = PeakKilobytes();
        reencoder.Reencode(source, target, 60);
    }
    const long peak = PeakKilobytes();
    const double above = static_cast<double>(peak - baseline) * 1024.0;
    const double allowance = 2.0 * width * height * 3;
    std::printf(
        "%s %dx%d, %s: source %.1f MB, peak above baseline %.1f MB, 2xWxHx3 = %.1f MB (%.2f of "
        "it)\n",
        name.c_str(), width, height, what.c_str(), std::filesystem::file_size(source) / 1e6,
        above / 1e6, allowance / 1e6, above / allowance);
    std::filesystem::remove_all(folder);
    return 0;
}
