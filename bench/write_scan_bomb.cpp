// Writes a progressive greyscale JPEG that costs a decoder far more than its size says: one DC
// scan, then SCANS - 1 scans of the same empty AC band, none of them carrying a byte of data,
// over a WIDTH x HEIGHT picture (20000 20000 1000: 10 KB). Every scan makes a decoder walk all
// the picture's blocks again, so one that takes such a stream as it comes spends minutes on it;
// the time a build spends refusing it is measured from outside:
//   zumbrela-write-scan-bomb 20000 20000 1000 bomb.jpg
//   /usr/bin/time -v zumbrela-batch --type jpg --quality 80 --output OUT bomb.jpg
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <vector>

namespace {

void Segment(std::vector<std::uint8_t>& out, std::uint8_t marker,
             std::initializer_list<std::uint8_t> body) {
    const std::size_t length = body.size() + 2;
    out.insert(out.end(), {0xFF, marker, static_cast<std::uint8_t>(length >> 8),
                           static_cast<std::uint8_t>(length)});
    out.insert(out.end(), body);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s WIDTH HEIGHT SCANS FILE\n", argv[0]);
        return 2;
    }
    const int width = std::atoi(argv[1]);
    const int height = std::atoi(argv[2]);
    const int scans = std::atoi(argv[3]);
    if (width < 1 || width > 65500 || height < 1 || height > 65500 || scans < 1) {
        std::fprintf(stderr, "sizes from 1 to 65500, at least one scan\n");
        return 2;
    }
    const auto w = static_cast<std::uint16_t>(width);
    const auto h = static_cast<std::uint16_t>(height);
    std::vector<std::uint8_t> out = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 67, 0x00};
    out.resize(out.size() + 64, 1);  // one quantisation table, every step 1
    // SOF2: 8 bits, the size, one component (id 1, 1x1 sampling, table 0).
    Segment(out, 0xC2,
            {8, static_cast<std::uint8_t>(h >> 8), static_cast<std::uint8_t>(h),
             static_cast<std::uint8_t>(w >> 8), static_cast<std::uint8_t>(w), 1, 1, 0x11, 0});
    // A one-bit code in each Huffman table: the DC difference 0, the AC end of block.
    Segment(out, 0xC4, {0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00});
    Segment(out, 0xC4, {0x10, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00});
    Segment(out, 0xDA, {1, 1, 0x00, 0, 0, 0x00});
    for (int i = 1; i < scans; ++i) Segment(out, 0xDA, {1, 1, 0x00, 1, 63, 0x00});
    out.insert(out.end(), {0xFF, 0xD9});
    std::ofstream file(argv[4], std::ios::binary);
    file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    return file ? 0 : 1;
}
