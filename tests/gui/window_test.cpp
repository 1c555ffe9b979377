// The main window as built and as first shown: controls, texts, look, the quality caption,
// the restored output folder, the leftover updater and the home-page link.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSlider>
#include <QAbstractItemModel>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <cstdlib>
#include <filesystem>

#include "build_config.h"
#include "gui/support/main_window.h"
#include "gui/support/qt_path.h"
#include "gui/support/scripted_dialogs.h"
#include "support/temp_dir.h"
#include "update/ThreadMsg.h"

namespace zumbrela {
namespace {

using test::Child;
using test::Q;
using test::ScriptedDialogs;
using test::TempDir;

// Builds the real main window in a temporary folder of the test's own and checks it from outside:
// controls are found by object name, then their geometry, text, palette or painted pixels are
// compared with fixed values. Show creates the window, and child and text dereference window_, so
// they work only after it. A test that needs files in the folder at first show therefore writes
// them before calling Show. Message boxes and opened addresses land in dialogs_ instead of on the
// screen. The test of the remembered folder leaves window_ null and builds one window per
// configuration.
class MainWindow : public ::testing::Test {
protected:
    void Show() { window_ = test::ShowMainWindow(dir_.path()); }
    template <typename Widget>
    Widget* child(const char* name) {
        return Child<Widget>(*window_, name);
    }
    // QLabel, QAbstractButton and QLineEdit have no common base with text(), so the three are
    // tried in turn; push, tool and radio buttons all match the second. An unknown name records a
    // failure, so a test that expects an empty text, as for edtDir, can't pass on a missing
    // control.
    QString text(const char* name) {
        if (auto* label = window_->findChild<QLabel*>(name)) return label->text();
        if (auto* button = window_->findChild<QAbstractButton*>(name)) return button->text();
        if (auto* edit = window_->findChild<QLineEdit*>(name)) return edit->text();
        ADD_FAILURE() << "no text control " << name;
        return {};
    }

    // Members are destroyed in reverse order: the window goes first, while dialogs_ and the folder
    // it works in still exist.
    TempDir dir_;
    ScriptedDialogs dialogs_;
    std::unique_ptr<TfrmMain> window_;
};

TEST_F(MainWindow, ControlsStandWhereTheFormPutsThem) {
    Show();
    // QWidget::size() leaves out the window frame, so this is the area the panels share: 305 + 714
    // = 1019 across and 638 + 31 = 669 down.
    EXPECT_EQ(window_->size(), QSize(1019, 669));
    struct Place {
        const char* name;
        const char* parent;
        QRect geometry;  // an empty size: only the position is fixed (labels fit their text)
    };
    // Positions are relative to the parent named beside them. Panel4 ends where Panel1 does, 451 +
    // 187 = 638, and pnlUpdate ends at the right edge of Panel3, 593 + 426 = 1019.
    const Place places[] = {
        {"Panel1", "TfrmMain", {0, 0, 305, 638}},
        {"btnAdd", "Panel1", {16, 16, 273, 41}},
        {"rbPNG", "Panel1", {16, 80, 193, 17}},
        {"rbJPG", "Panel1", {16, 103, 193, 17}},
        {"rbGIF", "Panel1", {16, 126, 177, 17}},
        {"rbBMP", "Panel1", {16, 149, 177, 17}},
        {"Label1", "Panel1", {17, 215, 0, 0}},
        {"TrackBar1", "Panel1", {8, 240, 291, 33}},
        {"Panel4", "Panel1", {0, 451, 305, 187}},
        {"Label8", "Panel4", {16, 32, 0, 0}},
        {"edtDir", "Panel4", {16, 86, 246, 27}},
        {"btnDir", "Panel4", {262, 85, 27, 29}},
        {"btnBatch", "Panel4", {15, 135, 274, 41}},
        {"Panel2", "TfrmMain", {305, 0, 714, 638}},
        {"ListView1", "Panel2", {0, 0, 714, 638}},
        {"Panel3", "TfrmMain", {0, 638, 1019, 31}},
        {"Image3", "Panel3", {124, 9, 16, 16}},
        {"Label6", "Panel3", {143, 5, 0, 0}},
        {"Label7", "Panel3", {237, 6, 0, 0}},
        {"pnlUpdate", "Panel3", {593, 0, 426, 31}},
        {"lbUpdateTip", "pnlUpdate", {8, 7, 0, 0}},
        {"ProgressBar1", "pnlUpdate", {101, 4, 318, 24}},
    };
    for (const Place& place : places) {
        SCOPED_TRACE(place.name);
        QWidget* widget = child<QWidget>(place.name);
        // An ASSERT, since the lines below dereference the pointer; it ends the whole test, not
        // just this entry.
        ASSERT_NE(widget, nullptr);
        // The same numbers under another parent would be another place in the window, so the
        // parent is checked along with them.
        EXPECT_EQ(widget->parentWidget()->objectName(), place.parent);
        if (place.geometry.isEmpty()) {
            EXPECT_EQ(widget->pos(), place.geometry.topLeft());
        } else {
            EXPECT_EQ(widget->geometry(), place.geometry);
        }
    }
    // The edit box's caption stands directly above it.
    const QWidget* caption = child<QLabel>("edtDirLabel");
    EXPECT_EQ(caption->x(), 16);
    // QRect::bottom() is the last row inside the rectangle, so + 1 is the first row below it. With
    // a gap of 3 the edit box starts at 86, which puts the caption's last row at 82.
    EXPECT_EQ(caption->geometry().bottom() + 1 + 3, 86);
}

TEST_F(MainWindow, EdgePanelsFollowAResize) {
    Show();
    window_->resize(1200, 800);
    // The panels may be laid out only once the resize event is handled, so wait for one of them
    // before measuring the others.
    ASSERT_TRUE(QTest::qWaitFor([&] { return child<QWidget>("Panel3")->width() == 1200; }));
    // The strip below keeps its height of 31, which leaves 800 - 31 = 769 for the panels above it;
    // Panel2 takes the width left over, 1200 - 305 = 895.
    EXPECT_EQ(child<QWidget>("Panel1")->geometry(), QRect(0, 0, 305, 769));
    EXPECT_EQ(child<QWidget>("Panel4")->geometry(), QRect(0, 769 - 187, 305, 187));
    EXPECT_EQ(child<QWidget>("Panel2")->geometry(), QRect(305, 0, 895, 769));
    EXPECT_EQ(child<QWidget>("Panel3")->geometry(), QRect(0, 769, 1200, 31));
    // The update panel keeps its width and sticks to the right edge, at 1200 - 426 = 774, even
    // though it starts hidden.
    EXPECT_EQ(child<QWidget>("pnlUpdate")->geometry(), QRect(1200 - 426, 0, 426, 31));
}

TEST_F(MainWindow, TextsAreTheFormsOwn) {
    Show();
    EXPECT_EQ(window_->windowTitle(), "翠栎压图");
    // Label1 starts without a blank before the percent sign. The captions written when the slider
    // moves have one, so the two forms must not be unified here.
    const std::pair<const char*, QString> texts[] = {
        {"btnAdd", "添加图片"},
        {"rbPNG", "压缩 PNG 图片"},
        {"rbJPG", "压缩 JPG/JPEG 图片"},
        {"rbGIF", "压缩 GIF 图片"},
        {"rbBMP", "压缩 BMP 图片"},
        {"Label1", "图片质量（60%）"},
        {"Label8", "注：如有同名文件将忽略保存"},
        {"edtDirLabel", "压缩后的图片保存位置"},
        {"edtDir", ""},
        {"btnBatch", "开始批量压缩"},
        {"Label6", "官网"},
        {"lbUpdateTip", "正在下载更新..."},
    };
    for (const auto& [name, expected] : texts) {
        SCOPED_TRACE(name);
        EXPECT_EQ(text(name), expected);
    }
    EXPECT_EQ(child<QLabel>("edtDirLabel")->buddy(), child<QLineEdit>("edtDir"));
}

TEST_F(MainWindow, ControlsStartAsTheFormSets) {
    Show();
    // No format is chosen at the start. Auto-exclusive buttons allow that state, but once one is
    // checked, checking a sibling under the same parent unchecks it.
    for (const char* name : {"rbPNG", "rbJPG", "rbGIF", "rbBMP"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(child<QRadioButton>(name)->isChecked());
        EXPECT_TRUE(child<QRadioButton>(name)->autoExclusive());
    }
    // Two clicks, because only the second can show that choosing one button releases another.
    QTest::mouseClick(child<QRadioButton>("rbGIF"), Qt::LeftButton);
    QTest::mouseClick(child<QRadioButton>("rbPNG"), Qt::LeftButton);
    EXPECT_TRUE(child<QRadioButton>("rbPNG")->isChecked());
    EXPECT_FALSE(child<QRadioButton>("rbGIF")->isChecked());

    const QSlider* slider = child<QSlider>("TrackBar1");
    EXPECT_EQ(slider->orientation(), Qt::Horizontal);
    EXPECT_EQ(slider->minimum(), 1);
    EXPECT_EQ(slider->maximum(), 9);
    EXPECT_EQ(slider->pageStep(), 1);
    // One step stands for ten per cent, so 6 agrees with the 60% that Label1 shows at the start.
    EXPECT_EQ(slider->value(), 6);

    EXPECT_TRUE(child<QLineEdit>("edtDir")->isReadOnly());
    // Without focus the folder button stays out of the tab order, which TabOrderFollowsTheForm
    // relies on.
    EXPECT_EQ(child<QToolButton>("btnDir")->focusPolicy(), Qt::NoFocus);
    EXPECT_TRUE(child<QToolButton>("btnDir")->autoRaise());
    EXPECT_EQ(child<QPushButton>("btnBatch")->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(child<QLabel>("Label6")->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_FALSE(child<QWidget>("pnlUpdate")->isVisible());
    EXPECT_FALSE(child<QProgressBar>("ProgressBar1")->isTextVisible());

    const QTableView* list = child<QTableView>("ListView1");
    // The loop below indexes four columns, so a different count has to end the test here.
    ASSERT_EQ(list->model()->columnCount(), 4);
    const std::pair<QString, int> columns[] = {
        {"所在位置", 450}, {"类型", 60}, {"大小（KB）", 100}, {"状态", 60}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(list->model()->headerData(i, Qt::Horizontal).toString(), columns[i].first);
        EXPECT_EQ(list->columnWidth(i), columns[i].second);
    }
    EXPECT_EQ(list->model()->rowCount(), 0);
    EXPECT_TRUE(list->showGrid());
    EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(list->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(list->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_FALSE(list->verticalHeader()->isVisible());
}

TEST_F(MainWindow, TabOrderFollowsTheForm) {
    Show();
    const char* expected[] = {"btnAdd", "rbPNG",    "rbJPG",     "rbGIF",     "rbBMP",
                              "edtDir", "btnBatch", "TrackBar1", "ListView1", "Label6"};
    QStringList order;
    // The focus chain is a ring, so the walk starts and ends at btnAdd. The condition stands at
    // the end because at the start it would stop the loop at once.
    QWidget* widget = child<QWidget>("btnAdd");
    do {
        // The chain also holds widgets that Tab doesn't stop at, such as the panels. The focus
        // policy is a set of bits, so testing the TabFocus bit accepts StrongFocus too and leaves
        // out NoFocus and ClickFocus.
        if (widget->focusPolicy() & Qt::TabFocus) order << widget->objectName();
        widget = widget->nextInFocusChain();
    } while (widget != child<QWidget>("btnAdd"));
    QStringList wanted;
    for (const char* name : expected) wanted << name;
    EXPECT_EQ(order, wanted);
}

TEST_F(MainWindow, LooksAsDesigned) {
    Show();
    struct FontCase {
        const char* name;
        int pixels;
    };
    const FontCase fonts[] = {{"TfrmMain", 13}, {"rbPNG", 13},  {"Label1", 13},
                              {"Label8", 13},   {"edtDir", 13}, {"btnAdd", 16},
                              {"btnBatch", 16}, {"Label6", 16}, {"Label7", 16}};
    for (const FontCase& font : fonts) {
        SCOPED_TRACE(font.name);
        // child() searches below the window, so the window itself has to be picked by name. The
        // std::string makes this a comparison of text instead of pointers, and the cast gives both
        // branches one type.
        const QWidget* widget = font.name == std::string("TfrmMain")
                                    ? window_.get()
                                    : static_cast<const QWidget*>(child<QWidget>(font.name));
        // pixelSize() is -1 for a font set in points, so this fixes the unit as well as the size.
        EXPECT_EQ(widget->font().pixelSize(), font.pixels);
        // family() returns the family asked for, not the one the system substituted, so the font
        // needn't be installed where the tests run.
        EXPECT_EQ(widget->font().family(), "微软雅黑");
    }

    struct ColourCase {
        const char* name;
        QPalette::ColorRole role;
        QColor colour;
    };
    const ColourCase colours[] = {
        {"Panel3", QPalette::Window, QColor(0xF3, 0xF3, 0xF3)},
        {"Label8", QPalette::WindowText, QColor(255, 0, 0)},
        {"Label6", QPalette::WindowText, QColor(0, 0, 0)},
        {"Label7", QPalette::WindowText, QColor(0, 0, 0)},
        // The left panels show the window's white through them.
        {"Panel1", QPalette::Window, QColor(255, 255, 255)},
        {"Panel4", QPalette::Window, QColor(255, 255, 255)},
    };
    for (const ColourCase& c : colours) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(child<QWidget>(c.name)->palette().color(c.role), c.colour);
    }
    EXPECT_EQ(window_->palette().color(QPalette::Window), QColor(255, 255, 255));
    EXPECT_TRUE(window_->autoFillBackground());
    EXPECT_TRUE(child<QWidget>("Panel3")->autoFillBackground());
    // Panel1 reports white in its palette but doesn't fill its background; the white seen there is
    // the window's own. A palette therefore proves nothing about painting, which is why pixels are
    // sampled next.
    EXPECT_FALSE(child<QWidget>("Panel1")->autoFillBackground());

    // What a person sees: sample the painted window.
    const QImage painted = window_->grab().toImage();
    // The point lies right of the slider, which ends at 8 + 291 = 299, and above Panel4, which
    // starts at 451. The second point is on the strip where the hidden update panel would
    // otherwise lie.
    EXPECT_EQ(QColor(painted.pixel(300, 400)), QColor(255, 255, 255));      // Panel1, empty part
    EXPECT_EQ(QColor(painted.pixel(1010, 660)), QColor(0xF3, 0xF3, 0xF3));  // status strip

    // QIcon gives a smaller pixmap when it has nothing as large as requested, so this size shows
    // that the icon holds a picture of at least 64 pixels.
    EXPECT_EQ(window_->windowIcon().pixmap(64, 64).size(), QSize(64, 64));
    for (const char* name : {"btnAdd", "btnDir", "btnBatch"}) {
        SCOPED_TRACE(name);
        const auto* button = child<QAbstractButton>(name);
        EXPECT_EQ(button->iconSize(), QSize(24, 24));
        // Exactly one size, equal to iconSize, means that the picture is drawn without scaling.
        EXPECT_EQ(button->icon().availableSizes(), QList<QSize>{QSize(24, 24)});
        // The picture's background lets the button face show through.
        const QImage glyph = button->icon().pixmap(24, 24).toImage();
        // The bottom-left corner is fully clear and the centre fully opaque.
        EXPECT_EQ(qAlpha(glyph.pixel(0, 23)), 0);
        EXPECT_EQ(qAlpha(glyph.pixel(12, 12)), 255);
    }
    const QPixmap link = child<QLabel>("Image3")->pixmap();
    EXPECT_EQ(link.size(), QSize(16, 16));
    EXPECT_TRUE(link.hasAlphaChannel());
    EXPECT_TRUE(child<QLabel>("Image3")->hasScaledContents());
}

TEST_F(MainWindow, IsCentredOnTheScreen) {
    Show();
    const QRect area = window_->screen()->availableGeometry();
    const QPoint offset = window_->geometry().center() - area.center();
    // The window system may nudge a window by its frame, never by more.
    const QSize frame = window_->frameGeometry().size() - window_->size();
    // Without a frame the allowance would be 0, yet halving an odd size can still put the centres
    // one pixel apart, hence at least 1.
    EXPECT_LE(std::abs(offset.x()), std::max(frame.width(), 1)) << offset.x();
    EXPECT_LE(std::abs(offset.y()), std::max(frame.height(), 1)) << offset.y();
}

TEST_F(MainWindow, QualityCaptionFollowsTheSlider) {
    Show();
    QSlider* slider = child<QSlider>("TrackBar1");
    QLabel* caption = child<QLabel>("Label1");
    EXPECT_EQ(caption->text(), "图片质量（60%）");
    // Starts with 7 because the slider already stands at 6, and QSlider signals only a change of
    // value: setting 6 first would leave the caption as it was. The second step returns to 6 and
    // gets the form with the blank.
    const std::pair<int, QString> steps[] = {{7, "图片质量（70 %）"},
                                             {6, "图片质量（60 %）"},
                                             {1, "图片质量（10 %）"},
                                             {9, "图片质量（90 %）"}};
    for (const auto& [position, expected] : steps) {
        SCOPED_TRACE(position);
        slider->setValue(position);
        EXPECT_EQ(caption->text(), expected);
        // The label is fitted to the new text each time; a width left from a shorter caption would
        // cut it off.
        EXPECT_EQ(caption->width(), caption->sizeHint().width());
    }
    // From the keyboard, as a user moves it.
    slider->setFocus();
    // The loop ended at 9, so Left gives 8. The first Right returns to 9 and the second runs into
    // the maximum, where value and caption must stay.
    QTest::keyClick(slider, Qt::Key_Left);
    EXPECT_EQ(caption->text(), "图片质量（80 %）");
    QTest::keyClick(slider, Qt::Key_Right);
    QTest::keyClick(slider, Qt::Key_Right);
    EXPECT_EQ(slider->value(), 9);
    EXPECT_EQ(caption->text(), "图片质量（90 %）");
}

TEST_F(MainWindow, FirstShowRestoresTheRememberedFolder) {
    TempDir folders;
    // The name has a blank and characters outside ASCII, so reading the setting is tested for
    // both.
    const std::filesystem::path existing = folders.path() / test::PathOf("输出 图片");
    std::filesystem::create_directory(existing);
#ifndef _WIN32  // Windows lets only privileged users make links
    std::filesystem::create_directory_symlink(existing, folders.path() / "link");
#endif
    struct Case {
        const char* name;
        // No value means that no config.ini is written at all, which differs from a file whose
        // setting is empty.
        std::optional<std::string> config;
        QString shown;
    };
    const std::string dir = test::Utf8Of(existing);
    const Case cases[] = {
        {"existing", "[cfg]\noutputdir=" + dir + "\n", Q(existing)},
        {"blank_padded", "[cfg]\noutputdir = " + dir + "   \n", Q(existing)},
        {"quoted_with_blanks", "[cfg]\noutputdir=\"" + dir + "\"\n", Q(existing)},
#ifndef _WIN32
        {"link_to_a_folder", "[cfg]\noutputdir=" + test::Utf8Of(folders.path() / "link") + "\n",
         Q(folders.path() / "link")},
#endif
        {"deleted", "[cfg]\noutputdir=" + test::Utf8Of(folders.path() / "gone") + "\n", ""},
        {"a_file", "[cfg]\noutputdir=" + test::Utf8Of(folders.path() / "file") + "\n", ""},
        {"empty", "[cfg]\noutputdir=\n", ""},
        {"no_config", std::nullopt, ""},
    };
    // Must exist before the loop, or the a_file case would just repeat the deleted one: a path
    // that exists but isn't a folder is dropped as well.
    test::WriteBytes(folders.file("file"), {'x'});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new program folder per case keeps one case's config.ini from reaching the next.
        TempDir app;
        std::vector<std::uint8_t> written;
        if (c.config) {
            test::WriteConfig(app.path(), *c.config);
            written = test::ReadBytes(test::Utf8Of(app.path() / "config.ini"));
        }
        auto window = test::ShowMainWindow(app.path());
        EXPECT_EQ(Child<QLineEdit>(*window, "edtDir")->text(), c.shown);
        // The read-only folder box has the focus at first show, although btnAdd comes first in the
        // tab order.
        EXPECT_EQ(QApplication::focusWidget(), Child<QLineEdit>(*window, "edtDir"));
        // config.ini is only read: a dropped folder stays in it until the user picks one.
        if (c.config) {
            EXPECT_EQ(test::ReadBytes(test::Utf8Of(app.path() / "config.ini")), written);
        } else {
            EXPECT_FALSE(std::filesystem::exists(app.path() / "config.ini"));
        }
    }
}

TEST_F(MainWindow, FirstShowWritesTheVersion) {
    Show();
    EXPECT_EQ(text("Label7"), "软件版本：V1");
    // The version is longer or shorter from build to build, so the label must be refitted to it.
    EXPECT_EQ(child<QLabel>("Label7")->width(), child<QLabel>("Label7")->sizeHint().width());
}

TEST_F(MainWindow, FirstShowRemovesTheLeftoverUpdaterOnce) {
    // Has to be there before Show, since the removal belongs to the first show.
    test::WriteBytes(dir_.file("zumbrelaupdate.exe"), {'M', 'Z'});
    Show();
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "zumbrelaupdate.exe"));

    // Only the first show does it: a file that appears later is left to its owner.
    test::WriteBytes(dir_.file("zumbrelaupdate.exe"), {'M', 'Z'});
    window_->hide();
    window_->show();
    // Waits until the second show has really happened; checking earlier could pass before the
    // window had a chance to remove the file.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    EXPECT_TRUE(std::filesystem::exists(dir_.path() / "zumbrelaupdate.exe"));
}

TEST_F(MainWindow, FolderNamedLikeTheUpdaterIsNotRemoved) {
    std::filesystem::create_directory(dir_.path() / "zumbrelaupdate.exe");
    Show();
    EXPECT_TRUE(std::filesystem::is_directory(dir_.path() / "zumbrelaupdate.exe"));
    // Leaving the folder alone is no error to report, so no message box may appear either.
    EXPECT_TRUE(dialogs_.boxes().empty());
}

TEST_F(MainWindow, HomePageLinkOpensTheHomePage) {
    Show();
    // The right button comes first, while the list of opened addresses is still empty, so an
    // address it opened couldn't be mistaken for the left button's.
    QTest::mouseClick(child<QLabel>("Label6"), Qt::RightButton);
    EXPECT_TRUE(dialogs_.openedUrls().empty());
    QTest::mouseClick(child<QLabel>("Label6"), Qt::LeftButton);
    ASSERT_EQ(dialogs_.openedUrls().size(), 1u);
    EXPECT_EQ(dialogs_.openedUrls()[0], QUrl(QString::fromUtf8(build::kHomePageAddress)));
    // The address comes from the build configuration, but its path is fixed here, so changing one
    // without the other fails.
    EXPECT_EQ(dialogs_.openedUrls()[0].path(), "/tools");
    EXPECT_TRUE(dialogs_.boxes().empty());
}

TEST_F(MainWindow, UpdateNoticeIsTakenByTheWindow) {
    Show();
    // sendEvent delivers at once and doesn't take ownership, so the event may live on the stack;
    // postEvent would need one from the heap. The result is what the window's handler returned, so
    // true means that the window took it.
    ThreadMsgEvent notice(nullptr);
    EXPECT_TRUE(QCoreApplication::sendEvent(window_.get(), &notice));
}

}  // namespace
}  // namespace zumbrela
