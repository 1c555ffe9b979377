#pragma once

// Windows only: starting another program on its own, as the shell would.

#include <string>

namespace zumbrela {

// Starts the program at `path` (UTF-8) with no arguments and does not wait for it. The shell
// starts it, so a program whose manifest asks for elevation is elevated (after the system's
// consent prompt). Throws Error with the system's reason when it does not start, a refused
// elevation included.
enum class Elevation { kAsManifested, kAsAdministrator };
// kAsAdministrator asks for the system's consent prompt ("runas") whatever the manifest says.
void StartProgram(const std::string& path, Elevation elevation = Elevation::kAsManifested);

}  // namespace zumbrela
