#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace zumbrela {

// The files a pick in the desktop's own file dialog gave, where the desktop offers one that Qt
// would not show by itself (on Linux, the file chooser of the desktop portal). Windows' own
// dialog is the one Qt shows there, so nothing is offered here on Windows.
struct DesktopPick {
    enum class Outcome {
        kNoDesktopDialog,  // the desktop has none: Qt's dialog is shown instead
        kPicked,
        kCancelled,
        kRefused,  // the desktop's dialog ended without the files; `refusal` says why
    };
    Outcome outcome = Outcome::kNoDesktopDialog;
    QStringList files;  // local paths, in the dialog's order
    QString refusal;    // a whole sentence, in the window's language
};

// Shows the desktop's file dialog for several existing files of the patterns, offered under
// `filter_name`, and returns once it has closed; `owner`'s window waits for it, still painting
// and answering the window system, but taking no input.
DesktopPick PickInDesktopDialog(QWidget* owner, const QString& filter_name,
                                const QStringList& patterns);

}  // namespace zumbrela
