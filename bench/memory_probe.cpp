// Peak memory of one re-encoding above the process's baseline, for a W x H picture of a type,
// compared with 2 x W x H x 3 bytes. Runs in a fresh process so that the peak is this picture's.
//   zumbrela-memory-probe png|jpg|gif|bmp WIDTH HEIGHT

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "bench_pictures.h"
#include "imaging/picture_reencoder.h"

namespace {

long PeakKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s png|jpg|gif|bmp WIDTH HEIGHT\n", argv[0]);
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

    zumbrela::PictureReencoder reencoder(type);
    const long baseline = PeakKilobytes();
    reencoder.Reencode(source, target, 60);
    const long peak = PeakKilobytes();
    const double above = static_cast<double>(peak - baseline) * 1024.0;
    const double allowance = 2.0 * width * height * 3;
    std::printf(
        "%s %dx%d: source %.1f MB, peak above baseline %.1f MB, 2xWxHx3 = %.1f MB (%.2f of it)\n",
        name.c_str(), width, height, std::filesystem::file_size(source) / 1e6, above / 1e6,
        allowance / 1e6, above / allowance);
    std::filesystem::remove_all(folder);
    return 0;
}
