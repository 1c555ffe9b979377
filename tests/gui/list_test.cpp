// The picture list at work, through the real main window and the scripted dialog seam: a batch
// started while a pick is still coming in, what the error box says of a failing picture, the
// row a pass works on kept in view, the tooltip of a converted row, Delete, and the path column
// on a resize.
#include <QAbstractItemModel>
#include <QHeaderView>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/Language.h"
#include "gui/support/main_window.h"
#include "gui/support/qstring_print.h"
#include "gui/support/qt_path.h"
#include "gui/support/scripted_dialogs.h"
#include "imaging/picture_reencoder.h"
#include "main/size_text.h"
#include "support/bmp_fixtures.h"
#include "support/gif_fixtures.h"
#include "support/png_fixtures.h"
#include "support/temp_dir.h"

namespace zumbrela::test {
namespace {

namespace fs = std::filesystem;

class PictureListWindow : public ::testing::Test {
protected:
    void SetUp() override {
        window_ = ShowMainWindow(app_.path());
        list_ = Child<QTableView>(*window_, "ListView1");
        ASSERT_NE(list_, nullptr);
    }
    void TearDown() override { InstallUiLanguage(UiLanguage::kSimplifiedChinese); }

    fs::path Bmp(const std::string& name) const {
        const fs::path path = pictures_.path() / name;
        WriteBytes(path.string(), MakeBmp24(4, 2, [](int, int) { return Rgb8{9, 99, 199}; }));
        return path;
    }
    fs::path Png(const std::string& name) const {
        const fs::path path = pictures_.path() / name;
        WriteBytes(path.string(), EncodePng(PngPicture::Blank(4, 2, kPngRgb, 8)));
        return path;
    }

    // Picks `files` under `type` in the file dialog; the rows come in afterwards.
    void Pick(PictureType type, const std::vector<fs::path>& files) {
        TypeButton(*window_, type)->click();
        QStringList picked;
        for (const fs::path& file : files) picked << Q(file);
        dialogs_.pickFiles(picked);
        QTest::mouseClick(Child<QPushButton>(*window_, "btnAdd"), Qt::LeftButton);
    }

    void ChooseOutput() {
        dialogs_.pickFolder(Q(out_.path()));
        QTest::mouseClick(Child<QToolButton>(*window_, "btnDir"), Qt::LeftButton);
    }

    QStringList RunBatch() {
        dialogs_.clear();
        QTest::mouseClick(Child<QPushButton>(*window_, "btnBatch"), Qt::LeftButton);
        QStringList texts;
        for (const ShownBox& box : dialogs_.boxes()) texts << box.text;
        return texts;
    }

    TempDir app_;
    TempDir pictures_;
    TempDir out_;
    ScriptedDialogs dialogs_;
    std::unique_ptr<TfrmMain> window_;
    QTableView* list_ = nullptr;
};

// The rows of a pick go into the list on the window's thread once it gets back to its events,
// so a click right after the pick always finds the pick still coming in: the pass must count
// the whole list, not the rows in so far.
TEST_F(PictureListWindow, BatchStartedWhileAPickComesInTakesTheWholeList) {
    ChooseOutput();
    std::vector<fs::path> files;
    for (const char* name : {"a.bmp", "b.bmp", "c.bmp"}) files.push_back(Bmp(name));
    // Rows 1 and 2 are skipped, so the summary's one picture can only be row 3.
    for (const char* name : {"a.bmp", "b.bmp"}) WriteBytes((out_.path() / name).string(), {'x'});
    Pick(ptBMP, files);

    EXPECT_EQ(RunBatch(),
              QStringList{QStringLiteral("已成功压缩 1 张图片的容量大小\n\r\n\r"
                                         "压缩后的图片所在路径：") +
                          Q(out_.path()) +
                          QStringLiteral("\n\r\n\r注意：已存在同名文件会跳过，忽略修压缩。")});
    EXPECT_EQ(ColumnTexts(*list_, 3), (QStringList{kNotDone, kNotDone, kDone}));
}

TEST_F(PictureListWindow, ErrorBoxNamesThePictureAndWhatFailedInTheWindowsLanguage) {
    struct Case {
        const char* name;
        UiLanguage language;
        PictureType type;
        std::function<fs::path()> source;
        QString said;  // %1: the picture's path
    };
    const Case cases[] = {
        {"png under the jpeg type", UiLanguage::kSimplifiedChinese, ptJPG,
         [this] { return Png("a.png"); },
         QStringLiteral("错误：%1 不是 JPG 图片：JPEG error #53（Not a JPEG file: starts with "
                        "0x89 0x50）")},
        {"png under the gif type", UiLanguage::kSimplifiedChinese, ptGIF,
         [this] { return Png("b.png"); },
         QStringLiteral("错误：%1 不是 GIF 图片：Invalid GIF signature")},
        {"bmp under the png type, in English", UiLanguage::kEnglish, ptPNG,
         [this] { return Bmp("c.bmp"); }, QStringLiteral("Error: %1 is not a PNG picture: ")},
        {"empty jpeg, in Traditional Chinese", UiLanguage::kTraditionalChinese, ptJPG,
         [this] {
             const fs::path path = pictures_.path() / "d.jpg";
             WriteBytes(path.string(), {});
             return path;
         },
         QStringLiteral("錯誤：無法壓縮 %1：JPEG error #42（Empty input file）")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstallUiLanguage(c.language);
        window_ = ShowMainWindow(app_.path());
        list_ = Child<QTableView>(*window_, "ListView1");
        ChooseOutput();
        const fs::path source = c.source();
        Pick(c.type, {source});
        const QStringList boxes = RunBatch();
        ASSERT_EQ(boxes.size(), 1);
        EXPECT_TRUE(boxes[0].startsWith(c.said.arg(Q(source)))) << boxes[0].toStdString();
        EXPECT_TRUE(fs::is_empty(out_.path()));
    }
}

TEST_F(PictureListWindow, ConvertedRowsTooltipGivesBothSizesAndTheSaving) {
    ChooseOutput();
    const fs::path source = Bmp("a.bmp");
    const fs::path other = Bmp("b.bmp");
    WriteBytes((out_.path() / "b.bmp").string(), {'x'});  // skipped: no tooltip
    Pick(ptBMP, {source, other});
    RunBatch();
    ASSERT_EQ(ColumnTexts(*list_, 3), (QStringList{kDone, kNotDone}));

    const auto before = fs::file_size(source);
    const auto after = fs::file_size(out_.path() / "a.bmp");
    const double saved = 100.0 * (double(before) - double(after)) / double(before);
    const QString want =
        QStringLiteral("压缩前 %1 KB，压缩后 %2 KB，节省 %3%")
            .arg(CellText(*list_, 0, 2), QString::fromStdString(KilobyteText(after)),
                 QString::number(saved, 'f', 1));
    for (int column = 0; column < 4; ++column)
        EXPECT_EQ(list_->model()->index(0, column).data(Qt::ToolTipRole).toString(), want);
    EXPECT_FALSE(list_->model()->index(1, 0).data(Qt::ToolTipRole).isValid());
}

TEST_F(PictureListWindow, DeleteRemovesTheSelectedRowOutsideABatch) {
    ChooseOutput();
    const std::vector<fs::path> files{Bmp("a.bmp"), Bmp("b.bmp"), Bmp("c.bmp")};
    Pick(ptBMP, files);
    WaitForWholeList(*window_);
    list_->setFocus();
    list_->selectRow(1);
    QTest::keyClick(list_, Qt::Key_Delete);
    EXPECT_EQ(ColumnTexts(*list_, 0), (QStringList{Q(files[0]), Q(files[2])}));

    // During a batch (here, from the pass's own pump at its first row) the rows stay.
    list_->selectRow(0);
    QMetaObject::invokeMethod(
        list_, [this] { QTest::keyClick(list_, Qt::Key_Delete); }, Qt::QueuedConnection);
    const QStringList boxes = RunBatch();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].startsWith(QStringLiteral("已成功压缩 2 "))) << boxes[0].toStdString();
    EXPECT_EQ(ColumnTexts(*list_, 0), (QStringList{Q(files[0]), Q(files[2])}));
    EXPECT_EQ(ColumnTexts(*list_, 3), (QStringList{kDone, kDone}));
}

TEST_F(PictureListWindow, PathColumnTakesTheWidthTheWindowGains) {
    const int path = list_->columnWidth(0);
    const std::vector<int> others{list_->columnWidth(1), list_->columnWidth(2),
                                  list_->columnWidth(3)};
    window_->resize(window_->width() + 200, window_->height());
    EXPECT_TRUE(QTest::qWaitFor([&] { return list_->columnWidth(0) == path + 200; }));
    window_->resize(window_->width() - 120, window_->height());
    EXPECT_TRUE(QTest::qWaitFor([&] { return list_->columnWidth(0) == path + 80; }));
    EXPECT_EQ(
        (std::vector<int>{list_->columnWidth(1), list_->columnWidth(2), list_->columnWidth(3)}),
        others);
}

// The row in its turn is scrolled into view while the user has left the view where the pass
// put it; once the user scrolls away, the view stays where the user left it.
TEST_F(PictureListWindow, RowInItsTurnStaysInViewUnlessTheUserScrolledAway) {
    ChooseOutput();
    const fs::path picture = Bmp("a.bmp");
    std::vector<fs::path> files;
    // One real picture under many names: each row is converted, each into its own target.
    for (int i = 0; i < 120; ++i) {
        const fs::path copy = pictures_.path() / ("p" + std::to_string(1000 + i) + ".bmp");
        fs::copy_file(picture, copy);
        files.push_back(copy);
    }
    Pick(ptBMP, files);
    WaitForWholeList(*window_);
    const auto inView = [this](int row) {
        return list_->viewport()->rect().intersects(
            list_->visualRect(list_->model()->index(row, 0)));
    };
    ASSERT_FALSE(inView(119));
    std::vector<bool> row_in_view(files.size());
    QObject::connect(
        list_->model(), &QAbstractItemModel::dataChanged, list_,
        [&](const QModelIndex& top_left) { row_in_view[top_left.row()] = inView(top_left.row()); });
    RunBatch();
    EXPECT_EQ(std::count(row_in_view.begin(), row_in_view.end(), false), 0);

    // Scrolled back to the top by the user during the pass: the view stays there.
    for (const auto& entry : fs::directory_iterator(out_.path())) fs::remove(entry.path());
    int scrolled_at = -1;
    QObject::connect(list_->model(), &QAbstractItemModel::dataChanged, list_,
                     [&](const QModelIndex& top_left) {
                         if (top_left.row() == 60 && scrolled_at < 0) {
                             list_->verticalScrollBar()->setValue(0);
                             scrolled_at = 60;
                         }
                     });
    RunBatch();
    EXPECT_EQ(scrolled_at, 60);
    EXPECT_EQ(list_->verticalScrollBar()->value(), 0);
    EXPECT_TRUE(inView(0));
}

}  // namespace
}  // namespace zumbrela::test
