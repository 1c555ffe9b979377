/*
 * Parses the command line, then prints the help or the version, reports bad arguments with status
 * 2, or hands over to RunBatch, whose result becomes the exit status.
 */
#include <iostream>
#include <string>
#include <vector>

#include "arguments.h"
#include "batch.h"
#include "version_config.h"
#include "options.h"

int main(int argc, char** argv) {
    namespace cli = zumbrela::cli;
    const std::vector<std::string> args = cli::CommandLineArguments(argc, argv);
    std::string error;
    cli::Request request = cli::Request::kRun;
    const auto options = cli::ParseArguments(args, error, request);
    // Help and version come back with no options too, so they are told apart from an error first.
    if (request == cli::Request::kHelp) {
        std::cout << cli::Usage();
        return 0;
    }
    if (request == cli::Request::kVersion) {
        std::cout << "zumbrela-batch " << zumbrela::build::kVersion << "\n";
        return 0;
    }
    if (!options) {
        std::cerr << "zumbrela-batch: " << error << "\n\n" << cli::Usage();
        return 2;
    }
    return cli::RunBatch(*options, std::cout, std::cerr);
}
