// Writes pictures of every type into a folder, for the runs that split one list over many
// machines (scripts/test-many-machines.sh): varied sizes and content, extensions in any case,
// subfolders, and in each type a second source of one output name in a later folder.
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"
#include "support/varied_pictures.h"

int main(int argc, char** argv) {
    namespace test = zumbrela::test;
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FOLDER COUNT\n", argv[0]);
        return 2;
    }
    const std::string root = argv[1];
    const int count = std::stoi(argv[2]);
    for (const zumbrela::PictureFormat& format : zumbrela::PictureFormats()) {
        std::string extension = test::ExtensionOf(format.type);
        int n = 0;
        for (const auto& bytes : test::VariedPictures(format.type, count + 1)) {
            // Every third name in capitals; every fourth picture one folder down.
            std::string name = "pic" + std::to_string(n) + extension;
            if (n % 3 == 2)
                for (char& c : name) c = static_cast<char>(std::toupper(c));
            std::string folder = root + (n % 4 == 3 ? "/deeper/" : "/");
            // The last one takes the first one's name, in a folder walked after it.
            if (n == count) {
                name = "pic0" + extension;
                folder = root + "/zz-later/";
            }
            std::filesystem::create_directories(test::PathOf(folder));
            test::WriteBytes(folder + name, bytes);
            ++n;
        }
    }
    return 0;
}
