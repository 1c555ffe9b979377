#include <iostream>
#include <string>
#include <vector>

#include "arguments.h"
#include "batch.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args = zumbrela::cli::CommandLineArguments(argc, argv);
    std::string error;
    bool help = false;
    const auto options = zumbrela::cli::ParseArguments(args, error, help);
    if (help) {
        std::cout << zumbrela::cli::Usage();
        return 0;
    }
    if (!options) {
        std::cerr << "zumbrela-batch: " << error << "\n\n" << zumbrela::cli::Usage();
        return 2;
    }
    return zumbrela::cli::RunBatch(*options, std::cout, std::cerr);
}
