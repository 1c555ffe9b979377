#pragma once

#include <string>
#include <vector>

namespace zumbrela::cli {

// The command line after the program's name, as UTF-8. Windows: read in UTF-16 from the
// system, since argv carries the ANSI code page, which loses names in other scripts.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

}  // namespace zumbrela::cli
