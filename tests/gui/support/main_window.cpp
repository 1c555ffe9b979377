/*
 * Brings up the real main window for a widget test and reads its state back. ShowMainWindow loads
 * the settings through StartIn before it constructs the window; the other functions look up cells
 * by position and radio buttons by object name.
 */
#include "gui/support/main_window.h"

#include <QRadioButton>
#include <QTableWidget>
#include <QTest>
#include <stdexcept>

#include "common/DMUnit.h"
#include "gui/support/qt_path.h"

namespace zumbrela::test {

void StartIn(const std::filesystem::path& folder) { LoadSharedSettings(Q(folder)); }

std::unique_ptr<TfrmMain> ShowMainWindow(const std::filesystem::path& folder) {
    StartIn(folder);
    auto window = std::make_unique<TfrmMain>();
    window->show();
    window->activateWindow();
    if (!QTest::qWaitForWindowActive(window.get()))
        throw std::runtime_error("the main window never became active");
    return window;
}

QStringList ColumnTexts(const QTableWidget& list, int column) {
    QStringList cells;
    for (int row = 0; row < list.rowCount(); ++row) {
        const QTableWidgetItem* item = list.item(row, column);
        cells << (item ? item->text() : QStringLiteral("<no cell>"));
    }
    return cells;
}

QRadioButton* TypeButton(const TfrmMain& window, PictureType type) {
    switch (type) {
        case ptPNG: return Child<QRadioButton>(window, "rbPNG");
        case ptJPG: return Child<QRadioButton>(window, "rbJPG");
        case ptGIF: return Child<QRadioButton>(window, "rbGIF");
        case ptBMP: return Child<QRadioButton>(window, "rbBMP");
    }
    // Reached only for a value other than the four above; the caller then gets null with no failed
    // expectation, unlike a missing child.
    return nullptr;
}

}  // namespace zumbrela::test
