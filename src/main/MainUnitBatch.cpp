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
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "common/CommonUnit.h"
#include "common/Dialogs.h"
#include "common/Language.h"
#include "main/MainUnit.h"
#include "main/size_text.h"
#include "imaging/pass_engine.h"
#include "platform/error.h"
#include "platform/file_io.h"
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

// Patterns offered by the file-open dialog for each type. Linux names are case-sensitive,
// so the capital forms that cameras and old Windows tools write are offered as well.
struct TypeFilter {
    QRadioButton* Ui::TfrmMain::*button;
    const char* patterns;
};
constexpr TypeFilter kTypeFilters[] = {
    {&Ui::TfrmMain::rbJPG, "*.jpg *.jpeg *.JPG *.JPEG"},
    {&Ui::TfrmMain::rbPNG, "*.png *.PNG"},
    {&Ui::TfrmMain::rbBMP, "*.bmp *.BMP"},
    {&Ui::TfrmMain::rbGIF, "*.gif *.GIF"},
};

// The passes a batch may run, in the order they are offered.
struct BatchPass {
    QRadioButton* Ui::TfrmMain::*button;
    void (TfrmMain::*compress)(int qty, int iPressQuality);
};
constexpr BatchPass kBatchPasses[] = {
    {&Ui::TfrmMain::rbPNG, &TfrmMain::CompressPNG},
    {&Ui::TfrmMain::rbJPG, &TfrmMain::CompressJPG},
    {&Ui::TfrmMain::rbGIF, &TfrmMain::CompressGIF},
    {&Ui::TfrmMain::rbBMP, &TfrmMain::CompressBMP},
};

// After the last delimiter: '/', and on Windows also '\' and a drive's ':', where the system
// and its dialogs write paths with those.
QString FileNameOf(const QString& path) {
#ifdef _WIN32
    constexpr QStringView kDelimiters = u"/\\:";
#else
    constexpr QStringView kDelimiters = u"/";
#endif
    qsizetype start = path.size();
    while (start > 0 && !kDelimiters.contains(path[start - 1])) --start;
    return path.mid(start);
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

// The platform layer takes UTF-8 paths on every system (on Windows the local 8-bit encoding is
// the ANSI code page, which cannot hold most names).
std::string PathBytes(const QString& path) { return path.toStdString(); }

// Keeps a button disabled for as long as it lives, whichever way the scope is left.
class DisabledWhileAlive {
public:
    explicit DisabledWhileAlive(QWidget* widget) : widget_(widget) { widget_->setEnabled(false); }
    ~DisabledWhileAlive() {
        if (widget_) widget_->setEnabled(true);
    }
    DisabledWhileAlive(const DisabledWhileAlive&) = delete;
    DisabledWhileAlive& operator=(const DisabledWhileAlive&) = delete;

private:
    QPointer<QWidget> widget_;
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
    const bool typeChosen = ui->rbJPG->isChecked() || ui->rbPNG->isChecked() ||
                            ui->rbGIF->isChecked() || ui->rbBMP->isChecked();
    if (!typeChosen) ShowWarning(tr("请选择压缩的图片类型再点击添加图片按钮。"));
    return typeChosen;
}

QStringList TfrmMain::ChosenTypePatterns() const {
    QStringList patterns;
    for (const TypeFilter& type : kTypeFilters)
        if ((ui->*type.button)->isChecked())
            patterns << QString::fromLatin1(type.patterns).split(u' ');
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
        for (const BatchPass& pass : kBatchPasses)
            if ((ui->*pass.button)->isChecked())
                (this->*pass.compress)(qty, ui->TrackBar1->value() * 10);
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

namespace {

// Lets the last pictures of a pass end on the workers while the window goes on answering: the
// engine's destructor would otherwise wait for them on this thread.
void LetWorkersFinish(zumbrela::PassEngine& engine) {
    engine.Forget(zumbrela::PassEngine::kEveryRow);
    while (engine.Busy()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

}  // namespace

// The workers decode and encode ahead; this thread keeps each row's turn as it has always been:
// the pump, the row's path and target read then, the skip test, and, for a row not skipped, the
// write and the status. While a row's picture is still being made, this thread sleeps in the
// pump, so the window answers; what the user does meanwhile applies from the next row on, as
// it would have at the next turn.
void TfrmMain::RunPass(zumbrela::PictureType type, int qty, int iPressQuality) {
    try {
        // A worker that is done wakes this thread's pump with an empty posted call.
        zumbrela::PassEngine engine(
            zumbrela::PassEngine::Settings(type, iPressQuality).Ready([this] {
                QMetaObject::invokeMethod(
                    this, [] {}, Qt::QueuedConnection);
            }));
        int converted = 0;
        std::exception_ptr failure;
        try {
            for (int row = 0; row < qty; ++row) {
                QCoreApplication::processEvents();
                // The pump may have let a new pick replace the list with a shorter one.
                if (row >= ui->ListView1->rowCount())
                    throw zumbrela::Error("The picture list no longer has row " +
                                          std::to_string(row + 1) + " of " + std::to_string(qty));
                const QString source = ui->ListView1->item(row, kPathColumn)->text();
                // Read afresh for every row: a folder chosen during the pass applies from here on.
                const QString target = ui->edtDir->text() + QDir::separator() + FileNameOf(source);
                const auto at = static_cast<std::size_t>(row);
                engine.Forget(at);
                if (zumbrela::FileExists(PathBytes(target))) continue;
                ++converted;
                // A result made ahead is used only if it was made from this path; otherwise
                // Take has the row made again.
                const std::string sourcePath = PathBytes(source);
                std::optional<zumbrela::PassOutput> output;
                for (;;) {
                    RequestAhead(engine, at + 1, static_cast<std::size_t>(qty));
                    output = engine.Take(at, sourcePath);
                    if (output) break;
                    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
                }
                if (output->error) std::rethrow_exception(output->error);
                // Never replaces: a target that appeared since the skip test makes the save fail.
                zumbrela::WriteNewFile(PathBytes(target), output->stream);
                // A list replaced while the picture was being made has another picture here,
                // or none: only a row that still shows this picture is marked.
                if (row < ui->ListView1->rowCount() &&
                    ui->ListView1->item(row, kPathColumn)->text() == source)
                    ui->ListView1->item(row, kStatusColumn)->setText(kDone);
            }
        } catch (...) {
            failure = std::current_exception();
        }
        LetWorkersFinish(engine);
        if (failure) std::rethrow_exception(failure);
        ShowInfo(tr("已成功压缩 ") + QString::number(converted) +
                 tr(" 张图片的容量大小", nullptr, converted) + QStringLiteral("\n\r\n\r") +
                 tr("压缩后的图片所在路径：") + ui->edtDir->text() + QStringLiteral("\n\r\n\r") +
                 tr("注意：已存在同名文件会跳过，忽略修压缩。"));
    } catch (const zumbrela::Error& error) {
        // The caller sees the message only, never the more specific error type.
        throw zumbrela::Error(error.message());
    }
}

// Asks for the rows from `row` on, as far as the look-ahead reaches, as the list and the folder
// are now. A row whose target exists now will most likely be skipped at its turn, so it is not
// decoded in advance; should it still be needed then, its turn asks for it.
void TfrmMain::RequestAhead(zumbrela::PassEngine& engine, std::size_t row, std::size_t qty) {
    const QString folder = ui->edtDir->text() + QDir::separator();
    const std::size_t rows = static_cast<std::size_t>(ui->ListView1->rowCount());
    const std::size_t end = std::min({qty, rows, row + engine.look_ahead()});
    for (std::size_t ahead = row; ahead < end; ++ahead) {
        const QString source = ui->ListView1->item(static_cast<int>(ahead), kPathColumn)->text();
        if (!zumbrela::FileExists(PathBytes(folder + FileNameOf(source))))
            engine.Request(ahead, PathBytes(source));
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
