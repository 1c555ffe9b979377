// Writes a set of pictures for whole-process timing (zumbrela-batch against the floor program):
//   zumbrela-write-pictures png|jpg|gif|bmp|screen WIDTH HEIGHT COUNT FOLDER
// "screen" writes PNGs of a document window's screenshot, which compress some seventy times
// (the others, gradients with a little noise, about twice).
// Picture i is smaller than the one before by about 0.4% of each side (4000 x 3000: 16 x 12),
// so a set's pictures differ in size and content as real batches do.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_pictures.h"

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s png|jpg|gif|bmp|screen WIDTH HEIGHT COUNT FOLDER\n",
                     argv[0]);
        return 2;
    }
    const std::string name = argv[1];
    const bool screen = name == "screen";
    zumbrela::PictureType type = zumbrela::ptPNG;
    if (name == "jpg")
        type = zumbrela::ptJPG;
    else if (name == "gif")
        type = zumbrela::ptGIF;
    else if (name == "bmp")
        type = zumbrela::ptBMP;
    else if (name != "png" && !screen) {
        std::fprintf(stderr, "unknown type %s\n", argv[1]);
        return 2;
    }
    const int width = std::atoi(argv[2]);
    const int height = std::atoi(argv[3]);
    const int count = std::atoi(argv[4]);
    const std::filesystem::path folder = argv[5];
    std::filesystem::create_directories(folder);
    for (int i = 0; i < count; ++i) {
        char file[64];
        std::snprintf(file, sizeof file, "p%02d.%s", i, screen ? "png" : name.c_str());
        // Each a little smaller than the one before, so no two take the same time; the sizes come
        // round again every 250 pictures, where they would otherwise reach nothing.
        const int step = i % 250;
        const int w = std::max(1, width - std::max(1, width / 250) * step);
        const int h = std::max(1, height - std::max(1, height / 250) * step);
        if (screen)
            zumbrela::bench::WriteScreenshotPng(w, h, (folder / file).string());
        else
            zumbrela::bench::WritePicture(type, w, h, (folder / file).string());
    }
    return 0;
}
