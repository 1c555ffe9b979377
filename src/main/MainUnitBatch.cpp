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
#include <QTableWidget>
#include <QTableWidgetItem>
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
#include "main/size_text.h"
#include "imaging/pass_engine.h"
#include "platform/error.h"
#include "platform/file_io.h"
#include "platform/path_name.h"
#include "ui_MainUnit.h"

namespace {

using zumbrela::Dialogs;

// Columns of ListView1.
constexpr int kPathColumn = 0;
constexpr int kExtensionColumn = 1;
constexpr int kSizeColumn = 2;
constexpr int kStatusColumn = 3;

const zumbrela::DeferredText kNotDone{"TfrmMain", QT_TRANSLATE_NOOP("TfrmMain", "未完成")};
const zumbrela::DeferredText kDone{"TfrmMain", QT_TRANSLATE_NOOP("TfrmMain", "已完成")};

// The size cell of a file whose size could not be read; nothing reads the cell back.
const QString kSizeUnknown = QStringLiteral("-");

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

// After the last dot of the file name; a dot in a folder name does not count.
QString ExtensionOf(const QString& path) {
    const QString name = FileNameOf(path);
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? QString() : name.mid(dot + 1);
}

// Only regular files are opened: opening a FIFO for reading would block the window until
// something writes to it.
QString SizeTextOf(const QString& path) {
    if (!QFileInfo(path).isFile()) return kSizeUnknown;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return kSizeUnknown;
    return QString::fromStdString(zumbrela::KilobyteText(static_cast<std::uint64_t>(file.size()),
                                                         QLocale().decimalPoint().toStdString()));
}

void AppendRow(QTableWidget& list, const QString& path) {
    const int row = list.rowCount();
    list.insertRow(row);
    list.setItem(row, kPathColumn, new QTableWidgetItem(path));
    list.setItem(row, kExtensionColumn, new QTableWidgetItem(ExtensionOf(path)));
    list.setItem(row, kSizeColumn, new QTableWidgetItem(SizeTextOf(path)));
    list.setItem(row, kStatusColumn, new QTableWidgetItem(kNotDone));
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

void TfrmMain::ReplacePictureRows(const QStringList& paths) {
    ui->ListView1->setRowCount(0);
    for (const QString& path : paths) AppendRow(*ui->ListView1, path);
}

void TfrmMain::btnAddClick() {
    if (!PictureTypeChosen()) return;
    const QString filter = tr("图片文件 (") + ChosenTypePatterns().join(u' ') + u')';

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
    if (ui->ListView1->rowCount() == 0) {
        ShowInfo(tr("请点击【添加图片】按钮添加需要的图片进来"));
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
    // Until the summary or the error box has been closed, a second batch cannot start.
    const DisabledWhileAlive batchDisabled(ui->btnBatch);
    const int qty = ui->ListView1->rowCount();
    try {
        // Each test is made when it is reached: a type chosen during an earlier pass runs too.
        for (const zumbrela::PictureFormat& format : zumbrela::PictureFormats()) {
            const TypeControls& type = kTypeControls[format.type];
            if ((ui->*type.button)->isChecked())
                (this->*type.compress)(qty, ui->TrackBar1->value() * 10);
        }
    } catch (const zumbrela::Error& error) {
        ShowError(tr("错误：") + QString::fromStdString(error.message()));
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
    // Read afresh whenever asked: a folder chosen during the pass applies from there on.
    const auto rowAsNow = [this](std::size_t at) -> std::optional<PassRow> {
        const int row = static_cast<int>(at);
        if (row >= ui->ListView1->rowCount()) return std::nullopt;
        const QString source = ui->ListView1->item(row, kPathColumn)->text();
        return PassRow{PathBytes(source),
                       PathBytes(ui->edtDir->text() + QDir::separator() + FileNameOf(source))};
    };
    int converted = 0;
    zumbrela::PassSteps steps;
    steps.turn = [&](std::size_t at) {
        QCoreApplication::processEvents();
        std::optional<PassRow> row = rowAsNow(at);
        // The pump may have let a new pick replace the list with a shorter one.
        if (!row)
            throw zumbrela::Error("The picture list no longer has row " + std::to_string(at + 1) +
                                  " of " + std::to_string(qty));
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
        if (listRow < ui->ListView1->rowCount() &&
            PathBytes(ui->ListView1->item(listRow, kPathColumn)->text()) == row.source) {
            ui->ListView1->item(listRow, kStatusColumn)->setText(kDone);
            zumbrela::AnnounceRowStatus(ui->ListView1, listRow, kStatusColumn);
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
        // One text a sentence, so that a translation says the count in its own plural form.
        // Kept for compatibility: box_paragraphs_lf_cr (docs/compatibility.md).
        const QString paragraph = QStringLiteral("\n\r\n\r");
        ShowInfo(tr("已成功压缩 %n 张图片的容量大小", nullptr, converted) + paragraph +
                 tr("压缩后的图片所在路径：%1").arg(ui->edtDir->text()) + paragraph +
                 tr("注意：已存在同名文件会跳过，忽略修压缩。"));
    } catch (const zumbrela::Error& error) {
        // Kept for compatibility: pass_error_plain (docs/compatibility.md).
        throw zumbrela::Error(error.message());
    }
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
