#include <iostream>
#include <string>
#include <vector>

#include "batch.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string error;
    bool help = false;
    const auto options = zumbrela::cli::ParseArguments(args, error, help);
    if (help) {
        std::cout << zumbrela::cli::kUsage;
        return 0;
    }
    if (!options) {
        std::cerr << "zumbrela-batch: " << error << "\n\n" << zumbrela::cli::kUsage;
        return 2;
    }
    return zumbrela::cli::RunBatch(*options, std::cout, std::cerr);
}
