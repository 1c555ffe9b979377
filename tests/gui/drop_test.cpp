// Files and folders dropped onto the picture list from a file manager, through the real main
// window with synthetic drag-and-drop events: a confirmed pick in the file-open dialog by other
// means.
#include <QCoreApplication>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QAbstractItemModel>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <QUrl>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "gui/support/main_window.h"
#include "gui/support/qstring_print.h"
#include "gui/support/qt_path.h"
#include "gui/support/scripted_dialogs.h"
#include "imaging/picture_reencoder.h"
#include "support/bmp_fixtures.h"
#include "support/temp_dir.h"

namespace zumbrela::test {
namespace {

namespace fs = std::filesystem;

class DropWindow : public ::testing::Test {
protected:
    void SetUp() override {
        window_ = ShowMainWindow(app_.path());
        list_ = Child<QTableView>(*window_, "ListView1");
        ASSERT_NE(list_, nullptr);
    }

    QRadioButton* Radio(PictureType type) const { return TypeButton(*window_, type); }

    // The user cannot clear the group; a test does, to reach the state of a fresh window.
    void ChooseNoType() const {
        for (PictureType type : {ptPNG, ptJPG, ptGIF, ptBMP}) {
            Radio(type)->setAutoExclusive(false);
            Radio(type)->setChecked(false);
            Radio(type)->setAutoExclusive(true);
        }
    }

    // A small real BMP, so a pass can convert the rows a drop made.
    fs::path Picture(const std::string& name) const {
        const fs::path path = pictures_.path() / name;
        WriteBytes(path.string(), MakeBmp24(4, 2, [](int, int) { return Rgb8{9, 99, 199}; }));
        return path;
    }

    static QMimeData* Files(const QList<QUrl>& urls) {
        auto* data = new QMimeData;
        data->setUrls(urls);
        return data;
    }

    // A file manager's drag over the list and its drop, as the window system delivers them,
    // offering copy and move; then whatever the drop left to be done once it is over. Gives
    // the action the drop was answered with, or nothing when it was refused.
    std::optional<Qt::DropAction> Drop(const QList<QUrl>& urls) {
        const std::unique_ptr<QMimeData> data(Files(urls));
        QWidget* target = list_->viewport();
        const QPoint where = target->rect().center();
        const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction;
        QDragEnterEvent enter(where, offered, data.get(), Qt::LeftButton, Qt::NoModifier);
        enter.setDropAction(Qt::MoveAction);
        QCoreApplication::sendEvent(target, &enter);
        if (!enter.isAccepted()) return std::nullopt;
        QDragMoveEvent move(where, offered, data.get(), Qt::LeftButton, Qt::NoModifier);
        move.setDropAction(Qt::MoveAction);
        QCoreApplication::sendEvent(target, &move);
        if (!move.isAccepted()) return std::nullopt;
        QDropEvent drop(QPointF(where), offered, data.get(), Qt::LeftButton, Qt::NoModifier);
        drop.setDropAction(Qt::MoveAction);
        QCoreApplication::sendEvent(target, &drop);
        QCoreApplication::sendPostedEvents(window_.get(), QEvent::MetaCall);
        if (!drop.isAccepted()) return std::nullopt;
        WaitForWholeList(*window_);
        return drop.dropAction();
    }

    std::optional<Qt::DropAction> DropFiles(const std::vector<fs::path>& files) {
        QList<QUrl> urls;
        for (const fs::path& file : files) urls << QUrl::fromLocalFile(Q(file));
        return Drop(urls);
    }

    QStringList Column(int column) const { return ColumnTexts(*list_, column); }

    // One row from an earlier pick, already converted: what a drop must keep or replace.
    void PickEarlierRow() {
        Radio(ptBMP)->click();
        dialogs_.pickFiles(QStringList{Q(Picture("earlier.bmp"))});
        QTest::mouseClick(Child<QPushButton>(*window_, "btnAdd"), Qt::LeftButton);
        WaitForWholeList(*window_);
        fs::remove(earlier_out_.path() / "earlier.bmp");
        dialogs_.pickFolder(Q(earlier_out_.path()));
        QTest::mouseClick(Child<QToolButton>(*window_, "btnDir"), Qt::LeftButton);
        QTest::mouseClick(Child<QPushButton>(*window_, "btnBatch"), Qt::LeftButton);
        ASSERT_EQ(Column(3), QStringList{kDone});
        dialogs_.clear();
    }

    TempDir app_;
    TempDir pictures_;
    TempDir earlier_out_;
    ScriptedDialogs dialogs_;
    std::unique_ptr<TfrmMain> window_;
    QTableView* list_ = nullptr;
};

TEST_F(DropWindow, DroppedFilesReplaceTheRowsAsAConfirmedPickWould) {
    struct Case {
        const char* name;
        std::optional<PictureType> type;
        std::vector<std::string> dropped;  // a trailing "/" makes a folder
        std::vector<std::string> rows;     // empty: the earlier row stays as it was
        bool warned;
    };
    const Case cases[] = {
        {"no_type_chosen", std::nullopt, {"a.png", "b.bmp"}, {}, true},
        {"matching_and_other_extensions",
         ptPNG,
         {"a.png", "b.jpg", "c.txt", "d.png", "png", "e.png.bak"},
         {"a.png", "d.png"},
         false},
        // Qt's own file-open dialog lists these under "*.png" too.
        {"capitals_as_the_filter_takes_them",
         ptPNG,
         {"A.PNG", "b.Png", "c.png", "D.pNG", "e.PNGX"},
         {"A.PNG", "b.Png", "c.png", "D.pNG"},
         false},
        {"both_jpeg_spellings_in_the_order_given",
         ptJPG,
         {"z.jpeg", "y.JPG", "x.JPEG", "w.jpg", "v.Jpeg", "u.jpe"},
         {"z.jpeg", "y.JPG", "x.JPEG", "w.jpg", "v.Jpeg"},
         false},
        {"empty_folders_bring_nothing",
         ptBMP,
         {"album.bmp/", "one.bmp", "photos/"},
         {"one.bmp"},
         false},
        {"nothing_acceptable", ptGIF, {"album.gif/", "a.png", "b.bmp"}, {}, false},
        {"no_type_and_nothing_acceptable", std::nullopt, {"album/"}, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PickEarlierRow();
        const QStringList earlier = Column(0);
        if (c.type)
            Radio(*c.type)->click();
        else
            ChooseNoType();
        std::vector<fs::path> dropped;
        for (const std::string& name : c.dropped) {
            const fs::path path = pictures_.path() / c.name / name;
            fs::create_directories(name.ends_with('/') ? path : path.parent_path());
            if (!name.ends_with('/')) WriteBytes(path.string(), {'x', 'y'});
            dropped.push_back(name.ends_with('/') ? path.parent_path() : path);
        }

        EXPECT_EQ(DropFiles(dropped), Qt::CopyAction);

        QStringList rows;
        for (const std::string& name : c.rows) rows << Q(pictures_.path() / c.name / name);
        if (rows.isEmpty()) {
            EXPECT_EQ(Column(0), earlier);
            EXPECT_EQ(Column(3), QStringList{kDone});
        } else {
            EXPECT_EQ(Column(0), rows);
            EXPECT_EQ(Column(1).size(), rows.size());
            EXPECT_EQ(Column(2), QStringList(rows.size(), QStringLiteral("0.0")));
            EXPECT_EQ(Column(3), QStringList(rows.size(), kNotDone));
        }
        QStringList boxes;
        for (const ShownBox& box : dialogs_.boxes()) boxes << box.caption + u'|' + box.text;
        EXPECT_EQ(boxes,
                  c.warned ? QStringList{QStringLiteral("警告|") + kPickTypeFirst} : QStringList{});
        EXPECT_TRUE(dialogs_.fileDialogFilters().empty()) << "a drop opens no dialog";
        dialogs_.clear();
    }
}

// A folder stands for the pictures of the type inside it at every depth, in the order the
// command line's --recursive lists them: each folder's entries by the bytes of their names, a
// subfolder where its name falls, a folder reached again walked once; mixed with the files
// dropped beside it in the order given.
TEST_F(DropWindow, DroppedFoldersBringThePicturesInsideThemInTheWalksOrder) {
    Radio(ptPNG)->click();
    const fs::path tree = pictures_.path() / "tree";
    for (const char* name : {"b.png", "A.PNG", "z.txt", "sub/c.png", "sub/deeper/d.Png",
                             "sub/deeper/e.gif", "other/f.png"}) {
        fs::create_directories((tree / name).parent_path());
        WriteBytes((tree / name).string(), {'x', 'y'});
    }
    fs::create_directories(tree / "empty");
    const fs::path loose = pictures_.path() / "loose.png";
    WriteBytes(loose.string(), {'x'});
    QStringList rows{Q(tree / "A.PNG"), Q(tree / "b.png")};
#ifndef _WIN32  // only privileged users may make links on Windows, and it has no FIFOs
    // "link" comes before "sub", so sub's pictures come through it, and sub itself is then
    // a folder walked already; "loop" leads back to the tree.
    fs::create_directory_symlink("sub", tree / "link");
    fs::create_directory_symlink(".", tree / "loop");
    ASSERT_EQ(::mkfifo((tree / "fifo.png").c_str(), 0600), 0);
    rows << Q(tree / "link" / "c.png") << Q(tree / "link" / "deeper" / "d.Png");
    rows << Q(tree / "other" / "f.png");
#else
    rows << Q(tree / "other" / "f.png") << Q(tree / "sub" / "c.png")
         << Q(tree / "sub" / "deeper" / "d.Png");
#endif
    rows << Q(loose);

    // The tree's own subfolder dropped again after it brings nothing new.
    EXPECT_EQ(DropFiles({tree, loose, tree / "sub"}), Qt::CopyAction);

    EXPECT_EQ(Column(0), rows);
    EXPECT_EQ(Column(2).size(), rows.size());
    EXPECT_TRUE(dialogs_.boxes().empty());
}

TEST_F(DropWindow, ExtensionCellKeepsTheNamesCase) {
    Radio(ptJPG)->click();
    const fs::path upper = pictures_.path() / "SHOT.JPEG";
    WriteBytes(upper.string(), std::vector<std::uint8_t>(256, 0));
    DropFiles({upper});
    EXPECT_EQ(Column(1), QStringList{QStringLiteral("JPEG")});
    EXPECT_EQ(Column(2), QStringList{QStringLiteral("0.3")});
}

TEST_F(DropWindow, OnlyLocalFilesAreTakenAndOnlyEverAsACopy) {
    Radio(ptBMP)->click();
    const fs::path local = Picture("local.bmp");
#ifdef _WIN32  // only privileged users may make links on Windows
    EXPECT_EQ(Drop({QUrl(QStringLiteral("https://zumbrela.example/remote.bmp")),
                    QUrl::fromLocalFile(Q(local))}),
              Qt::CopyAction);
    EXPECT_EQ(Column(0), QStringList{Q(local)});
#else
    const fs::path linked = pictures_.path() / "linked.bmp";
    fs::create_symlink(local, linked);

    // A link counts as the file it leads to, and keeps the name it was dropped under.
    EXPECT_EQ(Drop({QUrl(QStringLiteral("https://zumbrela.example/remote.bmp")),
                    QUrl::fromLocalFile(Q(linked)), QUrl::fromLocalFile(Q(local))}),
              Qt::CopyAction);
    EXPECT_EQ(Column(0), (QStringList{Q(linked), Q(local)}));
#endif

    // A drag of text, not of files, is refused before it can be dropped.
    auto text = std::make_unique<QMimeData>();
    text->setText(Q(local));
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, text.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(list_->viewport(), &enter);
    EXPECT_FALSE(enter.isAccepted());

    // A drag that may only be moved is refused: a file manager would delete what it gave.
    auto files = std::unique_ptr<QMimeData>(Files({QUrl::fromLocalFile(Q(local))}));
    QDragEnterEvent move_only(QPoint(5, 5), Qt::MoveAction, files.get(), Qt::LeftButton,
                              Qt::NoModifier);
    QCoreApplication::sendEvent(list_->viewport(), &move_only);
    EXPECT_FALSE(move_only.isAccepted());
}

// As with a pick during a pass: the pass goes on by position over the new rows.
TEST_F(DropWindow, DropDuringAPassIsFollowedByPosition) {
    TempDir out;
    Radio(ptBMP)->click();
    dialogs_.pickFiles(QStringList{Q(Picture("a.bmp")), Q(Picture("b.bmp")), Q(Picture("c.bmp")),
                                   Q(Picture("d.bmp"))});
    QTest::mouseClick(Child<QPushButton>(*window_, "btnAdd"), Qt::LeftButton);
    dialogs_.pickFolder(Q(out.path()));
    QTest::mouseClick(Child<QToolButton>(*window_, "btnDir"), Qt::LeftButton);
    const std::vector<fs::path> dropped{Picture("x.bmp"), Picture("y.bmp"), Picture("z.bmp")};
    // Dropped from the pass's own pump at the start of row 2, the moment row 1 is done.
    int drops = 0;
    const QMetaObject::Connection watch =
        QObject::connect(list_->model(), &QAbstractItemModel::dataChanged, list_,
                         [&](const QModelIndex& top_left, const QModelIndex& bottom_right) {
                             if (drops > 0 || top_left.row() != 0 || bottom_right.column() < 3 ||
                                 CellText(*list_, 0, 3) != kDone)
                                 return;
                             ++drops;
                             QMetaObject::invokeMethod(
                                 list_, [&] { DropFiles(dropped); }, Qt::QueuedConnection);
                         });
    dialogs_.clear();

    QTest::mouseClick(Child<QPushButton>(*window_, "btnBatch"), Qt::LeftButton);
    QObject::disconnect(watch);

    EXPECT_EQ(drops, 1);
    QStringList boxes;
    for (const ShownBox& box : dialogs_.boxes()) boxes << box.text;
    EXPECT_EQ(boxes, QStringList{QStringLiteral("错误：图片列表已没有第 4 行（共 4 行）")});
    EXPECT_EQ(Column(0), (QStringList{Q(dropped[0]), Q(dropped[1]), Q(dropped[2])}));
    EXPECT_EQ(Column(3), (QStringList{kNotDone, kDone, kDone}));
    EXPECT_TRUE(fs::exists(out.path() / "a.bmp"));
    EXPECT_TRUE(fs::exists(out.path() / "y.bmp"));
    EXPECT_TRUE(fs::exists(out.path() / "z.bmp"));
    EXPECT_FALSE(fs::exists(out.path() / "x.bmp"));
}

}  // namespace
}  // namespace zumbrela::test
