#include "gui/support/main_window.h"

#include <QTest>
#include <fstream>
#include <stdexcept>

#include "common/DMUnit.h"

namespace zumbrela::test {

void StartIn(const std::filesystem::path& folder) {
    LoadSharedSettings(QString::fromStdString(folder.string()));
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
    out << text;
    if (!out) throw std::runtime_error("cannot write config.ini in " + folder.string());
}

}  // namespace zumbrela::test
