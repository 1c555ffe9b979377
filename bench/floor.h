#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/picture_types.h"
#include "platform/large_memory.h"

namespace zumbrela::bench {

// Reads a whole file into `bytes`, reusing its capacity as the re-encoder does.
void ReadFile(const std::string& path, std::vector<std::uint8_t>& bytes);
void ReadFile(const std::string& path, LargeBytes& bytes);

// The floor: a plain loop of library calls (libpng, libjpeg, giflib) that decodes into one
// reused RGB buffer, or for a BMP encodes the file's own rows, and encodes the same JPEG with
// the same settings. As lean as a plain C program over these libraries: its buffers are kept
// from file to file in huge pages and the heap is kept for libjpeg's arrays, as ours are.
class Floor {
public:
    explicit Floor(int quality) : quality_(quality) {}
    ~Floor();
    Floor(const Floor&) = delete;
    Floor& operator=(const Floor&) = delete;

    // Decodes `source`, encodes it and writes the stream to `target`, which is then removed.
    void Run(PictureType type, const std::string& source, const std::string& target);

private:
    void Encode();
    void Save(const std::string& target);
    void Size(int w, int h);
    void DecodePng();
    void DecodeJpeg();
    void DecodeGif(const std::string& path);
    void DecodeBmp();

    KeepFreedMemory keep_freed_memory_;
    int quality_;
    LargeBytes file;
    LargeBytes rgb;
    // The rows the encoder reads: the RGB buffer's, or a BMP file's own, bottom-up and BGR.
    const std::uint8_t* top = nullptr;
    std::ptrdiff_t step = 0;
    bool bgr = false;
    unsigned char* jpeg = nullptr;
    unsigned long jpeg_size = 0;
    int width = 0, height = 0;
};

}  // namespace zumbrela::bench
