#include "gui/support/main_window.h"

#include <QTest>
#include <fstream>
#include <stdexcept>

#include "common/DMUnit.h"

namespace zumbrela::test {

void StartIn(const std::filesystem::path& folder) {
    LoadSharedSettings(QString::fromStdU16String(folder.u16string()));
}

std::unique_ptr<TfrmMain> ShowMainWindow(const std::filesystem::path& folder) {
    StartIn(folder);
    auto window = std::make_unique<TfrmMain>();
    window->show();
    window->activateWindow();
    if (!QTest::qWaitForWindowActive(window.get()))
        throw std::runtime_error("the main window never became active");
    return window;
}

void WriteConfig(const std::filesystem::path& folder, const std::string& text) {
    std::ofstream out(folder / "config.ini", std::ios::binary | std::ios::trunc);
#ifdef _WIN32
    // As the program writes it there: UTF-16LE with its mark, which the system's functions read
    // in any script (a file without the mark they read in the ANSI code page).
    QString lines = QString::fromStdString(text);
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    lines.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    out << "\xFF\xFE";
    out.write(reinterpret_cast<const char*>(lines.utf16()), lines.size() * 2);
#else
    out << text;
#endif
    if (!out) throw std::runtime_error("cannot write config.ini");
}

}  // namespace zumbrela::test
