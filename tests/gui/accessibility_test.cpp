// The window for keyboard users and readers of every palette: the keys that stand in for the
// pointer, and the colours of every text against what it is drawn on, in the window's own
// colours and under a high-contrast or inverted system palette. (What a screen reader reads
// is tested on the real AT-SPI bus: gui/atspi/window_atspi_test.py.)
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

#include "build_config.h"
#include "gui/support/main_window.h"
#include "gui/support/qstring_print.h"
#include "gui/support/scripted_dialogs.h"
#include "main/Accessibility.h"
#include "support/temp_dir.h"

namespace zumbrela {
namespace {

using test::Child;
using test::ScriptedDialogs;
using test::TempDir;

class Accessibility : public ::testing::Test {
protected:
    void Show() { window_ = test::ShowMainWindow(dir_.path()); }
    template <typename Widget>
    Widget* child(const char* name) {
        return Child<Widget>(*window_, name);
    }

    TempDir dir_;
    ScriptedDialogs dialogs_;
    std::unique_ptr<TfrmMain> window_;
};

struct KeyCase {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    bool acts;
};

TEST_F(Accessibility, TheFolderBoxOpensTheFolderDialogOnEnterOrF4) {
    Show();
    const KeyCase keys[] = {
        {"return", Qt::Key_Return, Qt::NoModifier, true},
        {"keypad_enter", Qt::Key_Enter, Qt::KeypadModifier, true},
        {"f4", Qt::Key_F4, Qt::NoModifier, true},
        {"space", Qt::Key_Space, Qt::NoModifier, false},
        {"alt_f4", Qt::Key_F4, Qt::AltModifier, false},
        {"letter", Qt::Key_A, Qt::NoModifier, false},
    };
    QLineEdit* box = child<QLineEdit>("edtDir");
    const QString folder = QDir::toNativeSeparators(QString::fromStdString(dir_.path().string()));
    for (const KeyCase& c : keys) {
        SCOPED_TRACE(c.name);
        dialogs_.clear();
        box->clear();
        dialogs_.pickFolder(folder);
        box->setFocus();
        QTest::keyClick(box, c.key, c.modifiers);
        EXPECT_EQ(dialogs_.folderDialogCaptions().size(), c.acts ? 1u : 0u);
        EXPECT_EQ(box->text(), c.acts ? folder : QString());
        if (!c.acts) dialogs_.pickFolder(std::nullopt);  // the unused answer is not left over
    }
    // The button keeps out of the tab order; the box is its keyboard's way in.
    EXPECT_EQ(child<QToolButton>("btnDir")->focusPolicy(), Qt::NoFocus);
}

TEST_F(Accessibility, TheLinkTakesTheFocusByTabAndOpensOnEnterOrSpace) {
    Show();
    QLabel* link = child<QLabel>("Label6");
    child<QTableView>("ListView1")->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), link);
    const KeyCase keys[] = {
        {"return", Qt::Key_Return, Qt::NoModifier, true},
        {"keypad_enter", Qt::Key_Enter, Qt::KeypadModifier, true},
        {"space", Qt::Key_Space, Qt::NoModifier, true},
        {"f4", Qt::Key_F4, Qt::NoModifier, false},
        {"ctrl_return", Qt::Key_Return, Qt::ControlModifier, false},
    };
    for (const KeyCase& c : keys) {
        SCOPED_TRACE(c.name);
        dialogs_.clear();
        QTest::keyClick(link, c.key, c.modifiers);
        ASSERT_EQ(dialogs_.openedUrls().size(), c.acts ? 1u : 0u);
        if (c.acts) {
            EXPECT_EQ(dialogs_.openedUrls()[0], QUrl(QString::fromUtf8(build::kHomePageAddress)));
        }
    }
    // Its focus is drawn: the window with the link focused differs from the one without.
    const QImage focused = window_->grab().toImage();
    child<QPushButton>("btnAdd")->setFocus();
    const QImage unfocused = window_->grab().toImage();
    const QRect around = link->geometry()
                             .adjusted(-3, -3, 3, 3)
                             .translated(link->parentWidget()->mapTo(window_.get(), QPoint()));
    EXPECT_NE(focused.copy(around), unfocused.copy(around)) << "no focus drawn on the link";
}

// A text and what it is drawn on, as the palettes in force give them.
struct TextOnGround {
    const char* name;
    QPalette::ColorRole text;
    const char* ground;  // the widget whose palette paints behind it
    QPalette::ColorRole ground_role;
};
const TextOnGround kTexts[] = {
    {"Label1", QPalette::WindowText, "TfrmMain", QPalette::Window},
    {"rbPNG", QPalette::WindowText, "TfrmMain", QPalette::Window},
    {"edtDirLabel", QPalette::WindowText, "TfrmMain", QPalette::Window},
    {"edtDir", QPalette::Text, "edtDir", QPalette::Base},
    {"btnAdd", QPalette::ButtonText, "btnAdd", QPalette::Button},
    {"btnBatch", QPalette::ButtonText, "btnBatch", QPalette::Button},
    {"ListView1", QPalette::Text, "ListView1", QPalette::Base},
    {"ListView1", QPalette::HighlightedText, "ListView1", QPalette::Highlight},
    {"Label6", QPalette::WindowText, "Panel3", QPalette::Window},
    {"Label7", QPalette::WindowText, "Panel3", QPalette::Window},
    {"lbUpdateTip", QPalette::WindowText, "Panel3", QPalette::Window},
    {"Label8", QPalette::WindowText, "TfrmMain", QPalette::Window},
};

double ContrastOf(TfrmMain& window, const TextOnGround& t) {
    const auto widget = [&window](const char* name) -> QWidget* {
        if (std::string(name) == "TfrmMain") return &window;
        return window.findChild<QWidget*>(QString::fromLatin1(name));
    };
    return ContrastRatio(widget(t.name)->palette().color(t.text),
                         widget(t.ground)->palette().color(t.ground_role));
}

double Luminance(const QColor& colour) { return ContrastRatio(colour, Qt::black) * 0.05 - 0.05; }

// Sets the application's palette, as the system's theme would, for as long as it lives.
class SystemPalette {
public:
    explicit SystemPalette(const QPalette& palette) : old_(QApplication::palette()) {
        QApplication::setPalette(palette);
    }
    ~SystemPalette() { QApplication::setPalette(old_); }

private:
    QPalette old_;
};

// Windows' "High Contrast Black" as Qt's Windows theme hands it over.
QPalette HighContrastBlack() {
    QPalette palette(Qt::white, Qt::black);
    palette.setColor(QPalette::Window, Qt::black);
    palette.setColor(QPalette::WindowText, Qt::white);
    palette.setColor(QPalette::Base, Qt::black);
    palette.setColor(QPalette::Text, Qt::white);
    palette.setColor(QPalette::Button, Qt::black);
    palette.setColor(QPalette::ButtonText, Qt::white);
    palette.setColor(QPalette::Highlight, QColor(0x1A, 0xEB, 0xFF));
    palette.setColor(QPalette::HighlightedText, Qt::black);
    palette.setColor(QPalette::Link, QColor(0xFF, 0xFF, 0x00));
    return palette;
}

TEST_F(Accessibility, EveryTextIsReadableInTheWindowsOwnColours) {
    Show();
    for (const TextOnGround& t : kTexts) {
        SCOPED_TRACE(t.name);
        // The red note keeps the design's pure red, 4.0:1 on white, as the window has always
        // shown it (docs/accessibility.md says why); every other text meets 4.5:1.
        const double wanted = std::string(t.name) == "Label8" ? 3.99 : 4.5;
        EXPECT_GE(ContrastOf(*window_, t), wanted);
    }
}

TEST_F(Accessibility, AHighContrastOrInvertedThemeGetsTheSystemsColours) {
    struct Case {
        const char* name;
        QPalette palette;
        const char* gtk_theme;  // nullptr: unset
    };
    QPalette light = QApplication::palette();
    const Case cases[] = {
        {"high_contrast_black", HighContrastBlack(), nullptr},
        {"light_palette_under_the_high_contrast_theme", light, "HighContrast"},
        {"inverse_high_contrast_theme", HighContrastBlack(), "HighContrastInverse:dark"},
    };
    const std::optional<std::string> old_theme =
        std::getenv("GTK_THEME") ? std::optional<std::string>(std::getenv("GTK_THEME"))
                                 : std::nullopt;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
#ifdef _WIN32
        // Windows says high contrast by its own flag, not by a theme's name: a light palette
        // under a theme named so is a case for the desktops that name their themes.
        if (c.gtk_theme && Luminance(c.palette.color(QPalette::Window)) > 0.5) continue;
#endif
        if (c.gtk_theme)
            qputenv("GTK_THEME", c.gtk_theme);
        else
            qunsetenv("GTK_THEME");
        const SystemPalette system(c.palette);
        Show();
        for (const char* name : {"Panel3", "Label8", "Label6", "Label7"}) {
            SCOPED_TRACE(name);
            EXPECT_EQ(child<QWidget>(name)->palette(), QApplication::palette(child<QWidget>(name)));
        }
        EXPECT_EQ(window_->palette().color(QPalette::Window), c.palette.color(QPalette::Window));
        for (const TextOnGround& t : kTexts) {
            SCOPED_TRACE(t.name);
            EXPECT_GE(ContrastOf(*window_, t), 4.5);
        }
        const QImage painted = window_->grab().toImage();
        EXPECT_EQ(QColor(painted.pixel(300, 400)), c.palette.color(QPalette::Window));
        // On a dark palette the radio buttons' circles show on the window (3:1 for a control's
        // outline); on a light one they are Fusion's own (docs/accessibility.md).
        if (Luminance(c.palette.color(QPalette::Window)) > 0.5) {
            window_.reset();
            continue;
        }
        const QImage radio = child<QWidget>("rbPNG")->grab().toImage();
        double strongest = 1;
        for (int y = 0; y < radio.height(); ++y)
            for (int x = 0; x < 16 && x < radio.width(); ++x)
                strongest = std::max(strongest, ContrastRatio(radio.pixelColor(x, y),
                                                              c.palette.color(QPalette::Window)));
        EXPECT_GE(strongest, 3.0) << "the radio button's circle does not show";
        if (const char* shots = std::getenv("ZUMBRELA_SCREENSHOT_DIR"))
            painted.save(QString::fromLocal8Bit(shots) + u'/' + QString::fromLatin1(c.name) +
                         QStringLiteral(".png"));
        window_.reset();
    }
    if (old_theme)
        qputenv("GTK_THEME", old_theme->c_str());
    else
        qunsetenv("GTK_THEME");

    // Back in the normal theme the window's own colours return.
    Show();
    EXPECT_EQ(window_->palette().color(QPalette::Window), QColor(255, 255, 255));
    EXPECT_EQ(child<QWidget>("Label8")->palette().color(QPalette::WindowText), QColor(255, 0, 0));
}

TEST_F(Accessibility, ASwitchToHighContrastWhileOpenIsFollowed) {
    Show();
    ASSERT_EQ(child<QWidget>("Panel3")->palette().color(QPalette::Window),
              QColor(0xF3, 0xF3, 0xF3));
    {
        const SystemPalette system(HighContrastBlack());
        EXPECT_TRUE(QTest::qWaitFor([&] {
            return child<QWidget>("Panel3")->palette().color(QPalette::Window) == Qt::black;
        }));
        EXPECT_EQ(child<QWidget>("Label8")->palette().color(QPalette::WindowText), Qt::white);
    }
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return child<QWidget>("Panel3")->palette().color(QPalette::Window) ==
               QColor(0xF3, 0xF3, 0xF3);
    }));
}

TEST(ContrastRatio, MatchesWcagFigures) {
    struct Case {
        QColor a, b;
        double ratio;
    };
    const Case cases[] = {
        {Qt::black, Qt::white, 21.0},
        {QColor(255, 0, 0), Qt::white, 3.998},
        {QColor(0x76, 0x76, 0x76), Qt::white, 4.54},
        {Qt::white, Qt::white, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a.name().toStdString());
        EXPECT_NEAR(ContrastRatio(c.a, c.b), c.ratio, 0.005);
        EXPECT_NEAR(ContrastRatio(c.b, c.a), c.ratio, 0.005);
    }
}

}  // namespace
}  // namespace zumbrela
