#include <QString>
#include <fstream>
#include <stdexcept>

#include "gui/support/main_window.h"

namespace zumbrela::test {

void WriteConfig(const std::filesystem::path& folder, const std::string& text) {
    std::ofstream out(folder / "config.ini", std::ios::binary | std::ios::trunc);
    // As the program writes it there: UTF-16LE with its mark, which the system's functions read
    // in any script (a file without the mark they read in the ANSI code page).
    QString lines = QString::fromStdString(text);
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    lines.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    out << "\xFF\xFE";
    out.write(reinterpret_cast<const char*>(lines.utf16()), lines.size() * 2);
    if (!out) throw std::runtime_error("cannot write config.ini");
}

}  // namespace zumbrela::test
