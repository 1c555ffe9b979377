#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/picture_types.h"

namespace zumbrela::bench {

// Reads a whole file into `bytes`, reusing its capacity as the re-encoder does.
void ReadFile(const std::string& path, std::vector<std::uint8_t>& bytes);

// The floor: a plain loop of library calls (libpng, libjpeg, giflib, a BMP row copy) that
// decodes into one reused RGB buffer and encodes the same JPEG with the same settings.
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

    int quality_;
    std::vector<std::uint8_t> file;
    std::vector<std::uint8_t> rgb;
    unsigned char* jpeg = nullptr;
    unsigned long jpeg_size = 0;
    int width = 0, height = 0;
};

}  // namespace zumbrela::bench
