/*
 * Copies the bytes of argv as they stand, minus argv[0].
 */
#include "arguments.h"

namespace zumbrela::cli {

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    return {argv + 1, argv + argc};
}

}  // namespace zumbrela::cli
