#pragma once

#include <functional>

class QAbstractItemView;
class QColor;
class QPalette;
class QWidget;
namespace Ui {
class TfrmMain;
}

namespace zumbrela {

// What the keyboard and assistive technology can do besides clicking: the window's handlers
// for the two controls a pointer used to be the only way to.
struct WindowActions {
    std::function<void()> chooseOutputFolder;
    std::function<void()> openHomePage;
};

// Names and describes every control for screen readers in the window's language, ties labels to
// the controls they caption, makes the home-page link a link that Tab reaches and Enter or Space
// opens, and opens the folder dialog on Enter or F4 in the read-only folder box (the folder
// button itself keeps out of the tab order). Called once the form is built and its own
// handlers are connected, so the slider's caption is rewritten before its new name is told.
void MakeWindowAccessible(Ui::TfrmMain& ui, WindowActions actions);

// Tells assistive technology that the cell at `row`, `column` of `view` has a new text (a row
// turning done), so a screen reader following the list hears it.
void AnnounceRowStatus(QAbstractItemView* view, int row, int column);

// True when the window should show the system's colours rather than its own fixed ones: a
// high-contrast theme is on, or the system's text colour would not be readable on the window's
// fixed white background (a dark or inverted palette).
bool SystemColoursWanted(const QPalette& system);

// Darkens (or, under dark text, lightens) the list's selection colour where the palette's is
// too close to the selected row's text (Fusion's default blue under white is 3.7:1), in every
// colour group; a selection that is readable, as every high-contrast theme's is, stays as the
// palette has it.
void KeepSelectionReadable(QAbstractItemView* view);

// Under a dark system palette, has `control` draw its outlines (Fusion's radio circles, the
// slider's groove and handle, which it draws in the window colour darkened) from the text
// colour, so that they show on black; otherwise the palette is inherited unchanged.
void KeepOutlinesVisible(QWidget* control, bool system_colours);

// The contrast ratio of two colours as WCAG 2.1 defines it, from 1 to 21.
double ContrastRatio(const QColor& a, const QColor& b);

// Whether the system reports a high-contrast theme (HighContrast_<system>.cpp).
bool SystemHighContrastOn();

}  // namespace zumbrela
