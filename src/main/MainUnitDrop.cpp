// Files and folders dropped onto the picture list from a file manager: a confirmed pick in the
// file-open dialog by other means, a folder standing for the pictures of the type inside it.
#include <QDir>
#include <QDropEvent>
#include <QMimeData>
#include <QTableView>
#include <QUrl>

#include "main/MainUnit.h"
#include "ui_MainUnit.h"

namespace {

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
        // The list as it came, read on the adding thread; where the system gives the files in
        // another form only, Qt reads them here.
        QByteArray uri_list = drop->mimeData()->data(QStringLiteral("text/uri-list"));
        const QStringList paths =
            uri_list.isEmpty() ? DroppedPaths(*drop->mimeData()) : QStringList();
        QMetaObject::invokeMethod(
            this, [this, paths, uri_list] { ListView1FilesDropped(paths, uri_list); },
            Qt::QueuedConnection);
    }
    return true;
}

// The files are sorted out and sized off the window's thread; only the regular files of the
// chosen type become rows.
void TfrmMain::ListView1FilesDropped(const QStringList& paths, const QByteArray& uri_list) {
    if (!PictureTypeChosen()) return;
    ReplacePictureRows(paths, true, uri_list);
}
