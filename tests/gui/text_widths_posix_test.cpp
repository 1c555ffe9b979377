// No text of the fixed layout is cut off in any of the window's languages: every caption,
// button, column heading and status cell against its text's width in the font it is drawn in,
// at 96 dpi and at twice the size. Measured in the fonts the Debian package depends on.
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStyle>
#include <QAbstractItemModel>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/Language.h"
#include "gui/support/main_window.h"
#include "gui/support/qstring_print.h"
#include "gui/support/scripted_dialogs.h"
#include "support/bmp_fixtures.h"
#include "support/temp_dir.h"

namespace zumbrela::test {
namespace {

namespace fs = std::filesystem;

QString Q(const fs::path& path) { return QString::fromStdU16String(path.u16string()); }

// The scale this run was started at: twice the size when the run below asked for it.
double ExpectedScale() {
    return qEnvironmentVariableIsSet("QT_SCALE_FACTOR")
               ? qEnvironmentVariable("QT_SCALE_FACTOR").toDouble()
               : 1.0;
}

// A label sized to its text: all of the text inside it, and the label before `limit` (the
// next control on its line, or its panel's edge).
void ExpectLabelFits(const TfrmMain& window, const char* name, int limit) {
    SCOPED_TRACE(name);
    const QLabel* label = Child<QLabel>(window, name);
    ASSERT_NE(label, nullptr);
    EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width())
        << label->text().toStdString();
    EXPECT_LE(label->geometry().right() + 1, limit) << label->text().toStdString();
}

// A button of fixed size: at least as wide as its text, icon, indicator and margins ask.
void ExpectButtonFits(const TfrmMain& window, const char* name) {
    SCOPED_TRACE(name);
    const QAbstractButton* button = Child<QAbstractButton>(window, name);
    ASSERT_NE(button, nullptr);
    EXPECT_LE(button->sizeHint().width(), button->width()) << button->text().toStdString();
    EXPECT_LE(button->fontMetrics().horizontalAdvance(button->text()), button->width())
        << button->text().toStdString();
}

// A cell's text with the margins the item view draws around it.
int CellWidth(const QTableView& list, const QString& text) {
    const int margin = list.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &list) + 1;
    return list.fontMetrics().horizontalAdvance(text) + 2 * margin;
}

void ExpectWindowFits(const TfrmMain& window) {
    EXPECT_DOUBLE_EQ(window.devicePixelRatioF(), ExpectedScale());
    for (const char* name : {"btnAdd", "btnBatch", "rbPNG", "rbJPG", "rbGIF", "rbBMP"})
        ExpectButtonFits(window, name);

    const QWidget* panel1 = Child<QWidget>(window, "Panel1");
    const QWidget* panel4 = Child<QWidget>(window, "Panel4");
    const QWidget* label7 = Child<QWidget>(window, "Label7");
    const QWidget* update = Child<QWidget>(window, "pnlUpdate");
    const QWidget* bar = Child<QWidget>(window, "ProgressBar1");
    ASSERT_TRUE(panel1 && panel4 && label7 && update && bar);
    ExpectLabelFits(window, "Label1", panel1->width());
    ExpectLabelFits(window, "Label8", panel4->width());
    ExpectLabelFits(window, "edtDirLabel", panel4->width());
    ExpectLabelFits(window, "Label6", label7->x());
    ExpectLabelFits(window, "Label7", update->x());
    ExpectLabelFits(window, "lbUpdateTip", bar->x());

    const QTableView* list = Child<QTableView>(window, "ListView1");
    ASSERT_NE(list, nullptr);
    const QAbstractItemModel& rows = *list->model();
    for (int column = 0; column < rows.columnCount(); ++column) {
        SCOPED_TRACE(column);
        EXPECT_LE(list->horizontalHeader()->sectionSizeHint(column), list->columnWidth(column))
            << rows.headerData(column, Qt::Horizontal).toString().toStdString();
    }
    for (int row = 0; row < rows.rowCount(); ++row)
        for (int column = 1; column < rows.columnCount(); ++column) {
            const QString text = rows.index(row, column).data().toString();
            EXPECT_LE(CellWidth(*list, text), list->columnWidth(column)) << text.toStdString();
        }
}

class TextWidths : public ::testing::Test {
protected:
    void TearDown() override { InstallUiLanguage(UiLanguage::kSimplifiedChinese); }
    TempDir app_, pictures_, out_;
};

TEST_F(TextWidths, EveryTextFitsInEveryLanguage) {
    for (const UiLanguage language :
         {UiLanguage::kSimplifiedChinese, UiLanguage::kTraditionalChinese, UiLanguage::kEnglish}) {
        SCOPED_TRACE(static_cast<int>(language));
        InstallUiLanguage(language);
        ScriptedDialogs dialogs;
        auto window = ShowMainWindow(app_.path());
        // Every quality caption, the widest included.
        auto* slider = Child<QSlider>(*window, "TrackBar1");
        for (int position = slider->minimum(); position <= slider->maximum(); ++position) {
            SCOPED_TRACE(position);
            slider->setValue(position);
            ExpectLabelFits(*window, "Label1", Child<QWidget>(*window, "Panel1")->width());
        }
        slider->setValue(6);

        // A row before the pass and after it, so both status texts are measured.
        const fs::path file = pictures_.path() / "picture.bmp";
        WriteBytes(file.string(), MakeBmp24(4, 4, [](int, int) { return Rgb8{9, 99, 199}; }));
        QTest::mouseClick(Child<QRadioButton>(*window, "rbBMP"), Qt::LeftButton);
        dialogs.pickFiles(QStringList{Q(file)});
        QTest::mouseClick(Child<QPushButton>(*window, "btnAdd"), Qt::LeftButton);
        WaitForWholeList(*window);
        ExpectWindowFits(*window);
        fs::remove_all(out_.path() / "picture.bmp");
        dialogs.pickFolder(Q(out_.path()));
        QTest::mouseClick(Child<QToolButton>(*window, "btnDir"), Qt::LeftButton);
        QTest::mouseClick(Child<QPushButton>(*window, "btnBatch"), Qt::LeftButton);
        ASSERT_TRUE(fs::exists(out_.path() / "picture.bmp"));
        ExpectWindowFits(*window);
    }
}

// The same at 200 %: this suite's case above, run again by this program in a process of its
// own whose screens Qt scales by two.
TEST(TextWidthsScaled, EveryTextFitsInEveryLanguageAtTwiceTheSize) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess run;
    run.setProcessEnvironment(environment);
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_filter=TextWidths.EveryTextFitsInEveryLanguage")});
    ASSERT_TRUE(run.waitForFinished(120000));
    const QString output = QString::fromUtf8(run.readAll());
    EXPECT_EQ(run.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test."))) << output.toStdString();
}

}  // namespace
}  // namespace zumbrela::test
