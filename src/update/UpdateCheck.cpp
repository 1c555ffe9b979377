/*
 * Fetches a short key=value text over HTTP in the background and posts a notice to a window when
 * it names a newer version than the running one. StartUpdateCheckAt starts the request and
 * returns; the rest runs in lambdas called from the event loop, where the finished body goes
 * through ParseUpdateAnswer, then NoticeFor, then PostThreadMsg. Once a fetch has started, its
 * failures are only logged. A newer offer's version is also kept in a process-wide map under a
 * mutex, where OfferedVersionFor finds it by address.
 */
#include "update/UpdateCheck.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>
#include <QTimer>
#include <QUrl>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>

#include "build_config.h"
#include "version_config.h"
#include "platform/error.h"
#include "update/HttpClient.h"
#include "update/ThreadMsg.h"

namespace zumbrela {
namespace {

// Long enough for a slow server, short enough that a dead one is given up within the session.
constexpr int kCheckTimeoutMs = 60000;

[[noreturn]] void Refuse(const QString& fault) {
    throw Error("Update answer: " + fault.toStdString());
}

QString Quoted(QStringView text) { return QLatin1Char('"') + text.toString() + QLatin1Char('"'); }

// Blanks and tabs around keys and values are layout, not content.
QStringView TrimLayout(QStringView text) {
    while (!text.isEmpty() && (text.front() == u' ' || text.front() == u'\t'))
        text = text.sliced(1);
    while (!text.isEmpty() && (text.back() == u' ' || text.back() == u'\t')) text.chop(1);
    return text;
}

// Guards offered_versions, which lives as long as the process; entries are replaced but never
// removed.
std::mutex offers_mutex;
std::map<QString, VersionNumber> offered_versions;  // by the updater's address

void RememberOffer(const UpdateOffer& offer) {
    std::lock_guard lock(offers_mutex);
    offered_versions.insert_or_assign(offer.url, offer.version);
}

}  // namespace

VersionNumber OwnVersion() {
    return {build::kVersionMajor, build::kVersionMinor, build::kVersionBuild,
            build::kVersionRevision};
}

VersionNumber ParseVersion(QStringView text) {
    const std::optional<VersionNumber> version = ParseVersionText(text.toString().toStdString());
    if (!version) Refuse("bad version " + Quoted(text));
    return *version;
}

UpdateOffer ParseUpdateAnswer(const QByteArray& answer) {
    if (answer.size() > kMaxUpdateAnswerBytes)
        Refuse(QStringLiteral("longer than %1 bytes").arg(kMaxUpdateAnswerBytes));
    // Stateless makes a character cut off at the end of the answer an error, instead of being held
    // back for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(answer);
    if (decoder.hasError()) Refuse("not UTF-8 text");

    QString version_text, mode, url;
    bool has_version = false, has_mode = false, has_url = false;
    // The lines are views into text, so text must stay unchanged and outlive them.
    const QList<QStringView> lines = QStringView(text).split(u'\n');
    for (qsizetype index = 0; index < lines.size(); ++index) {
        QStringView line = lines[index];
        if (line.endsWith(u'\r')) line.chop(1);
        if (index == 0 && line.startsWith(QChar(0xFEFF))) line = line.sliced(1);
        line = TrimLayout(line);
        if (line.isEmpty() || line.startsWith(u'#')) continue;
        // Only the first equals sign splits the line, so "url=a?b=c" gives the key "url" and the
        // value "a?b=c".
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0) Refuse(QStringLiteral("line %1 is not key=value").arg(index + 1));
        const QString key = TrimLayout(line.first(equals)).toString().toLower();
        const QString value = TrimLayout(line.sliced(equals + 1)).toString();
        // A separate flag marks a key as given, so an empty value counts too, and a second one is
        // refused even when it is identical.
        const auto take = [&](bool& seen, QString& into) {
            if (seen) Refuse(Quoted(key) + " given twice");
            seen = true;
            into = value;
        };
        if (key == QLatin1String("version"))
            take(has_version, version_text);
        else if (key == QLatin1String("mode"))
            take(has_mode, mode);
        else if (key == QLatin1String("url"))
            take(has_url, url);
        // Other keys are left for later versions of the format.
    }
    if (!has_version) Refuse("no \"version\"");
    if (!has_mode) Refuse("no \"mode\"");
    if (!has_url) Refuse("no \"url\"");

    UpdateOffer offer;
    offer.version = ParseVersion(version_text);
    if (mode != QLatin1String("1") && mode != QLatin1String("2"))
        Refuse("mode " + Quoted(mode) + " is neither 1 nor 2");
    offer.mode = mode;
    // The window drops a notice under ten characters, so a shorter address could never arrive.
    if (!IsWebAddress(QUrl(url, QUrl::StrictMode)) || url.size() < 9)
        Refuse("url " + Quoted(url) + " is not an http or https address");
    // The address is kept as written, not as QUrl would respell it, because the same text goes
    // into the notice and is the lookup key for OfferedVersionFor.
    offer.url = url;
    return offer;
}

QString NoticeFor(const UpdateOffer& offer, const VersionNumber& ours) {
    if (!(offer.version > ours)) return QString();
    return offer.mode + offer.url;
}

std::optional<VersionNumber> OfferedVersionFor(const QString& url) {
    std::lock_guard lock(offers_mutex);
    const auto found = offered_versions.find(url);
    if (found == offered_versions.end()) return std::nullopt;
    return found->second;
}

bool StartUpdateCheckAt(QObject* window, const QString& address, const VersionNumber& ours,
                        std::chrono::milliseconds deadline) {
    if (address.isEmpty()) return false;
    const QUrl url(address, QUrl::StrictMode);
    if (!IsWebAddress(url)) {
        qWarning("Update check: \"%s\" is not an http or https address", qPrintable(address));
        return false;
    }
    // The manager lives under the window: should the window go first, the fetch goes with it
    // and nothing is ever posted to a window that no longer exists.
    auto* manager = new QNetworkAccessManager(window);
    MakeDirect(*manager);
    QNetworkRequest request = MakeUpdateRequest(url);
    request.setTransferTimeout(kCheckTimeoutMs);
    QNetworkReply* reply = manager->get(request);
    // Nothing is read before the end, so bytesAvailable is the whole body so far. Aborting still
    // emits finished, whose handler then sees an error and posts nothing.
    QObject::connect(reply, &QNetworkReply::readyRead, manager, [reply] {
        if (reply->bytesAvailable() > kMaxUpdateAnswerBytes) reply->abort();
    });
    // Bound to the reply, so it never fires into a check that has ended.
    QTimer::singleShot(deadline, reply, [reply, deadline] {
        qWarning("Update check: no whole answer within %lld ms",
                 static_cast<long long>(deadline.count()));
        reply->abort();
    });
    // ours is captured by value, since the caller's reference may be gone by the time the answer
    // arrives.
    QObject::connect(reply, &QNetworkReply::finished, manager, [window, manager, reply, ours] {
        // Deferred because this runs inside a signal of the reply, which the manager owns; both
        // stay usable until control returns to the event loop.
        manager->deleteLater();
        // The status is 0 when no HTTP answer came. Redirections are not followed, so a 302 ends
        // here as well.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() != QNetworkReply::NoError || status < 200 || status > 299) {
            qWarning("Update check: %s", qPrintable(reply->errorString()));
            return;
        }
        try {
            const UpdateOffer offer = ParseUpdateAnswer(reply->readAll());
            const QString notice = NoticeFor(offer, ours);
            if (notice.isEmpty()) return;
            // Stored before the notice is posted, so that whoever handles the notice already finds
            // the version.
            RememberOffer(offer);
            PostThreadMsg(window, notice);
        } catch (const Error& error) {
            qWarning("%s", error.what());
        }
    });
    return true;
}

void StartUpdateCheck(QObject* window) {
    static std::atomic<bool> asked{false};
    // The flag is set even when the start below fails, so a later call in the same run does not
    // try again.
    if (asked.exchange(true)) return;
    StartUpdateCheckAt(window, QString::fromUtf8(build::kUpdateCheckAddress), OwnVersion());
}

}  // namespace zumbrela
