#include "main/MainUnit.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBitmap>
#include <QCoreApplication>
#include <QFile>
#include <QFont>
#include <QHeaderView>
#include <QKeyEvent>
#include <QResizeEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QStyle>
#include <QTableView>
#include <QUrl>

#include "build_config.h"
#include "common/CommonUnit.h"
#include "common/DMUnit.h"
#include "common/Dialogs.h"
#include "common/Language.h"
#include "main/Accessibility.h"
#include "main/PictureAdd.h"
#include "main/PictureList.h"
#include "platform/file_io.h"
#include "ui_MainUnit.h"
#include "update/HttpClient.h"
#include "update/ThreadMsg.h"
#include "update/UpdateCheck.h"

namespace {

// The form's fonts are measured in pixels at 96 dpi; Qt scales them with the screen.
constexpr int kFontPixels = 13;
constexpr int kLargeFontPixels = 16;

// The form's font in the design made for Traditional characters.
const QString kTraditionalFontFamily = QStringLiteral("微軟正黑體");

// Panels fixed to an edge of their parent keep these sizes when the window is resized.
constexpr int kPanel4Height = 187;
constexpr int kUpdatePanelWidth = 426;

// The space between an edit box and the caption standing above it.
constexpr int kEditCaptionSpacing = 3;

// Column widths of the picture list: path, type, size, status.
constexpr int kListColumnWidths[] = {450, 60, 100, 60};

// How often the window is drawn while a batch runs: 30 times a second, smooth enough for a
// list that scrolls by a page, and a small part of a pass of small pictures.
constexpr qint64 kPassFrameMilliseconds = 33;

// A minute without progress: enough for a slow line to deliver the updater.
constexpr int kHttpTimeoutMilliseconds = 60000;

const QColor kWindowColour(255, 255, 255);
const QColor kStatusStripColour(0xF3, 0xF3, 0xF3);
const QColor kNoteColour(255, 0, 0);
const QColor kStatusTextColour(0, 0, 0);

void SetPixelSize(QWidget* widget, int pixels) {
    QFont font = widget->font();
    font.setPixelSize(pixels);
    widget->setFont(font);
}

void SetColour(QWidget* widget, QPalette::ColorRole role, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(role, colour);
    widget->setPalette(palette);
}

// A button picture without an alpha channel shows the button's face where it has the colour
// of its bottom-left pixel, as button glyphs always have.
QIcon GlyphIcon(const QIcon& icon, const QSize& size) {
    QPixmap pixmap = icon.pixmap(size);
    if (pixmap.isNull() || pixmap.hasAlphaChannel()) return icon;
    const QColor key = pixmap.toImage().pixelColor(0, pixmap.height() - 1);
    pixmap.setMask(pixmap.createMaskFromColor(key, Qt::MaskInColor));
    return QIcon(pixmap);
}

// The platform layer takes every path as UTF-8.
std::string PlatformPath(const QString& path) { return path.toStdString(); }

}  // namespace

TfrmMain::TfrmMain(QWidget* parent)
    : QWidget(parent),
      ui(new Ui::TfrmMain),
      pictures_(nullptr),
      adding_(nullptr),
      IdHTTP1(nullptr) {
    // The pictures are linked in from a static library, whose resource table is not
    // registered unless someone asks for it.
    Q_INIT_RESOURCE(zumbrela);
    // The form's font is not on every system; the same design in a font that is. Said before
    // the form is built: Qt keeps what a family first resolved to, and a form built first would
    // keep the system's fallback for its Latin letters (under Wine a serif or a symbol font,
    // so the list's header showed "大小（KB）" in mixed or symbol glyphs).
    QFont::insertSubstitutions(QStringLiteral("微软雅黑"), {QStringLiteral("Microsoft YaHei"),
                                                            QStringLiteral("Noto Sans CJK SC"),
                                                            QStringLiteral("Noto Sans CJK")});
    ui->setupUi(this);
    pictures_ = new zumbrela::PictureList(this);
    adding_ = new zumbrela::PictureAdd(*pictures_, this);
    ui->ListView1->setModel(pictures_);
    ApplyLookAndFeel();

    IdHTTP1 = new zumbrela::HttpClient(this);
    connect(IdHTTP1, &zumbrela::HttpClient::WorkBegin, this, &TfrmMain::IdHTTP1WorkBegin);
    connect(IdHTTP1, &zumbrela::HttpClient::Work, this, &TfrmMain::IdHTTP1Work);

    connect(ui->btnAdd, &QPushButton::clicked, this, &TfrmMain::btnAddClick);
    connect(ui->btnDir, &QToolButton::clicked, this, &TfrmMain::btnDirClick);
    connect(ui->btnBatch, &QPushButton::clicked, this, &TfrmMain::btnBatchClick);
    // Connected after the form is built, so the first caption stays until the slider moves.
    connect(ui->TrackBar1, &QSlider::valueChanged, this, &TfrmMain::TrackBar1Change);

    zumbrela::MakeWindowAccessible(*ui, {.chooseOutputFolder = [this] { btnDirClick(); },
                                         .openHomePage = [this] { Label6Click(); }});

    ui->Label6->installEventFilter(this);
    ui->Panel1->installEventFilter(this);
    ui->Panel3->installEventFilter(this);
    ui->ListView1->installEventFilter(this);
    AcceptFileDrops();
    // A drawing held back during a batch is asked for again once its frame has passed.
    deferred_paint_.setSingleShot(true);
    connect(&deferred_paint_, &QTimer::timeout, this,
            [this] { QCoreApplication::postEvent(this, new QEvent(QEvent::UpdateRequest)); });
}

TfrmMain::~TfrmMain() {
    FormDestroy();
    delete ui;
}

void TfrmMain::ApplyLookAndFeel() {
    // Traditional characters as readers in Taiwan and Hong Kong know them: the Simplified
    // design's fonts draw several of them in the mainland's forms.
    if (zumbrela::InstalledUiLanguage() == zumbrela::UiLanguage::kTraditionalChinese) {
        QFont::insertSubstitutions(kTraditionalFontFamily, {QStringLiteral("Microsoft JhengHei"),
                                                            QStringLiteral("Noto Sans CJK TC")});
        QFont traditional = font();
        traditional.setFamilies({kTraditionalFontFamily});
        setFont(traditional);
    }
    SetPixelSize(this, kFontPixels);
    for (QWidget* large : {static_cast<QWidget*>(ui->btnAdd), static_cast<QWidget*>(ui->btnBatch),
                           static_cast<QWidget*>(ui->Label6), static_cast<QWidget*>(ui->Label7)})
        SetPixelSize(large, kLargeFontPixels);

    for (QAbstractButton* button :
         {static_cast<QAbstractButton*>(ui->btnAdd), static_cast<QAbstractButton*>(ui->btnDir),
          static_cast<QAbstractButton*>(ui->btnBatch)})
        button->setIcon(GlyphIcon(button->icon(), button->iconSize()));

    ApplyColours();

    for (int column = 0; column < pictures_->columnCount(); ++column)
        ui->ListView1->setColumnWidth(column, kListColumnWidths[column]);
    ui->ListView1->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Every row is one line high: the view never measures a hundred thousand rows.
    ui->ListView1->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);

    // Labels take the size of their text.
    for (QLabel* label :
         {ui->Label1, ui->Label6, ui->Label7, ui->Label8, ui->lbUpdateTip, ui->edtDirLabel})
        label->adjustSize();
    ui->edtDirLabel->move(ui->edtDir->x(),
                          ui->edtDir->y() - kEditCaptionSpacing - ui->edtDirLabel->height());
    AlignChildren();
}

// The window's own colours, unless the system's are wanted (a high-contrast theme, or a palette
// whose text would not be readable on white): then every control shows the system's palette.
void TfrmMain::ApplyColours() {
    const bool system = zumbrela::SystemColoursWanted(QApplication::palette());
    const auto colour = [system](QWidget* widget, QPalette::ColorRole role, const QColor& own) {
        if (system)
            widget->setPalette(QPalette());
        else
            SetColour(widget, role, own);
    };
    colour(this, QPalette::Window, kWindowColour);
    colour(ui->Panel3, QPalette::Window, kStatusStripColour);
    colour(ui->Label8, QPalette::WindowText, kNoteColour);
    colour(ui->Label6, QPalette::WindowText, kStatusTextColour);
    colour(ui->Label7, QPalette::WindowText, kStatusTextColour);
    zumbrela::KeepSelectionReadable(ui->ListView1);
    for (QWidget* control : {static_cast<QWidget*>(ui->rbPNG), static_cast<QWidget*>(ui->rbJPG),
                             static_cast<QWidget*>(ui->rbGIF), static_cast<QWidget*>(ui->rbBMP),
                             static_cast<QWidget*>(ui->TrackBar1)})
        zumbrela::KeepOutlinesVisible(control, system);
}

// Panel4 sits on the bottom edge of Panel1, pnlUpdate on the right end of the status strip.
void TfrmMain::AlignChildren() {
    ui->Panel4->setGeometry(0, ui->Panel1->height() - kPanel4Height, ui->Panel1->width(),
                            kPanel4Height);
    ui->pnlUpdate->setGeometry(ui->Panel3->width() - kUpdatePanelWidth, 0, kUpdatePanelWidth,
                               ui->Panel3->height());
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui->ListView1->viewport() && ListView1DragDrop(event)) return true;
    if (watched == ui->ListView1) {
        if (event->type() == QEvent::Resize) {
            const auto* resize = static_cast<QResizeEvent*>(event);
            ListView1Resized(resize->oldSize().width(), resize->size().width());
        } else if (event->type() == QEvent::KeyPress &&
                   static_cast<QKeyEvent*>(event)->matches(QKeySequence::Delete)) {
            DeleteSelectedRows();
            return true;
        }
    }
    if ((watched == ui->Panel1 || watched == ui->Panel3) && event->type() == QEvent::Resize) {
        AlignChildren();
    } else if (watched == ui->Label6 && event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const bool inside = ui->Label6->rect().contains(mouse->position().toPoint());
        if (mouse->button() == Qt::LeftButton && inside) Label6Click();
    }
    return QWidget::eventFilter(watched, event);
}

bool TfrmMain::event(QEvent* event) {
    // During a batch the pump runs at every row, and every row marked done on screen would be
    // drawn and sent to the display at once: some ten thousand times a second for small
    // pictures, most of the pass's time. The window is drawn at most once a frame instead.
    if (event->type() == QEvent::UpdateRequest && batch_running_) {
        const qint64 since = last_paint_.isValid() ? last_paint_.elapsed() : kPassFrameMilliseconds;
        if (since < kPassFrameMilliseconds) {
            if (!deferred_paint_.isActive())
                deferred_paint_.start(static_cast<int>(kPassFrameMilliseconds - since));
            return true;
        }
        last_paint_.start();
    }
    if (event->type() == static_cast<QEvent::Type>(zumbrela::WM_THREADMSG)) {
        // Where the package manager updates the program, a notice is dropped with its text.
        if (zumbrela::build::kInAppUpdate) getThreadMsg(event);
        return true;
    }
    // A theme switched while the window is open (Windows' high contrast on or off).
    if (event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::ThemeChange)
        ApplyColours();
    return QWidget::event(event);
}

void TfrmMain::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (shown_) return;
    shown_ = true;
    if (const QScreen* desktop = screen())
        setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(),
                                        desktop->availableGeometry()));
    FormShow();
}

void TfrmMain::FormShow() {
    ui->edtDir->setFocus();
    IdHTTP1->ConnectTimeout = kHttpTimeoutMilliseconds;
    IdHTTP1->ReadTimeout = kHttpTimeoutMilliseconds;
    ui->Label7->setText(tr("软件版本：V%1").arg(GetMajorVersion()));
    ui->Label7->adjustSize();

    // Tested on the text as read; a folder that has gone is dropped and config.ini kept.
    if (zumbrela::DirectoryExists(PlatformPath(SavedOutputDir)))
        ui->edtDir->setText(zumbrela::Trim(SavedOutputDir));

    // The leftover of the last update; one that cannot go now stays, without a word.
    const QString leftover = zumbrela::SettingsPath() + QStringLiteral("zumbrelaupdate.exe");
    if (zumbrela::FileExists(PlatformPath(leftover))) QFile::remove(leftover);

    if (zumbrela::build::kInAppUpdate) zumbrela::StartUpdateCheck(this);
}

void TfrmMain::FormDestroy() {
    try {
        IdHTTP1->Disconnect();
    } catch (...) {
        // The program is ending; a connection that will not close cleanly changes nothing.
    }
}

void TfrmMain::TrackBar1Change() {
    ui->Label1->setText(tr("图片质量（%1 %）").arg(ui->TrackBar1->value() * 10));
    ui->Label1->adjustSize();
}

void TfrmMain::Label6Click() {
    zumbrela::Dialogs().openUrl(QUrl(QString::fromUtf8(zumbrela::build::kHomePageAddress)));
}
