#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <string>
#include <QTimer>
#include <QWidget>

#include "imaging/picture_reencoder.h"

namespace Ui {
class TfrmMain;
}
namespace zumbrela {
class Error;
class HttpClient;
class PictureAdd;
class PictureList;
}  // namespace zumbrela
class QEvent;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSlider;
class QTreeWidget;
class QWidget;
class QShowEvent;
class QCloseEvent;

// The program's only window. Its handlers keep the names they have always had; the picture
// work itself is PictureReencoder's, the dialogs go through the seam in common/Dialogs.h.
class TfrmMain : public QWidget {
    Q_OBJECT

public:
    explicit TfrmMain(QWidget* parent = nullptr);
    ~TfrmMain() override;

    // Conversion passes: one shared implementation, the picture type their only difference.
    void CompressPNG(int qty, int iPressQuality);
    void CompressJPG(int qty, int iPressQuality);
    void CompressGIF(int qty, int iPressQuality);
    void CompressBMP(int qty, int iPressQuality);

    void DownLoadUpdate(const QString& DownLoadURL);

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void btnAddClick();
    void btnDirClick();
    void btnBatchClick();
    void TrackBar1Change();
    void Label6Click();
    void IdHTTP1WorkBegin(qint64 AWorkCountMax);
    void IdHTTP1Work(qint64 AWorkCount);

private:
    void FormShow();
    void FormDestroy();
    void getThreadMsg(QEvent* Msg);
    void RunPass(zumbrela::PictureType type, int qty, int iPressQuality);
    QString PassFailureText(zumbrela::PictureType type, const std::string& source,
                            const zumbrela::Error& error) const;

    // The picture list, shared by the file-open dialog and dropped files: false, after the
    // warning, when no type is chosen; the patterns the dialog offers for the chosen type; the
    // rows of one confirmed pick, replacing all others once the first of them is ready
    // (`dropped`: only the regular files of the chosen type are taken, and folders stand for
    // those inside them; `uri_list`, a drag's list of files as it came, follows `paths`).
    bool PictureTypeChosen();
    QStringList ChosenTypePatterns() const;
    void ReplacePictureRows(const QStringList& paths, bool dropped = false,
                            const QByteArray& uri_list = QByteArray());
    // Returns once no pick is being added, answering the window meanwhile.
    void WaitForWholeList();
    // The selected rows go, unless a batch runs.
    void DeleteSelectedRows();
    // Keeps the row a pass works on in view, unless the user has scrolled away from it.
    void FollowPassRow(int row);
    // The path column takes what the list gains or loses in width.
    void ListView1Resized(int old_width, int new_width);
    // Files and folders dropped onto the picture list (MainUnitDrop.cpp).
    void AcceptFileDrops();
    bool ListView1DragDrop(QEvent* event);
    void ListView1FilesDropped(const QStringList& paths, const QByteArray& uri_list);
    void ApplyLookAndFeel();
    void ApplyColours();
    void AlignChildren();

    Ui::TfrmMain* ui;
    zumbrela::PictureList* pictures_;
    zumbrela::PictureAdd* adding_;
    zumbrela::HttpClient* IdHTTP1;
    int followed_row_ = -1;
    // When the window was last drawn during a batch, and the drawing held back until a frame
    // has passed.
    QElapsedTimer last_paint_;
    QTimer deferred_paint_;
    // What the error box of the batch says of the picture that ended the last pass; empty when
    // the failure belonged to no picture.
    QString pass_failure_;
    bool shown_ = false;
    bool batch_running_ = false;
    bool close_after_batch_ = false;
};
