#include <QFile>
#include <QProgressBar>
#include <QScopeGuard>
#include <algorithm>
#include <climits>
#include <memory>
#include <optional>

#include "common/CommonUnit.h"
#include "common/ConfigHome.h"
#include "common/DMUnit.h"
#include "common/Dialogs.h"
#include "common/Language.h"
#include "main/MainUnit.h"
#include "platform/error.h"
#include "ui_MainUnit.h"
#include "update/HttpClient.h"
#include "update/ThreadMsg.h"
#include "update/UpdaterFile.h"

namespace {

// The notice's text: mode character, then at least nine characters of address.
constexpr qsizetype kShortestNotice = 10;

// Kept for compatibility: box_paragraphs_lf_cr (docs/compatibility.md), LF CR LF CR between
// the paragraphs.
const zumbrela::DeferredText kAskBeforeDownload{
    "TfrmMain", QT_TRANSLATE_NOOP("TfrmMain",
                                  "发现新版本！是否现在更新至最新版本？\n\r\n\r点击【是】按钮开始更"
                                  "新\n\r\n\r点击【否】按钮下次提示")};
const zumbrela::DeferredText kInformBeforeDownload{
    "TfrmMain", QT_TRANSLATE_NOOP("TfrmMain", "发现新版本！点击【是】按钮开始更新。")};
const zumbrela::DeferredText kDownloadFailed{
    "TfrmMain", QT_TRANSLATE_NOOP("TfrmMain", "下载更新文件错误,请稍后再试！")};

// The bar holds signed 32-bit values. A declared length beyond that would be refused as a
// range; instead the maximum and every position are divided by the same power of two.
constexpr char kBarShiftProperty[] = "zumbrelaBarShift";

int BarShift(qint64 count) {
    int shift = 0;
    while ((count >> shift) > INT_MAX) ++shift;
    return shift;
}

}  // namespace

void TfrmMain::getThreadMsg(QEvent* Msg) {
    if (Msg->type() != static_cast<QEvent::Type>(zumbrela::WM_THREADMSG)) return;
    auto* notice = dynamic_cast<zumbrela::ThreadMsgEvent*>(Msg);
    if (!notice) return;
    QString text;
    {
        // Ours from here on: copied out (a real copy, not a share) and freed at once, before
        // anything looks at it, so no way through this handler can keep or lose it.
        const std::unique_ptr<QString> owned = notice->TakeText();
        if (!owned) return;
        text = QString(owned->constData(), owned->size());
    }
    if (text.size() < kShortestNotice) return;
    const QString mode = zumbrela::Trim(text.left(1));
    const QString address = text.mid(1);  // as sent: blanks at either end belong to it

    if (mode == QLatin1String("1")) {
        if (AskYesNo(kAskBeforeDownload)) DownLoadUpdate(address);
    } else if (mode == QLatin1String("2")) {
        ShowInfo(kInformBeforeDownload);
        DownLoadUpdate(address);
    }
}

void TfrmMain::DownLoadUpdate(const QString& DownLoadURL) {
    ui->pnlUpdate->show();
    const auto hide_panel = qScopeGuard([this] { ui->pnlUpdate->hide(); });
    try {
        IdHTTP1->Disconnect();
        QByteArray stream = IdHTTP1->Get(DownLoadURL);
        IdHTTP1->Disconnect();

        // Checked before anything is written, and launched only while the file on disk is
        // still exactly what was checked.
        zumbrela::VerifyUpdaterBytes(stream, DownLoadURL);
        const QString path =
            zumbrela::SettingsPath() + QString::fromLatin1(zumbrela::kUpdaterFileName);
        zumbrela::CreateSettingsFolder();
        zumbrela::SaveUpdaterFile(path, stream);
        zumbrela::VerifiedUpdater held;
        try {
            held = zumbrela::VerifyUpdaterFile(path, stream, DownLoadURL);
        } catch (const zumbrela::Error&) {
            // Never left where the next click, or the next start's clean-up race, could run it.
            QFile::remove(path);
            throw;
        }
        stream = QByteArray();
        const std::optional<QString> not_started =
            zumbrela::IsAllUsersInstallation(AppPath)
                ? zumbrela::Dialogs().startAsAdministrator(path)
                : zumbrela::Dialogs().startDetached(path);
        held.release();
        if (not_started) {
            // The program stays, and so would a file that nothing but its own launch may run.
            QFile::remove(path);
            throw zumbrela::Error(not_started->toStdString());
        }
        zumbrela::Dialogs().quitApplication();
    } catch (const zumbrela::Error& error) {
        ShowError(QString(kDownloadFailed) + QString::fromStdString(error.message()));
    }
}

void TfrmMain::IdHTTP1WorkBegin(qint64 AWorkCountMax) {
    const qint64 count = std::max<qint64>(0, AWorkCountMax);
    const int shift = BarShift(count);
    ui->ProgressBar1->setProperty(kBarShiftProperty, shift);
    ui->ProgressBar1->setMaximum(static_cast<int>(count >> shift));
    ui->ProgressBar1->setMinimum(0);
    ui->ProgressBar1->setValue(0);
}

void TfrmMain::IdHTTP1Work(qint64 AWorkCount) {
    const int shift = ui->ProgressBar1->property(kBarShiftProperty).toInt();
    // Without a declared length there is no maximum to stay under; the count still may not wrap.
    ui->ProgressBar1->setValue(
        static_cast<int>(std::clamp<qint64>(AWorkCount >> shift, 0, INT_MAX)));
}
