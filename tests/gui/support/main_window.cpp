/*
 * Brings up the main window for a widget test and reads its picture list through the item model.
 * Settings are loaded before the window is constructed, and after a pick WaitForWholeList has to
 * come before any read of the rows.
 */
#include "gui/support/main_window.h"

#include <QRadioButton>
#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QTest>
#include <stdexcept>

#include "common/DMUnit.h"
#include "main/PictureAdd.h"
#include "gui/support/qt_path.h"

namespace zumbrela::test {

void StartIn(const std::filesystem::path& folder) { LoadSharedSettings(Q(folder)); }

std::unique_ptr<TfrmMain> ShowMainWindow(const std::filesystem::path& folder) {
    StartIn(folder);
    auto window = std::make_unique<TfrmMain>();
    window->show();
    window->activateWindow();
    // Runs the event loop while waiting, so the pending show and activation events are handled
    // before the caller gets the window.
    if (!QTest::qWaitForWindowActive(window.get()))
        throw std::runtime_error("the main window never became active");
    return window;
}

QStringList ColumnTexts(const QAbstractItemView& list, int column) {
    QStringList cells;
    for (int row = 0; row < RowCount(list); ++row) {
        const QVariant text = list.model()->index(row, column).data();
        // An invalid variant would also convert to an empty string; the marker keeps a missing
        // cell distinct from an empty one.
        cells << (text.isValid() ? text.toString() : QStringLiteral("<no cell>"));
    }
    return cells;
}

QString CellText(const QAbstractItemView& list, int row, int column) {
    return list.model()->index(row, column).data().toString();
}

int RowCount(const QAbstractItemView& list) { return list.model()->rowCount(); }

void WaitForWholeList(const TfrmMain& window) {
    const auto* adding = window.findChild<PictureAdd*>();
    // A failed ASSERT returns from this function only; the calling test runs on.
    ASSERT_NE(adding, nullptr);
    // Events are processed between checks, for up to 30 seconds.
    EXPECT_TRUE(QTest::qWaitFor([adding] { return !adding->Running(); }, 30000))
        << "the pick never came in whole";
}

QRadioButton* TypeButton(const TfrmMain& window, PictureType type) {
    switch (type) {
        case ptPNG: return Child<QRadioButton>(window, "rbPNG");
        case ptJPG: return Child<QRadioButton>(window, "rbJPG");
        case ptGIF: return Child<QRadioButton>(window, "rbGIF");
        case ptBMP: return Child<QRadioButton>(window, "rbBMP");
    }
    return nullptr;
}

}  // namespace zumbrela::test
