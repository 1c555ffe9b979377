// The picture list, the output folder, the batch run and the conversion passes of TfrmMain.
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QScrollBar>
#include <QTableView>
#include <functional>
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <span>
#include <string_view>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "common/CommonUnit.h"
#include "common/Dialogs.h"
#include "common/Language.h"
#include "main/Accessibility.h"
#include "main/MainUnit.h"
#include "main/PictureAdd.h"
#include "main/PictureList.h"
#include "imaging/read_error.h"
#include "imaging/pass_engine.h"
#include "platform/error.h"
#include "platform/file_io.h"
#include "platform/path_name.h"
#include "ui_MainUnit.h"

namespace {

using zumbrela::Dialogs;

// The window's side of each picture type: its radio button and its pass. What a type is
// (its names, patterns, reader, and the order of the passes) is the type table's.
struct TypeControls {
    QRadioButton* Ui::TfrmMain::*button;
    void (TfrmMain::*compress)(int qty, int iPressQuality);
};
// In PictureType order, so a type is its own index.
constexpr TypeControls kTypeControls[] = {
    {&Ui::TfrmMain::rbPNG, &TfrmMain::CompressPNG},
    {&Ui::TfrmMain::rbJPG, &TfrmMain::CompressJPG},
    {&Ui::TfrmMain::rbGIF, &TfrmMain::CompressGIF},
    {&Ui::TfrmMain::rbBMP, &TfrmMain::CompressBMP},
};
static_assert(std::size(kTypeControls) == 4 && zumbrela::ptPNG == 0 && zumbrela::ptJPG == 1 &&
              zumbrela::ptGIF == 2 && zumbrela::ptBMP == 3);

// The platform layer takes UTF-8 paths on every system (on Windows the local 8-bit encoding is
// the ANSI code page, which cannot hold most names).
std::string PathBytes(const QString& path) { return path.toStdString(); }

QString FileNameOf(const QString& path) {
    return QString::fromStdString(std::string(zumbrela::FileNameOf(PathBytes(path))));
}

// Keeps a button disabled for as long as it lives, whichever way the scope is left.
class DisabledWhileAlive {
public:
    explicit DisabledWhileAlive(QWidget* widget) : widget_(widget) {
        const bool focused = widget_->hasFocus();
        widget_->setEnabled(false);
        if (focused) focus_moved_to_ = widget_->window()->focusWidget();
    }
    ~DisabledWhileAlive() {
        if (!widget_) return;
        widget_->setEnabled(true);
        // Disabling moved the keyboard's focus on to the next control; one who started from
        // the button comes back to it, unless they have gone elsewhere meanwhile.
        if (focus_moved_to_ && widget_->window()->focusWidget() == focus_moved_to_)
            widget_->setFocus();
    }
    DisabledWhileAlive(const DisabledWhileAlive&) = delete;
    DisabledWhileAlive& operator=(const DisabledWhileAlive&) = delete;

private:
    QPointer<QWidget> widget_;
    QPointer<QWidget> focus_moved_to_;
};

// Runs `f` when the scope is left, whichever way.
template <class F>
class AtScopeEnd {
public:
    explicit AtScopeEnd(F f) : f_(std::move(f)) {}
    ~AtScopeEnd() { f_(); }
    AtScopeEnd(const AtScopeEnd&) = delete;
    AtScopeEnd& operator=(const AtScopeEnd&) = delete;

private:
    F f_;
};

}  // namespace

bool TfrmMain::PictureTypeChosen() {
    const bool typeChosen = std::ranges::any_of(kTypeControls, [this](const TypeControls& type) {
        return (ui->*type.button)->isChecked();
    });
    if (!typeChosen) ShowWarning(tr("请选择压缩的图片类型再点击添加图片按钮。"));
    return typeChosen;
}

QStringList TfrmMain::ChosenTypePatterns() const {
    QStringList patterns;
    for (const zumbrela::PictureFormat& format : zumbrela::PictureFormats())
        if ((ui->*kTypeControls[format.type].button)->isChecked())
            for (const std::string_view pattern : format.patterns)
                patterns << QString::fromLatin1(pattern.data(),
                                                static_cast<qsizetype>(pattern.size()));
    return patterns;
}

void TfrmMain::ReplacePictureRows(const QStringList& paths, bool dropped,
                                  const QByteArray& uri_list) {
    zumbrela::PictureAdd::Pick pick;
    pick.paths = paths;
    pick.uri_list = uri_list;
    pick.filter = dropped;
    if (dropped) pick.patterns = ChosenTypePatterns();
    adding_->Start(std::move(pick));
}

void TfrmMain::WaitForWholeList() {
    if (!adding_->Running()) return;
    QEventLoop whole;
    connect(adding_, &zumbrela::PictureAdd::Finished, &whole, &QEventLoop::quit);
    // A pick started while this one waits is waited for as well.
    while (adding_->Running()) whole.exec();
}

void TfrmMain::DeleteSelectedRows() {
    if (batch_running_) return;
    QList<int> rows;
    for (const QModelIndex& index : ui->ListView1->selectionModel()->selectedRows())
        rows << index.row();
    std::sort(rows.begin(), rows.end(), std::greater<>());
    for (const int row : rows) pictures_->removeRow(row);
}

// Every row is one line high, so the rows in view follow from the scroll bar alone: asking
// the view where a row stands walks its header's hundred thousand sections. A row that has
// gone below the view brings it on a page, not a row: scrolling the list at every row would
// have the window draw the whole list again for each picture.
void TfrmMain::FollowPassRow(int row) {
    QTableView& view = *ui->ListView1;
    const int line = std::max(1, view.verticalHeader()->defaultSectionSize());
    const int value = view.verticalScrollBar()->value();
    const bool per_item = view.verticalScrollMode() == QAbstractItemView::ScrollPerItem;
    const int top = per_item ? value : value / line;
    const int shown = std::max(1, view.viewport()->height() / line);
    const auto inView = [&](int at) { return at >= top && at < top + shown; };
    const bool followed_in_view = followed_row_ < 0 || inView(followed_row_);
    followed_row_ = row;
    if (followed_in_view && !inView(row))
        view.verticalScrollBar()->setValue(per_item ? row : row * line);
}

void TfrmMain::ListView1Resized(int old_width, int new_width) {
    if (old_width < 0) return;
    QTableView& view = *ui->ListView1;
    const int width = view.columnWidth(zumbrela::PictureList::kPathColumn) + new_width - old_width;
    view.setColumnWidth(zumbrela::PictureList::kPathColumn,
                        std::max(width, view.horizontalHeader()->minimumSectionSize()));
}

void TfrmMain::btnAddClick() {
    if (!PictureTypeChosen()) return;
    const QString filter = tr("图片文件 (%1)").arg(ChosenTypePatterns().join(u' '));

    const std::optional<QStringList> picked = Dialogs().getOpenFileNames(this, filter);
    if (!picked) return;
    ReplacePictureRows(*picked);
}

void TfrmMain::btnDirClick() {
    const std::optional<QString> chosen = Dialogs().getExistingDirectory(this, tr("输出到"));
    if (!chosen) return;
    const QString folder = zumbrela::Trim(*chosen);
    ui->edtDir->setText(folder);
    // A failed write goes on to the default error report; the folder stays in use for this run.
    WriteOutputDir(folder);
}

void TfrmMain::btnBatchClick() {
    if (zumbrela::Trim(ui->edtDir->text()).isEmpty()) {
        ShowWarning(tr("请选择压缩后的图片保存位置"));
        return;
    }
    // Whichever way the click ends, a close asked for meanwhile is carried out afterwards.
    batch_running_ = true;
    const AtScopeEnd closeIfAsked([this] {
        batch_running_ = false;
        if (close_after_batch_) {
            close_after_batch_ = false;
            QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
        }
    });
    // The row count is taken from the whole list: a pick still coming in is waited for.
    if (adding_->Running()) {
        const DisabledWhileAlive waiting(ui->btnBatch);
        WaitForWholeList();
    }
    if (pictures_->rowCount() == 0) {
        ShowInfo(tr("请点击【添加图片】按钮添加需要的图片进来"));
        return;
    }
    // Until the summary or the error box has been closed, a second batch cannot start.
    const DisabledWhileAlive batchDisabled(ui->btnBatch);
    const int qty = pictures_->rowCount();
    try {
        // Each test is made when it is reached: a type chosen during an earlier pass runs too.
        for (const zumbrela::PictureFormat& format : zumbrela::PictureFormats()) {
            const TypeControls& type = kTypeControls[format.type];
            if ((ui->*type.button)->isChecked())
                (this->*type.compress)(qty, ui->TrackBar1->value() * 10);
        }
    } catch (const zumbrela::Error& error) {
        const QString text = pass_failure_.isEmpty() ? QString::fromStdString(error.message())
                                                     : std::exchange(pass_failure_, QString());
        ShowError(tr("错误：%1").arg(text));
    }
}

void TfrmMain::CompressPNG(int qty, int iPressQuality) {
    RunPass(zumbrela::ptPNG, qty, iPressQuality);
}
void TfrmMain::CompressJPG(int qty, int iPressQuality) {
    RunPass(zumbrela::ptJPG, qty, iPressQuality);
}
void TfrmMain::CompressGIF(int qty, int iPressQuality) {
    RunPass(zumbrela::ptGIF, qty, iPressQuality);
}
void TfrmMain::CompressBMP(int qty, int iPressQuality) {
    RunPass(zumbrela::ptBMP, qty, iPressQuality);
}

// The engine walks the rows (see RunPass in imaging/pass_engine.h); the window's steps are
// each row's turn as the user sees it happen: the pump, the row's path and the folder read then,
// the skip test, and, for a row not skipped, the write and the status. While a row's picture
// is still being made, this thread sleeps in the pump, so the window answers; what the user
// does meanwhile applies from the next row on, as it would have at the next turn.
void TfrmMain::RunPass(zumbrela::PictureType type, int qty, int iPressQuality) {
    using zumbrela::PassRow;
    pass_failure_.clear();
    followed_row_ = -1;
    // Read afresh whenever asked: a folder chosen during the pass applies from there on.
    const auto rowAsNow = [this](std::size_t at) -> std::optional<PassRow> {
        const int row = static_cast<int>(at);
        if (row >= pictures_->rowCount()) return std::nullopt;
        const QString source = pictures_->Path(row);
        return PassRow{PathBytes(source),
                       PathBytes(ui->edtDir->text() + QDir::separator() + FileNameOf(source))};
    };
    // The row in its turn: the one a failure belongs to.
    std::optional<std::string> working_on;
    int converted = 0;
    zumbrela::PassSteps steps;
    steps.turn = [&](std::size_t at) {
        working_on.reset();
        QCoreApplication::processEvents();
        // A pick made during the pass is followed by position once its rows are in.
        while (adding_->Running() && static_cast<int>(at) >= pictures_->rowCount())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        std::optional<PassRow> row = rowAsNow(at);
        // The pump may have let a new pick replace the list with a shorter one.
        if (!row)
            throw zumbrela::Error(tr("图片列表已没有第 %1 行（共 %2 行）")
                                      .arg(static_cast<qulonglong>(at + 1))
                                      .arg(qty)
                                      .toStdString());
        working_on = row->source;
        FollowPassRow(static_cast<int>(at));
        return row;
    };
    steps.peek = rowAsNow;
    steps.skip = [](std::size_t, const PassRow& row) { return zumbrela::FileExists(row.target); };
    steps.publish = [&](std::size_t at, const PassRow& row, std::span<const std::uint8_t> stream) {
        // Never replaces: a target that appeared since the skip test (another run got there
        // first) is skipped, as one the skip test found would have been.
        if (zumbrela::PublishNewFile(row.target, stream) == zumbrela::NewFile::kTaken) return;
        ++converted;
        // A list replaced while the picture was being made has another picture here, or
        // none: only a row that still shows this picture is marked.
        const int listRow = static_cast<int>(at);
        if (listRow < pictures_->rowCount() && PathBytes(pictures_->Path(listRow)) == row.source) {
            pictures_->MarkDone(listRow, stream.size());
            zumbrela::AnnounceRowStatus(ui->ListView1, listRow,
                                        zumbrela::PictureList::kStatusColumn);
        }
    };
    steps.wait = [] { QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents); };
    try {
        // A worker that is done wakes this thread's pump with an empty posted call.
        zumbrela::PassEngine engine(
            zumbrela::PassEngine::Settings(type, iPressQuality).Ready([this] {
                QMetaObject::invokeMethod(
                    this, [] {}, Qt::QueuedConnection);
            }));
        zumbrela::RunPass(engine, qty > 0 ? static_cast<std::size_t>(qty) : 0, steps);
        working_on.reset();
        // One text a sentence, so that a translation says the count in its own plural form.
        // Kept for compatibility: box_paragraphs_lf_cr (docs/compatibility.md).
        const QString paragraph = QStringLiteral("\n\r\n\r");
        ShowInfo(tr("已成功压缩 %n 张图片的容量大小", nullptr, converted) + paragraph +
                 tr("压缩后的图片所在路径：%1").arg(ui->edtDir->text()) + paragraph +
                 tr("注意：已存在同名文件会跳过，忽略修压缩。"));
    } catch (const zumbrela::Error& error) {
        if (working_on) pass_failure_ = PassFailureText(type, *working_on, error);
        // Kept for compatibility: pass_error_plain (docs/compatibility.md).
        throw zumbrela::Error(error.message());
    }
}

// What the error box says of a picture that failed: which one, and what went wrong in words.
QString TfrmMain::PassFailureText(zumbrela::PictureType type, const std::string& source,
                                  const zumbrela::Error& error) const {
    const QString path = QString::fromStdString(source);
    QString what = QString::fromStdString(error.message());
    const auto* read = dynamic_cast<const zumbrela::ReadError*>(&error);
    if (read && !read->library_text().empty())
        what = tr("%1（%2）").arg(what, QString::fromStdString(read->library_text()));
    if (read && zumbrela::StartsUnlikeItsType(*read)) {
        const std::string_view name = zumbrela::FormatOf(type).names.front();
        return tr("%1 不是 %2 图片：%3")
            .arg(path,
                 QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())).toUpper(),
                 what);
    }
    return tr("无法压缩 %1：%2").arg(path, what);
}

void TfrmMain::closeEvent(QCloseEvent* event) {
    // The batch goes on to its end and its box; the window closes once the click is over.
    if (batch_running_) {
        close_after_batch_ = true;
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}
