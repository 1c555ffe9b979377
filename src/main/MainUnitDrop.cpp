// Files dropped onto the picture list from a file manager: a confirmed pick in the file-open
// dialog by other means.
#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QRegularExpression>
#include <QTableWidget>
#include <QUrl>

#include "main/MainUnit.h"
#include "ui_MainUnit.h"

namespace {

// Matched as Qt's own file-open dialog matches its filter's patterns: without regard to case,
// so "a.Png" is taken as "a.png" is.
bool MatchesAny(const QString& name, const QStringList& patterns) {
    for (const QString& pattern : patterns)
        if (QRegularExpression(QRegularExpression::wildcardToRegularExpression(pattern),
                               QRegularExpression::CaseInsensitiveOption)
                .match(name)
                .hasMatch())
            return true;
    return false;
}

// The local files a drag carries, in the order given, written as the system's dialogs write
// them.
QStringList DroppedPaths(const QMimeData& data) {
    QStringList paths;
    for (const QUrl& url : data.urls())
        if (url.isLocalFile()) paths << QDir::toNativeSeparators(url.toLocalFile());
    return paths;
}

}  // namespace

void TfrmMain::AcceptFileDrops() {
    ui->ListView1->viewport()->setAcceptDrops(true);
    ui->ListView1->viewport()->installEventFilter(this);
}

// The list's own drag handling knows only its own rows; files are taken here instead. Only a
// copy is ever accepted, so a file manager never deletes what it offered to move.
bool TfrmMain::ListView1DragDrop(QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop) return false;
    auto* drop = static_cast<QDropEvent*>(event);
    const bool files = drop->mimeData() && drop->mimeData()->hasUrls() &&
                       (drop->possibleActions() & Qt::CopyAction);
    if (!files) {
        drop->ignore();
        return true;
    }
    drop->setDropAction(Qt::CopyAction);
    drop->accept();
    if (type == QEvent::Drop) {
        // Handled once the drop is over: a warning box opened inside it would keep the file
        // manager waiting for the drop's answer until the box is closed.
        const QStringList paths = DroppedPaths(*drop->mimeData());
        QMetaObject::invokeMethod(
            this, [this, paths] { ListView1FilesDropped(paths); }, Qt::QueuedConnection);
    }
    return true;
}

void TfrmMain::ListView1FilesDropped(const QStringList& paths) {
    if (!PictureTypeChosen()) return;
    const QStringList patterns = ChosenTypePatterns();
    QStringList pictures;
    for (const QString& path : paths) {
        const QFileInfo file(path);
        if (file.isFile() && MatchesAny(file.fileName(), patterns)) pictures << path;
    }
    if (pictures.isEmpty()) return;
    ReplacePictureRows(pictures);
}
