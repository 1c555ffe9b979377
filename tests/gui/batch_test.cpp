// The picture list, the output folder and the batch run, driven through the real main window
// with the scripted dialog seam.
#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSlider>
#include <QAbstractItemModel>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#ifdef _WIN32
#include "platform/win_text.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "app/Application.h"
#include "common/DMUnit.h"
#include "imaging/picture_reencoder.h"
#include "platform/error.h"
#include "support/bmp_fixtures.h"
#include "support/gif_fixtures.h"
#include "support/jpeg_fixtures.h"
#include "gui/support/main_window.h"
#include "support/png_fixtures.h"
#include "gui/support/qstring_print.h"
#include "gui/support/qt_path.h"
#include "gui/support/scripted_dialogs.h"
#include "support/temp_dir.h"
#include "support/varied_pictures.h"

namespace zumbrela::test {
namespace {

namespace fs = std::filesystem;

// The system's own words for a missing file and a missing folder.
#ifdef _WIN32
const std::string kNoSuchFile = WindowsErrorText(ERROR_FILE_NOT_FOUND);
const std::string kNoSuchFolder = WindowsErrorText(ERROR_PATH_NOT_FOUND);
#else
const std::string kNoSuchFile = "No such file or directory";
// POSIX reports ENOENT for a missing file and a missing folder alike, so one text serves both.
const std::string kNoSuchFolder = kNoSuchFile;
#endif

// The summary a pass shows, piece by piece as the user reads it.
QString Summary(int converted, const QString& folder) {
    // The count and the folder are the parts that vary. Tests compare the whole string, so the
    // unusual "\n\r\n\r" separators must match exactly too.
    return QStringLiteral("已成功压缩 ") + QString::number(converted) +
           QStringLiteral(" 张图片的容量大小") + QStringLiteral("\n\r\n\r") +
           QStringLiteral("压缩后的图片所在路径：") + folder + QStringLiteral("\n\r\n\r") +
           QStringLiteral("注意：已存在同名文件会跳过，忽略修压缩。");
}

// ---- pictures made in code: 16 x 8, the left half red, the right half blue

constexpr int kWidth = 16;
constexpr int kHeight = 8;
// Red and blue differ by 255 in channels 0 and 2, far beyond the tolerance in ExpectNear, so
// swapped halves or swapped channels cannot pass.
constexpr Rgb8 kRed{255, 0, 0};
constexpr Rgb8 kBlue{0, 0, 255};

// With a width of 16 the colour edge lies at x = 8, the border between two 8 x 8 luminance blocks,
// so each of those blocks is flat and survives strong compression. The row does not matter, hence
// the unnamed second parameter.
Rgb8 TwoColours(int x, int) { return x < kWidth / 2 ? kRed : kBlue; }

// Gives a complete file of the wanted type with the two-colour picture in it. Tests compare files
// on disk with the result of a later call, so the same type must give the same bytes each time.
std::vector<std::uint8_t> PictureBytes(PictureType type) {
    switch (type) {
        case ptBMP: return MakeBmp24(kWidth, kHeight, TwoColours);
        case ptGIF:
            // GIF pixels are palette indexes: 0 selects kRed and 1 selects kBlue in the list
            // passed last.
            return MakeGif(kWidth, kHeight,
                           [](int x, int) -> std::uint8_t { return x < kWidth / 2 ? 0 : 1; },
                           {kRed, kBlue});
        case ptPNG: {
            PngPicture png = PngPicture::Blank(kWidth, kHeight, kPngRgb, 8);
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x) {
                    const Rgb8 c = TwoColours(x, y);
                    png.SetPixel(x, y, {c[0], c[1], c[2]});
                }
            return EncodePng(png);
        }
        case ptJPG:
            return MakeJpeg(
                MakeSampleImage(kWidth, kHeight, 3, [](int x, int y, std::uint8_t* pixel) {
                    const Rgb8 c = TwoColours(x, y);
                    std::copy(c.begin(), c.end(), pixel);
                }));
    }
    // Reached only by a value that none of the cases names. Throwing ends the function without a
    // made-up result.
    throw std::logic_error("no such picture type");
}

// `have` must point at three bytes in R, G, B order. EXPECT_NEAR does not stop at a failure, so
// one bad pixel reports all the channels that are off.
void ExpectNear(const std::uint8_t* have, const Rgb8& want, const char* where) {
    constexpr int kTolerance = 40;  // JPEG at the lowest quality still keeps flat colours near
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(have[c], want[c], kTolerance) << where << " channel " << c;
}

// A JPEG stream (whatever its name) of the two-colour picture.
void ExpectTwoColourJpeg(const fs::path& path) {
    // The ASSERTs below return from this helper alone and the calling test goes on, so the trace
    // is what ties a failure to its file.
    SCOPED_TRACE(path.string());
    ASSERT_TRUE(fs::is_regular_file(path));
    const std::vector<std::uint8_t> bytes = ReadBytes(path.string());
    // Guards the indexing below, because an empty or cut-off file must fail here and not be read
    // past its end.
    ASSERT_GE(bytes.size(), 3u);
    // A BMP begins with the letters BM, so a source that was merely copied to the target fails
    // here although its name looks right.
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1], 0xD8);  // SOI
    const SampleImage image = DecodeJpegReference(bytes, ReferenceOutput::kRgb);
    ASSERT_EQ(image.width, kWidth);
    ASSERT_EQ(image.height, kHeight);
    // The samples sit well inside the halves, at x = 2 and x = 13, away from the edge at x = 8
    // where compression may blend the colours.
    ExpectNear(image.at(2, 4), kRed, "left half");
    ExpectNear(image.at(kWidth - 3, 4), kBlue, "right half");
}

// The first entry of the first quantization table: the DC step of luminance.
int LuminanceDcStep(const fs::path& path) {
    const std::vector<std::uint8_t> bytes = ReadBytes(path.string());
    // In a DQT payload, byte 0 holds the precision and the table number, and an 8-bit table's
    // entries follow from byte 1 with the DC step first. Hence payload[1] and the demand for at
    // least two bytes.
    for (const JpegSegment& segment : ParseJpegSegments(bytes))
        if (segment.marker == 0xDB && segment.payload.size() >= 2) return segment.payload[1];
    ADD_FAILURE() << "no DQT segment in " << path;
    // ADD_FAILURE does not leave the function, so a value is still needed; -1 equals none of the
    // steps a test expects.
    return -1;
}

// A set makes the comparison independent of the order in which the system lists the folder.
// Folders and leftover temporary files count as well, so an exact match also shows that nothing
// extra was written. The iterator throws when the folder does not exist.
std::set<std::string> NamesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

class BatchWindow : public ::testing::Test {
protected:
    void SetUp() override {
        window_ = ShowMainWindow(app_.path());
        list_ = Child<QTableView>(*window_, "ListView1");
        edtDir_ = Child<QLineEdit>(*window_, "edtDir");
        btnAdd_ = Child<QPushButton>(*window_, "btnAdd");
        btnDir_ = Child<QToolButton>(*window_, "btnDir");
        btnBatch_ = Child<QPushButton>(*window_, "btnBatch");
        slider_ = Child<QSlider>(*window_, "TrackBar1");
        ASSERT_TRUE(list_ && edtDir_ && btnAdd_ && btnDir_ && btnBatch_ && slider_);
    }

    QRadioButton* Radio(PictureType type) const { return TypeButton(*window_, type); }

    // The click is handled before this call returns, so a test can read the results of a whole
    // batch on the next line.
    static void Click(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

    // ExtensionOf supplies the dot, so the stem "one" with ptBMP becomes one.bmp. Calling it again
    // with the same stem restores a picture that an earlier loop round spoiled.
    fs::path WritePicture(PictureType type, const fs::path& folder, const std::string& stem) const {
        const fs::path path = folder / (stem + ExtensionOf(type));
        WriteBytes(path.string(), PictureBytes(type));
        return path;
    }

    // Chooses `type` and picks `files` in the file-open dialog.
    void AddPictures(PictureType type, const std::vector<fs::path>& files) {
        Click(Radio(type));
        QStringList picked;
        for (const fs::path& file : files) picked << Q(file);
        dialogs_.pickFiles(picked);
        Click(btnAdd_);
        WaitForWholeList(*window_);
    }

    // The text is handed over as given, so a test can add blanks around it to see what the window
    // makes of them.
    void ChooseFolder(const QString& folder) {
        dialogs_.pickFolder(folder);
        Click(btnDir_);
    }

    // Writes one picture per stem, adds them all and chooses out_ as the folder.
    void PrepareBatch(PictureType type, const std::vector<std::string>& stems) {
        // Rows follow the order of the stems, so row n, counted from 1, belongs to stems[n - 1].
        // The tests that speak of a failing or replaced row rely on this.
        std::vector<fs::path> files;
        for (const std::string& stem : stems)
            files.push_back(WritePicture(type, pictures_.path(), stem));
        AddPictures(type, files);
        ChooseFolder(Q(out_.path()));
    }

    // Column 0 holds the path, 1 the extension, 2 the size text and 3 the status.
    QStringList Column(int column) const { return ColumnTexts(*list_, column); }
    QStringList Statuses() const { return Column(3); }

    // Texts come in the order the boxes were shown. Comparing them with a one-element list
    // therefore also proves that no second box appeared.
    QStringList BoxTexts() const {
        QStringList texts;
        for (const ShownBox& box : dialogs_.boxes()) texts << box.text;
        return texts;
    }

    // Runs `action` from the message pump at the start of row `row` (2 or later): it is queued
    // the moment row `row - 1` is marked done, so the pass's own pump hands it control.
    void AtStartOfRow(int row, std::function<void()> action) {
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection =
            QObject::connect(list_->model(), &QAbstractItemModel::dataChanged, list_,
                             [this, row, action, connection](const QModelIndex& top_left,
                                                             const QModelIndex& bottom_right) {
                                 const int done_row = row - 2;
                                 if (top_left.row() > done_row || bottom_right.row() < done_row ||
                                     top_left.column() > 3 || bottom_right.column() < 3 ||
                                     CellText(*list_, done_row, 3) != kDone)
                                     return;
                                 QObject::disconnect(*connection);
                                 QMetaObject::invokeMethod(
                                     list_,
                                     [this, action] {
                                         ++pumped_actions_;
                                         action();
                                     },
                                     Qt::QueuedConnection);
                             });
    }

    TempDir app_;
    TempDir pictures_;
    TempDir out_;
    ScriptedDialogs dialogs_;
    std::unique_ptr<TfrmMain> window_;
    QTableView* list_ = nullptr;
    QLineEdit* edtDir_ = nullptr;
    QPushButton* btnAdd_ = nullptr;
    QToolButton* btnDir_ = nullptr;
    QPushButton* btnBatch_ = nullptr;
    QSlider* slider_ = nullptr;
    // Tests that use AtStartOfRow expect 1 here. Without that check, an action that never ran
    // could go unnoticed. It runs on across loop rounds, so looping tests set it back to 0.
    int pumped_actions_ = 0;
};

// ---------------------------------------------------------------- the picture list

TEST_F(BatchWindow, AddWithoutATypeWarnsAndLeavesTheListAlone) {
    AddPictures(ptBMP, {WritePicture(ptBMP, pictures_.path(), "kept")});
    ASSERT_EQ(RowCount(*list_), 1);
    // The user cannot clear the group; the test does, to reach the state of a fresh window.
    for (PictureType type : {ptPNG, ptJPG, ptGIF, ptBMP}) {
        Radio(type)->setAutoExclusive(false);
        Radio(type)->setChecked(false);
        Radio(type)->setAutoExclusive(true);
    }
    dialogs_.clear();
    dialogs_.pickFiles(QStringList{Q(pictures_.path() / "other.bmp")});

    Click(btnAdd_);

    ASSERT_EQ(dialogs_.boxes().size(), 1u);
    EXPECT_EQ(dialogs_.boxes()[0].caption, QStringLiteral("警告"));
    EXPECT_EQ(dialogs_.boxes()[0].icon, BoxIcon::kWarning);
    EXPECT_EQ(dialogs_.boxes()[0].text, kPickTypeFirst);
    EXPECT_TRUE(dialogs_.fileDialogFilters().empty()) << "the file dialog must not open";
    EXPECT_EQ(Column(0), QStringList{Q(pictures_.path() / "kept.bmp")});
}

TEST_F(BatchWindow, FilterOffersTheChosenTypeInBothCases) {
    struct Case {
        PictureType type;
        const char* filter;
        std::vector<std::string> offered;
        std::vector<std::string> not_offered;
    };
    const Case cases[] = {
        {ptJPG,
         "图片文件 (*.jpg *.jpeg *.JPG *.JPEG)",
         {"a.jpg", "b.jpeg", "C.JPG", "D.JPEG"},
         {"e.png", "f.jpg.txt"}},
        {ptPNG, "图片文件 (*.png *.PNG)", {"a.png", "B.PNG"}, {"c.jpg", "d.gif"}},
        {ptGIF, "图片文件 (*.gif *.GIF)", {"a.gif", "B.GIF"}, {"c.bmp", "d.png"}},
        {ptBMP, "图片文件 (*.bmp *.BMP)", {"a.bmp", "B.BMP"}, {"c.gif", "d.jpeg"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        dialogs_.clear();
        Click(Radio(c.type));
        Click(btnAdd_);  // cancelled: no pick scripted
        // One recorded filter means the click opened exactly one dialog, even though it was
        // cancelled.
        ASSERT_EQ(dialogs_.fileDialogFilters().size(), 1u);
        const QString filter = dialogs_.fileDialogFilters()[0];
        EXPECT_EQ(filter, QString::fromUtf8(c.filter));

        // What a case-sensitive file system listing shows under those patterns.
        TempDir folder;
        // Empty files will do because the listing goes by name. The names differ in more than
        // case, so they can also lie side by side where the file system ignores case.
        for (const auto& name : c.offered) WriteBytes(folder.file(name), {});
        for (const auto& name : c.not_offered) WriteBytes(folder.file(name), {});
        // Takes what stands between the parentheses: "图片文件 (*.png *.PNG)" gives "*.png *.PNG",
        // which the split below turns into two patterns.
        const QString patterns =
            QRegularExpression(QStringLiteral("\\((.*)\\)")).match(filter).captured(1);
        // QDir matches name patterns without regard to case unless told otherwise. Then *.png
        // alone would find B.PNG, and a filter that lacked the upper-case pattern would still
        // pass.
        QStringList shown =
            QDir(Q(folder.path()))
                .entryList(patterns.split(u' '), QDir::Files | QDir::CaseSensitive, QDir::Name);
        QStringList expected;
        for (const auto& name : c.offered) expected << QString::fromStdString(name);
        // Both lists are sorted by the same rule, since QDir's name order may place capitals
        // differently from a plain string sort.
        expected.sort();
        shown.sort();
        EXPECT_EQ(shown, expected);
    }
}

TEST_F(BatchWindow, PickedFilesBecomeRowsInTheDialogsOrder) {
    struct Case {
        fs::path relative;    // under pictures_
        std::uintmax_t size;  // bytes, made sparse
        const char* extension;
        const char* size_text;
    };
    constexpr std::uintmax_t kFourGiB = 4ull * 1024 * 1024 * 1024;
    const Case cases[] = {
        {"zebra.png", 256, "png", "0.3"},
        {"shots.2024/photo.PNG", 1536, "PNG", "1.5"},  // a dot in the folder name does not count
        {"empty.png", 0, "png", "0.0"},
        {"archive.tar.gz", 52, "gz", "0.1"},
        {"noextension", 51, "", "0.0"},
        {"trailing.", 1000, "", "1.0"},
        {"big.png", 1048576, "png", "1024.0"},
        {"huge.png", kFourGiB + 1536, "png", "4194305.5"},  // not its 32-bit remainder, 1.5
    };
    QStringList picked;
    for (const Case& c : cases) {
        const fs::path path = pictures_.path() / c.relative;
        fs::create_directories(path.parent_path());
        WriteBytes(path.string(), {});
        fs::resize_file(path, c.size);
        picked << Q(path);
    }
    const QLocale keep;
    QLocale::setDefault(QLocale::c());
    AddPictures(ptPNG, {});  // an earlier pick of nothing leaves no rows
    EXPECT_EQ(RowCount(*list_), 0);
    dialogs_.pickFiles(picked);
    Click(btnAdd_);
    QLocale::setDefault(keep);
    WaitForWholeList(*window_);

    ASSERT_EQ(RowCount(*list_), static_cast<int>(std::size(cases)));
    for (int row = 0; row < RowCount(*list_); ++row) {
        const Case& c = cases[row];
        SCOPED_TRACE(c.relative.string());
        EXPECT_EQ(CellText(*list_, row, 0), picked[row]);
        EXPECT_EQ(CellText(*list_, row, 1), QString::fromUtf8(c.extension));
        EXPECT_EQ(CellText(*list_, row, 2), QString::fromUtf8(c.size_text));
        EXPECT_EQ(CellText(*list_, row, 3), kNotDone);
    }

    // A new pick replaces every row.
    dialogs_.pickFiles(QStringList{picked[2]});
    Click(btnAdd_);
    WaitForWholeList(*window_);
    EXPECT_EQ(Column(0), QStringList{picked[2]});
}

TEST_F(BatchWindow, SizeUsesTheLocalesDecimalSeparatorWithoutGrouping) {
    const fs::path file = pictures_.path() / "big.bmp";
    WriteBytes(file.string(), {});
    // 1048576 + 1536 bytes are 1024 + 1.5 = 1025.5 units of 1024. German writes a comma for the
    // decimals and would group as 1.025,5, so this number shows both rules at once.
    fs::resize_file(file, 1048576 + 1536);
    const QLocale keep;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    AddPictures(ptBMP, {file});
    QLocale::setDefault(keep);
    EXPECT_EQ(Column(2), QStringList{QStringLiteral("1025,5")});
}

// A FIFO holds the pass at a known point (opening it waits for a writer). Windows has no such
// file; the code these cases reach is the same there.
#ifndef _WIN32
TEST_F(BatchWindow, FilesWhoseSizeCannotBeReadStillGetTheirRows) {
    // Never created, so asking for its size fails.
    const fs::path missing = pictures_.path() / "gone.gif";
    const fs::path fifo =
        pictures_.path() / "pipe.gif";  // opening it to read would wait for a writer
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path folder = pictures_.path() / "folder.gif";
    fs::create_directory(folder);

    AddPictures(ptGIF, {missing, fifo, folder});

    EXPECT_EQ(Column(0), (QStringList{Q(missing), Q(fifo), Q(folder)}));
    EXPECT_EQ(Column(1), (QStringList{"gif", "gif", "gif"}));
    // A missing file, a FIFO and a folder share the one mark "-". The extension above comes from
    // the name alone and needs no readable file.
    EXPECT_EQ(Column(2), (QStringList{"-", "-", "-"}));
    EXPECT_EQ(Statuses(), (QStringList{kNotDone, kNotDone, kNotDone}));
}
#endif

TEST_F(BatchWindow, CancelledPickKeepsTheRowsAndTheirStatuses) {
    PrepareBatch(ptBMP, {"one", "two"});
    // The run turns the statuses to kDone. Rows that were filled anew would start at kNotDone, so
    // a cancelled pick that rebuilt the same list would show.
    Click(btnBatch_);
    ASSERT_EQ(Statuses(), (QStringList{kDone, kDone}));
    const QStringList paths = Column(0);

    // std::nullopt stands for a cancelled dialog, unlike an empty list, which would clear the
    // rows.
    dialogs_.pickFiles(std::nullopt);
    Click(btnAdd_);

    EXPECT_EQ(Column(0), paths);
    EXPECT_EQ(Statuses(), (QStringList{kDone, kDone}));
}

// ---------------------------------------------------------------- the output folder

TEST_F(BatchWindow, ChosenFolderIsTrimmedShownAndRemembered) {
    const QString folder = Q(out_.path());
    // Blanks, tabs and line ends are removed from both ends; the second choice below shows that a
    // space inside the path stays.
    ChooseFolder(QStringLiteral(" \t") + folder + QStringLiteral("\r\n "));
    EXPECT_EQ(edtDir_->text(), folder);
    // The test does not create this folder, so a choice is shown and remembered without the folder
    // having to exist.
    ChooseFolder(folder + QStringLiteral("/sub folder "));  // a second choice replaces the first
    EXPECT_EQ(edtDir_->text(), folder + QStringLiteral("/sub folder"));
    EXPECT_EQ(dialogs_.folderDialogCaptions(), (std::vector<QString>{"输出到", "输出到"}));

    StartIn(app_.path());  // as the next start reads it
    EXPECT_EQ(SavedOutputDir, folder + QStringLiteral("/sub folder"));
}

TEST_F(BatchWindow, CancelledFolderChangesNothing) {
    ChooseFolder(Q(out_.path()));
    // The whole file is compared later, so a cancelled dialog may not alter any other setting
    // either.
    const std::vector<std::uint8_t> config = ReadBytes(app_.file("config.ini"));

    dialogs_.pickFolder(std::nullopt);
    Click(btnDir_);

    EXPECT_EQ(edtDir_->text(), Q(out_.path()));
    EXPECT_EQ(ReadBytes(app_.file("config.ini")), config);
    EXPECT_TRUE(dialogs_.boxes().empty());
}

TEST_F(BatchWindow, FolderThatCannotBeRememberedIsReportedAndStillUsed) {
    fs::create_directory(app_.path() / "config.ini");  // nothing can write a file there

    ChooseFolder(Q(out_.path()));

    ASSERT_EQ(dialogs_.boxes().size(), 1u);
    const ShownBox& box = dialogs_.boxes()[0];
    EXPECT_EQ(box.caption, ApplicationTitle(QCoreApplication::applicationFilePath()));
    EXPECT_EQ(box.text,
              QStringLiteral("Unable to write to ") + AppPath + QStringLiteral("config.ini."));
    EXPECT_EQ(box.icon, BoxIcon::kError);
    // The edit box takes the new folder although saving it failed. The two steps are independent,
    // and the batch reads its folder from the window.
    EXPECT_EQ(edtDir_->text(), Q(out_.path()));

    // The folder serves the batch all the same.
    AddPictures(ptBMP, {WritePicture(ptBMP, pictures_.path(), "one")});
    Click(btnBatch_);
    ExpectTwoColourJpeg(out_.path() / "one.bmp");
}

// ---------------------------------------------------------------- the batch run

TEST_F(BatchWindow, FolderIsCheckedBeforeTheList) {
    struct Case {
        const char* name;
        QString folder;
        bool with_rows;
        const char* caption;
        BoxIcon icon;
        QString text;
    };
    // The first case lacks both folder and rows, and the folder's warning has to win. The blank
    // case contains \x01, which QString::trimmed would not remove, so blank here covers control
    // characters as well as white space.
    const Case cases[] = {
        {"no folder, no rows", "", false, "警告", BoxIcon::kWarning, kPickFolderFirst},
        {"no folder", "", true, "警告", BoxIcon::kWarning, kPickFolderFirst},
        {"blank folder", QStringLiteral(" \t\r\n\x01 "), true, "警告", BoxIcon::kWarning,
         kPickFolderFirst},
        {"no rows", Q(out_.path()), false, "提示", BoxIcon::kInformation, kAddPicturesFirst},
    };
    const fs::path picture = WritePicture(ptBMP, pictures_.path(), "one");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Picking an empty list clears the row that the case before left behind, which the last
        // case depends on.
        AddPictures(ptBMP, c.with_rows ? std::vector<fs::path>{picture} : std::vector<fs::path>{});
        // Set directly and not through the folder dialog, which would trim the text before the
        // batch sees it.
        edtDir_->setText(c.folder);
        dialogs_.clear();
        bool enabled_while_shown = false;
        // The hook runs while the box is open. These refusals come before any pass, so the button
        // must still be enabled, unlike during a summary or an error box.
        dialogs_.whileBoxShown(
            [&](const ShownBox&) { enabled_while_shown = btnBatch_->isEnabled(); });

        Click(btnBatch_);

        ASSERT_EQ(dialogs_.boxes().size(), 1u);
        EXPECT_EQ(dialogs_.boxes()[0].caption, QString::fromUtf8(c.caption));
        EXPECT_EQ(dialogs_.boxes()[0].icon, c.icon);
        EXPECT_EQ(dialogs_.boxes()[0].text, c.text);
        EXPECT_TRUE(enabled_while_shown);
        EXPECT_TRUE(btnBatch_->isEnabled());
        EXPECT_TRUE(NamesIn(out_.path()).empty());
    }
}

TEST_F(BatchWindow, EachTypeIsWrittenAsJpegUnderItsOwnName) {
    for (PictureType type : {ptPNG, ptJPG, ptGIF, ptBMP}) {
        SCOPED_TRACE(ExtensionOf(type));
        // A new folder for each type lets the test below compare the complete list of names, with
        // nothing left from the round before.
        TempDir out;
        std::vector<fs::path> files{WritePicture(type, pictures_.path(), "first"),
                                    WritePicture(type, pictures_.path(), "second")};
        AddPictures(type, files);
        ChooseFolder(Q(out.path()));
        dialogs_.clear();
        bool disabled_while_shown = false;
        dialogs_.whileBoxShown(
            [&](const ShownBox&) { disabled_while_shown = !btnBatch_->isEnabled(); });

        Click(btnBatch_);

        ASSERT_EQ(dialogs_.boxes().size(), 1u);
        EXPECT_EQ(dialogs_.boxes()[0].caption, QStringLiteral("提示"));
        EXPECT_EQ(dialogs_.boxes()[0].icon, BoxIcon::kInformation);
        EXPECT_EQ(dialogs_.boxes()[0].text, Summary(2, Q(out.path())));
        EXPECT_TRUE(disabled_while_shown)
            << "the start button must be disabled while the summary is up";
        EXPECT_TRUE(btnBatch_->isEnabled());
        EXPECT_EQ(Statuses(), (QStringList{kDone, kDone}));
        const std::string extension = ExtensionOf(type);
        // The extension stays that of the source although the content is now JPEG, so a .png
        // target holds a JPEG stream. The exact set also rules out leftover temporary files.
        EXPECT_EQ(NamesIn(out.path()),
                  (std::set<std::string>{"first" + extension, "second" + extension}));
        for (const fs::path& file : files) ExpectTwoColourJpeg(out.path() / file.filename());
        // The sources are left as they were.
        for (const fs::path& file : files) EXPECT_EQ(ReadBytes(file.string()), PictureBytes(type));
    }
}

TEST_F(BatchWindow, QualityIsTheSliderTimesTen) {
    struct Case {
        int position;
        int dc_step;  // libjpeg's luminance DC step at quality position x 10
    };
    // libjpeg scales its base DC step of 16 by a percentage: 5000 / quality below 50, else 200 - 2
    // x quality. Position 1 is quality 10, 500 percent, 80; position 6 is 60, 80 percent, 12.8
    // rounded to 13; position 9 is 90, 20 percent, 3.2 rounded to 3.
    const Case cases[] = {{1, 80}, {6, 13}, {9, 3}};
    const fs::path picture = WritePicture(ptBMP, pictures_.path(), "one");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        // The same picture is converted three times, so it needs a new folder each time; an
        // existing one.bmp would be skipped and the old quality measured again.
        TempDir out;
        AddPictures(ptBMP, {picture});
        ChooseFolder(Q(out.path()));
        slider_->setValue(c.position);
        Click(btnBatch_);
        EXPECT_EQ(LuminanceDcStep(out.path() / "one.bmp"), c.dc_step);
    }
}

TEST_F(BatchWindow, RowsWhoseTargetExistsAreSkipped) {
    struct Case {
        const char* name;
        std::vector<std::string> sources;   // under pictures_, "out:" for ones in the output folder
        std::vector<std::string> existing;  // names already in the output folder
        std::string folder_suffix;          // added to the output folder's text
        std::vector<bool> converted;
        int summary_count;
    };
    // In "same name twice" both sources aim at a.bmp in the output folder: the first writes it and
    // the second then finds it there. The skip test thus has to see files made earlier in the same
    // pass.
    const Case cases[] = {
        {"second target exists",
         {"a.bmp", "b.bmp", "c.bmp"},
         {"b.bmp"},
         "",
         {true, false, true},
         2},
        {"every target exists", {"a.bmp", "b.bmp"}, {"a.bmp", "b.bmp"}, "", {false, false}, 0},
        {"same name twice", {"a.bmp", "sub/a.bmp"}, {}, "", {true, false}, 1},
        {"picture in the output folder", {"out:a.bmp", "b.bmp"}, {}, "", {false, true}, 1},
        {"folder ending in a separator", {"a.bmp"}, {}, "/", {true}, 1},
        {"folder with a doubled separator", {"a.bmp", "b.bmp"}, {"b.bmp"}, "//", {true, false}, 1},
    };
    // These bytes are no picture, so replacing or re-encoding the file cannot leave them as they
    // are.
    const std::vector<std::uint8_t> kept = {'k', 'e', 'e', 'p'};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir pictures;
        TempDir out;
        std::vector<fs::path> files;
        for (const std::string& source : c.sources) {
            // rfind with position 0 is a prefix test. "out:a.bmp" then loses its first four
            // characters and becomes a.bmp in the output folder.
            const bool in_out = source.rfind("out:", 0) == 0;
            const fs::path path = in_out ? out.path() / source.substr(4) : pictures.path() / source;
            // Needed for sub/a.bmp; for the other sources the folder exists already and the call
            // does nothing.
            fs::create_directories(path.parent_path());
            WriteBytes(path.string(), PictureBytes(ptBMP));
            files.push_back(path);
        }
        for (const std::string& name : c.existing) WriteBytes(out.file(name), kept);
        AddPictures(ptBMP, files);
        ChooseFolder(Q(out.path()) + QString::fromStdString(c.folder_suffix));
        dialogs_.clear();

        Click(btnBatch_);

        // The expected folder is read back from the edit box, since the summary names it as the
        // box shows it, including any separators at its end.
        EXPECT_EQ(BoxTexts(), QStringList{Summary(c.summary_count, edtDir_->text())});
        QStringList statuses;
        for (bool done : c.converted) statuses << (done ? kDone : kNotDone);
        EXPECT_EQ(Statuses(), statuses);
        for (const std::string& name : c.existing)
            EXPECT_EQ(ReadBytes(out.file(name)), kept) << name;
        for (std::size_t i = 0; i < files.size(); ++i) {
            // `converted` runs parallel to the sources and rows. Skipped targets are checked by
            // the loops before and after this one.
            if (!c.converted[i]) continue;
            ExpectTwoColourJpeg(out.path() / files[i].filename());
        }
        // A picture that is its own target is never touched.
        for (const fs::path& file : files) {
            if (file.parent_path() == out.path()) {
                EXPECT_EQ(ReadBytes(file.string()), PictureBytes(ptBMP));
            }
        }
    }
}

TEST_F(BatchWindow, SecondRunSkipsWhatTheFirstConverted) {
    PrepareBatch(ptGIF, {"a", "b", "c"});
    Click(btnBatch_);
    fs::remove(out_.path() / "b.gif");  // only this target has gone since
    dialogs_.clear();

    Click(btnBatch_);

    // Row b was already marked done and is converted again, so the missing target decides and not
    // the status. The summary counts this pass alone: 1, not 3.
    EXPECT_EQ(BoxTexts(), QStringList{Summary(1, Q(out_.path()))});
    ExpectTwoColourJpeg(out_.path() / "b.gif");
}

TEST_F(BatchWindow, PassOverNoRowsStillSumsUp) {
    PrepareBatch(ptBMP, {"a"});
    for (int qty : {0, -3}) {
        SCOPED_TRACE(qty);
        dialogs_.clear();
        // Calls the pass directly, without the button's checks. A count of zero or below converts
        // nothing and still shows the summary with 0.
        window_->CompressBMP(qty, 60);
        EXPECT_EQ(BoxTexts(), QStringList{Summary(0, Q(out_.path()))});
        EXPECT_TRUE(NamesIn(out_.path()).empty());
        EXPECT_EQ(Statuses(), QStringList{kNotDone});
    }
}

TEST_F(BatchWindow, ErrorEndsTheBatchAtItsRow) {
    struct Case {
        const char* name;
        int failing_row;  // 1-based
        // Spoils the batch after the pictures were added; gives what the error box must say
        // after its "错误：": the failing picture, then what failed.
        std::function<std::string()> spoil;
    };
    const Case cases[] = {
        {"source removed", 3,
         [this] {
             const fs::path gone = pictures_.path() / "c.bmp";
             fs::remove(gone);
             return "无法压缩 " + test::Utf8Of(gone) + "：Cannot open file \"" +
                    test::Utf8Of(gone) + "\". " + kNoSuchFile;
         }},
        {"source of another type", 3,
         [this] {
             const fs::path png = pictures_.path() / "c.bmp";
             WriteBytes(png.string(), PictureBytes(ptPNG));
             return test::Utf8Of(png) + " 不是 BMP 图片：Bitmap image is not valid";
         }},
        {"output folder vanished", 1,
         [this] {
             const fs::path gone = out_.path() / "vanished";
             ChooseFolder(Q(gone));
             return "无法压缩 " + test::Utf8Of(pictures_.path() / "a.bmp") +
                    "：Cannot create file \"" + test::Utf8Of(gone / "a.bmp") + "\". " +
                    kNoSuchFolder;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& entry : fs::directory_iterator(out_.path())) fs::remove_all(entry.path());
        PrepareBatch(ptBMP, {"a", "b", "c", "d", "e"});
        const std::string message = c.spoil();
        dialogs_.clear();
        bool disabled_while_shown = false;
        dialogs_.whileBoxShown(
            [&](const ShownBox&) { disabled_while_shown = !btnBatch_->isEnabled(); });

        Click(btnBatch_);

        ASSERT_EQ(dialogs_.boxes().size(), 1u) << "an error box and no summary";
        EXPECT_EQ(dialogs_.boxes()[0].caption, QStringLiteral("错误"));
        EXPECT_EQ(dialogs_.boxes()[0].icon, BoxIcon::kError);
        EXPECT_EQ(dialogs_.boxes()[0].text,
                  QStringLiteral("错误：") + QString::fromStdString(message));
        EXPECT_TRUE(disabled_while_shown);
        EXPECT_TRUE(btnBatch_->isEnabled());
        QStringList statuses;
        std::set<std::string> written;
        const char* stems[] = {"a", "b", "c", "d", "e"};
        for (int row = 1; row <= 5; ++row) {
            statuses << (row < c.failing_row ? kDone : kNotDone);
            if (row < c.failing_row) written.insert(std::string(stems[row - 1]) + ".bmp");
        }
        EXPECT_EQ(Statuses(), statuses);
        const fs::path folder = edtDir_->text().toStdString();
        EXPECT_EQ(fs::exists(folder) ? NamesIn(folder) : std::set<std::string>{}, written);
    }
}

TEST_F(BatchWindow, PassFailsWithThePlainErrorType) {
    // A header that asks for far more than the memory budget.
    BmpLayout layout;
    // 60000 x 60000 is 3.6 billion pixels. The header makes the claim, and the decoder has to
    // refuse it.
    layout.width = 60000;
    layout.height = 60000;
    const fs::path huge = pictures_.path() / "huge.bmp";
    WriteBytes(huge.string(), MakeBmp(layout));
    try {
        // Shows first that the re-encoder itself fails with the specific OutOfMemoryError; the
        // second half then shows what the pass turns that into.
        PictureReencoder(ptBMP).Reencode(huge.string(), out_.file("direct.bmp"), 60);
        FAIL() << "the oversized picture was accepted";
    } catch (const OutOfMemoryError&) {}
    AddPictures(ptBMP, {huge});
    ChooseFolder(Q(out_.path()));

    try {
        // Called directly so that the exception reaches the test. Through the button it would end
        // in an error box.
        window_->CompressBMP(1, 60);
        FAIL() << "the pass did not fail";
    } catch (const Error& error) {
        // The catch would also accept a class derived from Error, so the typeid comparison asks
        // for exactly Error.
        EXPECT_EQ(typeid(error), typeid(Error));
        EXPECT_EQ(error.message(), "Out of memory");
    }
    EXPECT_TRUE(dialogs_.boxes().empty());
    EXPECT_TRUE(NamesIn(out_.path()).empty());
}

TEST_F(BatchWindow, ForeignExceptionLeavesTheClickWithTheButtonEnabled) {
    PrepareBatch(ptBMP, {"a"});
    dialogs_.clear();
    std::vector<bool> enabled_while_shown;
    dialogs_.whileBoxShown([&](const ShownBox& box) {
        enabled_while_shown.push_back(btnBatch_->isEnabled());
        if (box.text.startsWith(QStringLiteral("已成功压缩")))
            throw std::runtime_error("seam gave up");
    });

    Click(btnBatch_);

    // The summary, then the default report of what escaped the click.
    ASSERT_EQ(dialogs_.boxes().size(), 2u);
    EXPECT_EQ(dialogs_.boxes()[1].caption,
              ApplicationTitle(QCoreApplication::applicationFilePath()));
    EXPECT_EQ(dialogs_.boxes()[1].text, QStringLiteral("seam gave up."));
    EXPECT_EQ(enabled_while_shown, (std::vector<bool>{false, true}));
    EXPECT_TRUE(btnBatch_->isEnabled());
    EXPECT_EQ(Statuses(), QStringList{kDone});
}

// ---------------------------------------------------------------- never replacing anything

#ifndef _WIN32  // a FIFO holds the pass, which Windows cannot (see the first such case)
TEST_F(BatchWindow, TargetThatAppearsBeforeTheSaveIsSkippedNotReplaced) {
    // The source is a FIFO: the pass blocks opening it, after its skip test, until the writer
    // below comes; the writer takes the target name before it hands over the picture.
    const fs::path source = pictures_.path() / "a.bmp";
    ASSERT_EQ(::mkfifo(source.c_str(), 0600), 0);
    const fs::path target = out_.path() / "a.bmp";
    const std::vector<std::uint8_t> theirs = {'t', 'h', 'e', 'i', 'r', 's'};
    std::atomic<bool> met{false};
    std::thread writer([&] {
        const int fd = ::open(source.c_str(), O_WRONLY);
        met = true;
        WriteBytes(target.string(), theirs);
        const std::vector<std::uint8_t> picture = PictureBytes(ptBMP);
        [[maybe_unused]] const ssize_t n = ::write(fd, picture.data(), picture.size());
        ::close(fd);
    });
    AddPictures(ptBMP, {source});
    ChooseFolder(Q(out_.path()));
    dialogs_.clear();

    Click(btnBatch_);

    // Releases a writer that the pass never met, so that a fault fails instead of hanging.
    const int release = met ? -1 : ::open(source.c_str(), O_RDONLY | O_NONBLOCK);
    writer.join();
    if (release >= 0) ::close(release);
    EXPECT_TRUE(met) << "the pass never read its source";
    // Taken since the skip test, by another run that got there first: a skip like any other,
    // not an error that ends the pass.
    EXPECT_EQ(BoxTexts(), QStringList{Summary(0, Q(out_.path()))});
    EXPECT_EQ(ReadBytes(target.string()), theirs);
    EXPECT_EQ(NamesIn(out_.path()), std::set<std::string>{"a.bmp"}) << "no temporary file is left";
    EXPECT_EQ(Statuses(), QStringList{kNotDone});
}
#endif

// ---------------------------------------------------------------- the window during a pass

TEST_F(BatchWindow, FolderChosenDuringThePassTakesTheRemainingRows) {
    PrepareBatch(ptPNG, {"a", "b", "c"});
    TempDir later;
    AtStartOfRow(2, [&] { ChooseFolder(Q(later.path())); });
    dialogs_.clear();

    Click(btnBatch_);

    EXPECT_EQ(pumped_actions_, 1);
    // One summary covers all three rows, and it names the folder in force at the end of the pass,
    // not the one it began with.
    EXPECT_EQ(BoxTexts(), QStringList{Summary(3, Q(later.path()))});
    EXPECT_EQ(NamesIn(out_.path()), std::set<std::string>{"a.png"});
    EXPECT_EQ(NamesIn(later.path()), (std::set<std::string>{"b.png", "c.png"}));
    EXPECT_EQ(Statuses(), (QStringList{kDone, kDone, kDone}));
    StartIn(app_.path());
    // A folder chosen in the middle of a pass is remembered like any other choice.
    EXPECT_EQ(SavedOutputDir, Q(later.path()));
}

TEST_F(BatchWindow, ListReplacedDuringThePassIsFollowedByPosition) {
    PrepareBatch(ptBMP, {"a", "b", "c", "d"});
    std::vector<fs::path> replacement{WritePicture(ptBMP, pictures_.path(), "x"),
                                      WritePicture(ptBMP, pictures_.path(), "y"),
                                      WritePicture(ptBMP, pictures_.path(), "z")};
    AtStartOfRow(2, [&] { AddPictures(ptBMP, replacement); });
    dialogs_.clear();

    Click(btnBatch_);

    EXPECT_EQ(pumped_actions_, 1);
    // Rows 2 and 3 come from the new list; row 4 is gone and is never read.
    EXPECT_EQ(BoxTexts(), QStringList{QStringLiteral("错误：图片列表已没有第 4 行（共 4 行）")});
    EXPECT_EQ(Column(0), (QStringList{Q(replacement[0]), Q(replacement[1]), Q(replacement[2])}));
    EXPECT_EQ(Statuses(), (QStringList{kNotDone, kDone, kDone}));
    EXPECT_EQ(NamesIn(out_.path()), (std::set<std::string>{"a.bmp", "y.bmp", "z.bmp"}));
    EXPECT_TRUE(btnBatch_->isEnabled());
}

TEST_F(BatchWindow, TypeChosenDuringThePassRunsOnlyWhenItComesLater) {
    struct Case {
        PictureType chosen;
        QStringList summaries;
    };
    const Case cases[] = {
        // BMP is tested after GIF: its pass follows and skips what the GIF pass wrote.
        {ptBMP, {Summary(2, Q(out_.path())), Summary(0, Q(out_.path()))}},
        // PNG was tested before GIF: nothing follows.
        {ptPNG, {Summary(2, Q(out_.path()))}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ExtensionOf(c.chosen));
        for (const auto& entry : fs::directory_iterator(out_.path())) fs::remove_all(entry.path());
        // Also selects the GIF button again, which the action of the round before had changed.
        PrepareBatch(ptGIF, {"a", "b"});
        // The radio buttons still answer during a pass, and the click handler looks at them again
        // once the pass is over.
        AtStartOfRow(2, [&] { Click(Radio(c.chosen)); });
        dialogs_.clear();
        pumped_actions_ = 0;

        Click(btnBatch_);

        EXPECT_EQ(pumped_actions_, 1);
        EXPECT_EQ(BoxTexts(), c.summaries);
        EXPECT_EQ(NamesIn(out_.path()), (std::set<std::string>{"a.gif", "b.gif"}));
        EXPECT_TRUE(btnBatch_->isEnabled());
    }
}

TEST_F(BatchWindow, FailingRowWhoseTargetAppearsBeforeItsTurnIsSkippedQuietly) {
    // Row 2 cannot be decoded as a BMP; the workers take it up during row 1, but its target
    // appears before its turn, so it is skipped and its failure is never shown.
    PrepareBatch(ptBMP, {"a", "b", "c"});
    // Written after the row was added, so the list still holds b.bmp while its content is now PNG.
    WriteBytes((pictures_.path() / "b.bmp").string(), PictureBytes(ptPNG));
    const std::vector<std::uint8_t> kept = {'k', 'e', 'e', 'p'};
    AtStartOfRow(2, [&] { WriteBytes(out_.file("b.bmp"), kept); });
    dialogs_.clear();

    Click(btnBatch_);

    EXPECT_EQ(pumped_actions_, 1);
    // The count is 2, for a and c, and a single box shows that the decoding failure of row 2 was
    // not reported.
    EXPECT_EQ(BoxTexts(), QStringList{Summary(2, Q(out_.path()))});
    EXPECT_EQ(Statuses(), (QStringList{kDone, kNotDone, kDone}));
    EXPECT_EQ(ReadBytes(out_.file("b.bmp")), kept);
    ExpectTwoColourJpeg(out_.path() / "c.bmp");
}

#ifndef _WIN32  // a FIFO holds the pass, which Windows cannot (see the first such case)
TEST_F(BatchWindow, ListReplacedWhileARowsPictureIsMadeKeepsTheNewRowsStatus) {
    // Row 1's source is a FIFO: its picture is made only once the list has been replaced, which
    // the window does from its pump while it waits. The picture still goes to the target chosen
    // at row 1's turn, but the new list's first row is another picture and is not marked done.
    const fs::path fifo = pictures_.path() / "a.bmp";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path b = WritePicture(ptBMP, pictures_.path(), "b");
    const std::vector<fs::path> replacement{WritePicture(ptBMP, pictures_.path(), "x"),
                                            WritePicture(ptBMP, pictures_.path(), "y")};
    std::atomic<bool> met{false};
    std::mutex replaced_mutex;
    std::condition_variable replaced_changed;
    bool replaced = false;  // guarded by replaced_mutex
    // The flag changes under the mutex, so the writer cannot test it, miss the notification and
    // then sleep. Calling this twice does no harm.
    const auto set_replaced = [&] {
        {
            const std::lock_guard lock(replaced_mutex);
            replaced = true;
        }
        replaced_changed.notify_all();
    };
    std::thread writer([&] {
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        met = true;
        {
            std::unique_lock lock(replaced_mutex);
            // The limit of one minute lets the writer go on even if the list is never replaced, so
            // the test fails at its checks and does not wait for ever.
            replaced_changed.wait_for(lock, std::chrono::minutes(1), [&] { return replaced; });
        }
        const std::vector<std::uint8_t> picture = PictureBytes(ptBMP);
        [[maybe_unused]] const ssize_t n = ::write(fd, picture.data(), picture.size());
        ::close(fd);
    });
    AddPictures(ptBMP, {fifo, b});
    ChooseFolder(Q(out_.path()));
    QTimer watch;
    // The timer belongs to the window's thread and fires only when events are processed, so
    // reaching its body after `met` shows that the pass keeps pumping while it waits for the
    // picture.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!met) return;
        // Stopped first, so that events processed inside AddPictures cannot enter this slot again
        // and replace the list twice.
        watch.stop();
        AddPictures(ptBMP, replacement);
        // Signalled after the list has been replaced; the picture of row 1 can therefore be
        // completed only when the new rows are in place.
        set_replaced();
    });
    watch.start(1);
    dialogs_.clear();

    Click(btnBatch_);

    // Releases a writer that the pass never met, so that a fault fails instead of hanging.
    const int release = met ? -1 : ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    // Needed when the pass never met the writer: once released from its open, the writer would
    // otherwise wait out the full minute before the join.
    set_replaced();
    writer.join();
    if (release >= 0) ::close(release);
    EXPECT_TRUE(met) << "the pass never read row 1's source";
    // The two conversions are the old row 1, saved as a.bmp, and the new row 2, y. Picture b was
    // replaced before its turn and x took a position that had already been passed.
    EXPECT_EQ(BoxTexts(), QStringList{Summary(2, Q(out_.path()))});
    EXPECT_EQ(Column(0), (QStringList{Q(replacement[0]), Q(replacement[1])}));
    EXPECT_EQ(Statuses(), (QStringList{kNotDone, kDone}));
    EXPECT_EQ(NamesIn(out_.path()), (std::set<std::string>{"a.bmp", "y.bmp"}));
    ExpectTwoColourJpeg(out_.path() / "a.bmp");
}
#endif

TEST_F(BatchWindow, ClosingTheWindowDuringABatchEndsTheProgramAfterItsBox) {
    struct Case {
        const char* name;
        int close_at_row;  // the row in whose turn the window is closed
        int failing_row;   // 0: none
        QString box;
    };
    const Case cases[] = {
        {"in the middle", 2, 0, Summary(4, Q(out_.path()))},
        {"in the last row's turn", 4, 0, Summary(4, Q(out_.path()))},
        {"before an error", 2, 3, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& entry : fs::directory_iterator(out_.path())) fs::remove_all(entry.path());
        window_->show();
        window_->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
        PrepareBatch(ptBMP, {"a", "b", "c", "d"});
        if (c.failing_row) WriteBytes((pictures_.path() / "c.bmp").string(), PictureBytes(ptPNG));
        const QString box = c.failing_row
                                ? QStringLiteral("错误：") + Q(pictures_.path() / "c.bmp") +
                                      QStringLiteral(" 不是 BMP 图片：Bitmap image is not valid")
                                : c.box;
        bool visible_after_close = false;
        AtStartOfRow(c.close_at_row, [&] {
            window_->close();
            visible_after_close = window_->isVisible();
        });
        bool owner_shown_with_box = false;
        dialogs_.clear();
        dialogs_.whileBoxShown([&](const ShownBox& shown) {
            owner_shown_with_box = shown.owner == window_.get() && window_->isVisible();
        });
        // The click comes from the program's own event loop, which must end after the box.
        QTimer::singleShot(0, btnBatch_, [this] { Click(btnBatch_); });
        QTimer stuck;
        stuck.setSingleShot(true);
        QObject::connect(&stuck, &QTimer::timeout, [] { QCoreApplication::exit(2); });
        stuck.start(120000);
        pumped_actions_ = 0;

        const int exit_code = QCoreApplication::exec();

        EXPECT_EQ(exit_code, 0) << "the event loop did not end after the box";
        EXPECT_EQ(pumped_actions_, 1);
        EXPECT_TRUE(visible_after_close) << "the pass and its window go on to the end";
        EXPECT_EQ(BoxTexts(), QStringList{box});
        EXPECT_TRUE(owner_shown_with_box) << "the box belongs to the window, shown with it";
        EXPECT_FALSE(window_->isVisible());
        EXPECT_EQ(NamesIn(out_.path()).size(), c.failing_row ? 2u : 4u);
    }
}

}  // namespace
}  // namespace zumbrela::test
