#include "main/Accessibility.h"

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QColor>
#include <QCoreApplication>
#include <QEvent>
#include <QFocusFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QToolButton>
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <mutex>
#include <utility>
#include <vector>

#include "ui_MainUnit.h"

namespace zumbrela {
namespace {

QString Tr(const char* text) { return QCoreApplication::translate("Accessibility", text); }

// The quality a slider position stands for, as the window's caption and its passes read it.
constexpr int kQualityPerPosition = 10;

// The fixed background the window paints under its texts.
const QColor kFixedBackground(255, 255, 255);
// WCAG 2.1 AA for normal-sized text.
constexpr double kReadableContrast = 4.5;

// Which of our own accessible interfaces a widget gets (a dynamic property the factory reads).
const char* const kAccessibleKind = "zumbrelaAccessibleKind";
const QString kLinkKind = QStringLiteral("link");
const QString kQualityKind = QStringLiteral("quality");

// Runs `action` on the keys given while `target` has the focus; the same action serves a
// screen reader's press of the control.
class KeyActivation : public QObject {
public:
    KeyActivation(QWidget* target, std::vector<int> keys, std::function<void()> action)
        : QObject(target), keys_(std::move(keys)), action_(std::move(action)) {
        target->installEventFilter(this);
    }

    // Later, from the event loop: a press from a screen reader arrives inside a D-Bus call,
    // which must be answered before a dialog the action opens runs its own loop.
    void ActivateSoon() {
        QMetaObject::invokeMethod(
            this, [this] { action_(); }, Qt::QueuedConnection);
    }

    static KeyActivation* Of(const QWidget* target) {
        for (QObject* child : target->children())
            if (auto* activation = dynamic_cast<KeyActivation*>(child)) return activation;
        return nullptr;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool plain = (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
        if (!plain || key->isAutoRepeat() || std::ranges::find(keys_, key->key()) == keys_.end())
            return QObject::eventFilter(watched, event);
        action_();
        return true;
    }

private:
    std::vector<int> keys_;
    std::function<void()> action_;
};

// A label drawn as text but working as a link: the link role, a press action, the label's text
// as its name.
class LinkAccessible : public QAccessibleWidget {
public:
    explicit LinkAccessible(QLabel* label) : QAccessibleWidget(label, QAccessible::Link) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return static_cast<const QLabel*>(widget())->text();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.linked = true;
        return state;
    }
    QStringList actionNames() const override {
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& name) override {
        if (name != pressAction()) return QAccessibleWidget::doAction(name);
        if (KeyActivation* activation = KeyActivation::Of(widget())) activation->ActivateSoon();
    }
    QStringList keyBindingsForAction(const QString& name) const override {
        if (name == pressAction()) return {QStringLiteral("Return")};
        return QAccessibleWidget::keyBindingsForAction(name);
    }
};

// The quality slider says the quality it sets (10 to 90), not its position (1 to 9).
class QualitySliderAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit QualitySliderAccessible(QSlider* slider)
        : QAccessibleWidget(slider, QAccessible::Slider) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value)
            return QString::number(slider()->value() * kQualityPerPosition) + u'%';
        return QAccessibleWidget::text(t);
    }

    QVariant currentValue() const override { return slider()->value() * kQualityPerPosition; }
    void setCurrentValue(const QVariant& value) override {
        slider()->setValue(static_cast<int>(std::lround(value.toDouble() / kQualityPerPosition)));
    }
    QVariant maximumValue() const override { return slider()->maximum() * kQualityPerPosition; }
    QVariant minimumValue() const override { return slider()->minimum() * kQualityPerPosition; }
    QVariant minimumStepSize() const override {
        return slider()->singleStep() * kQualityPerPosition;
    }

private:
    QSlider* slider() const { return static_cast<QSlider*>(widget()); }
};

QAccessibleInterface* OurInterfaces(const QString&, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget) return nullptr;
    const QString kind = widget->property(kAccessibleKind).toString();
    if (kind == kLinkKind) {
        if (auto* label = qobject_cast<QLabel*>(widget)) return new LinkAccessible(label);
    } else if (kind == kQualityKind) {
        if (auto* slider = qobject_cast<QSlider*>(widget))
            return new QualitySliderAccessible(slider);
    }
    return nullptr;
}

// Gives `widget` our interface of `kind`. Building the form may already have made Qt's own one
// for it (a label's text or a slider's value set while accessibility is on); that one goes, so
// that the next question about the widget reaches our factory. Done before the window is
// shown, so no client holds the old one.
void UseOurInterface(QWidget* widget, const QString& kind) {
    static std::once_flag installed;
    std::call_once(installed, [] { QAccessible::installFactory(OurInterfaces); });
    widget->setProperty(kAccessibleKind, kind);
    QAccessibleInterface* current = QAccessible::queryAccessibleInterface(widget);
    if (current && !dynamic_cast<LinkAccessible*>(current) &&
        !dynamic_cast<QualitySliderAccessible*>(current))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(current));
}

// A label draws no focus of its own: a frame in the style's focus look follows it while it has
// the keyboard's focus.
class FocusFrameWhileFocused : public QObject {
public:
    explicit FocusFrameWhileFocused(QWidget* target)
        : QObject(target), frame_(new QFocusFrame(target->parentWidget())) {
        frame_->hide();
        target->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::FocusIn)
            frame_->setWidget(static_cast<QWidget*>(watched));
        else if (event->type() == QEvent::FocusOut)
            frame_->setWidget(nullptr);
        return QObject::eventFilter(watched, event);
    }

private:
    QPointer<QFocusFrame> frame_;
};

// The list's column headings, in order, as its model gives them.
QString ColumnHeadings(const QAbstractItemView& view) {
    QStringList headings;
    const QAbstractItemModel* model = view.model();
    for (int column = 0; model && column < model->columnCount(); ++column)
        headings << model->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
    return headings.join(Tr(QT_TRANSLATE_NOOP("Accessibility", "、")));
}

double Linear(double channel) {
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

double Luminance(const QColor& colour) {
    return 0.2126 * Linear(colour.redF()) + 0.7152 * Linear(colour.greenF()) +
           0.0722 * Linear(colour.blueF());
}

}  // namespace

void MakeWindowAccessible(Ui::TfrmMain& ui, WindowActions actions) {
    ui.btnAdd->setAccessibleDescription(Tr(QT_TRANSLATE_NOOP(
        "Accessibility", "选择要压缩的图片（先选择图片类型）；它们替换列表中原有的图片")));
    for (QRadioButton* type : {ui.rbPNG, ui.rbJPG, ui.rbGIF, ui.rbBMP})
        type->setAccessibleDescription(Tr(QT_TRANSLATE_NOOP("Accessibility", "要压缩的图片类型")));

    // The slider's name is its caption, whatever the caption reads now.
    ui.Label1->setBuddy(ui.TrackBar1);
    UseOurInterface(ui.TrackBar1, kQualityKind);
    ui.TrackBar1->setAccessibleDescription(
        Tr(QT_TRANSLATE_NOOP("Accessibility", "压缩后的图片质量，从 10% 到 90%")));
    QObject::connect(ui.TrackBar1, &QSlider::valueChanged, ui.TrackBar1, [slider = ui.TrackBar1] {
        QAccessibleEvent renamed(slider, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&renamed);
    });

    ui.edtDir->setAccessibleDescription(Tr(QT_TRANSLATE_NOOP(
        "Accessibility", "按 Enter 或 F4 选择输出文件夹。注：如有同名文件将忽略保存")));
    new KeyActivation(ui.edtDir, {Qt::Key_Return, Qt::Key_Enter, Qt::Key_F4},
                      actions.chooseOutputFolder);
    ui.btnDir->setAccessibleName(Tr(QT_TRANSLATE_NOOP("Accessibility", "选择输出文件夹")));
    ui.btnDir->setAccessibleDescription(
        Tr(QT_TRANSLATE_NOOP("Accessibility", "键盘：在保存位置框中按 Enter 或 F4")));

    ui.btnBatch->setAccessibleDescription(Tr(QT_TRANSLATE_NOOP(
        "Accessibility", "压缩列表中的全部图片；输出文件夹中已存在的同名文件会跳过")));

    // Tab leaves the list rather than walking its cells (four a row, ten thousand rows may be
    // there); the arrow keys move within it.
    ui.ListView1->setTabKeyNavigation(false);
    ui.ListView1->setAccessibleName(Tr(QT_TRANSLATE_NOOP("Accessibility", "图片列表")));
    ui.ListView1->setAccessibleDescription(
        Tr(QT_TRANSLATE_NOOP("Accessibility", "要压缩的图片，每行一张：%1"))
            .arg(ColumnHeadings(*ui.ListView1)));

    // The link is reached after the list, as the status strip follows the list in the window.
    ui.Label6->setFocusPolicy(Qt::TabFocus);
    QWidget::setTabOrder(ui.ListView1, ui.Label6);
    UseOurInterface(ui.Label6, kLinkKind);
    ui.Label6->setAccessibleDescription(
        Tr(QT_TRANSLATE_NOOP("Accessibility", "在网页浏览器中打开软件的主页")));
    new KeyActivation(ui.Label6, {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space},
                      std::move(actions.openHomePage));
    new FocusFrameWhileFocused(ui.Label6);

    ui.ProgressBar1->setAccessibleName(Tr(QT_TRANSLATE_NOOP("Accessibility", "更新下载进度")));
    ui.ProgressBar1->setAccessibleDescription(
        Tr(QT_TRANSLATE_NOOP("Accessibility", "正在下载的新版本已下载的部分")));
}

void AnnounceRowStatus(QAbstractItemView* view, int row, int column) {
    if (!QAccessible::isActive()) return;
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(view);
    QAccessibleTableInterface* table = list ? list->tableInterface() : nullptr;
    QAccessibleInterface* cell = table ? table->cellAt(row, column) : nullptr;
    if (!cell) return;
    QAccessibleEvent renamed(cell, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&renamed);
}

double ContrastRatio(const QColor& a, const QColor& b) {
    const double first = Luminance(a);
    const double second = Luminance(b);
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

void KeepSelectionReadable(QAbstractItemView* view) {
    QPalette palette = view->palette();
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Highlight,
                         QApplication::palette(view).color(group, QPalette::Highlight));
        QColor selection = palette.color(group, QPalette::Highlight);
        const QColor text = palette.color(group, QPalette::HighlightedText);
        // Away from the text's lightness, a tenth at a time; a few steps reach 4.5:1 from any
        // selection colour a style ships, and black or white ends every walk.
        const bool light_text = Luminance(text) > Luminance(selection);
        for (int step = 0; step < 40 && ContrastRatio(text, selection) < kReadableContrast; ++step)
            selection = light_text ? selection.darker(110) : selection.lighter(110);
        palette.setColor(group, QPalette::Highlight, selection);
    }
    view->setPalette(palette);
}

void KeepOutlinesVisible(QWidget* control, bool system_colours) {
    control->setPalette(QPalette());
    const QPalette inherited = control->palette();
    const QColor window = inherited.color(QPalette::Window);
    const QColor text = inherited.color(QPalette::WindowText);
    if (!system_colours || Luminance(window) >= Luminance(text)) return;
    QPalette palette = inherited;
    palette.setColor(QPalette::Window, text);
    control->setPalette(palette);
}

bool SystemColoursWanted(const QPalette& system) {
    return SystemHighContrastOn() ||
           ContrastRatio(system.color(QPalette::WindowText), kFixedBackground) < kReadableContrast;
}

}  // namespace zumbrela
