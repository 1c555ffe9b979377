// The whole Reencode of one picture, for every type: first byte the type, second the quality,
// the rest the source file. A failed Reencode must leave no target file behind.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "fuzz_common.h"
#include "imaging/picture_reencoder.h"
#include "platform/error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const zumbrela::ReadLimits limits = zumbrela::fuzz::FuzzLimits();
    if (size < 2) return -1;
    static constexpr zumbrela::PictureType kTypes[] = {zumbrela::ptPNG, zumbrela::ptJPG,
                                                       zumbrela::ptGIF, zumbrela::ptBMP};
    const auto type = kTypes[data[0] % 4];
    const int quality = 1 + data[1] % 100;
    const std::string source = zumbrela::fuzz::WriteScratchFile("source", data + 2, size - 2);
    const std::filesystem::path target = zumbrela::fuzz::ScratchFolder() / "target.jpg";

    zumbrela::PictureReencoder reencoder(type, limits);
    bool failed = false;
    try {
        reencoder.Reencode(source, target.string(), quality);
    } catch (const zumbrela::Error&) {
        failed = true;
    }
    // Nothing else may be left in the folder: no partial file under any name.
    for (const auto& entry : std::filesystem::directory_iterator(zumbrela::fuzz::ScratchFolder())) {
        const auto name = entry.path().filename();
        if (name == "source") continue;
        if (name != "target.jpg" || failed) {
            std::fprintf(stderr, "left behind after %s: %s\n", failed ? "a failure" : "success",
                         name.c_str());
            std::abort();
        }
    }
    std::filesystem::remove(target);
    return 0;
}
