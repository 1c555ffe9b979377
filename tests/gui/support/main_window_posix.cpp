/*
 * Writes config.ini byte for byte as given, replacing an earlier one, and throws if the stream has
 * failed.
 */
#include <fstream>
#include <stdexcept>

#include "gui/support/main_window.h"

namespace zumbrela::test {

void WriteConfig(const std::filesystem::path& folder, const std::string& text) {
    std::ofstream out(folder / "config.ini", std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write config.ini");
}

}  // namespace zumbrela::test
