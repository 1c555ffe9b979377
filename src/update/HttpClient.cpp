#include "update/HttpClient.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <new>
#include <utility>

#include "platform/error.h"

namespace zumbrela {
namespace {

constexpr char kConnectTimedOut[] = "Connect timed out.";
constexpr char kReadTimedOut[] = "Read timed out.";

bool IsSuccess(int status) { return status >= 200 && status <= 299; }

// Qt keeps the reason phrase but not the version the server wrote; our requests are
// HTTP/1.1, so that is the version of every answer we accept.
QString StatusLine(int status, const QByteArray& reason) {
    QString line = QStringLiteral("HTTP/1.1 ") + QString::number(status);
    if (!reason.isEmpty()) line += QLatin1Char(' ') + QString::fromUtf8(reason);
    return line;
}

// The body length the answer promises: -1 when its end is not known in advance (chunked, or
// read until the server closes).
qint64 DeclaredLength(const QNetworkReply& reply) {
    if (reply.rawHeader("Transfer-Encoding").toLower().contains("chunked")) return -1;
    const QVariant length = reply.header(QNetworkRequest::ContentLengthHeader);
    if (!length.isValid() || length.toLongLong() < 0) return -1;
    return length.toLongLong();
}

void Restart(QTimer& timer, int milliseconds) {
    if (milliseconds > 0)
        timer.start(milliseconds);
    else
        timer.stop();
}

}  // namespace

QNetworkRequest MakeUpdateRequest(const QUrl& url) {
    QUrl target = url;
    target.setUserInfo(QString());  // credentials in an address are never sent
    QNetworkRequest request(target);
    request.setRawHeader("Accept", kHttpAccept);
    request.setRawHeader("User-Agent", kHttpUserAgent);
    // Naming an encoding ourselves stops Qt from asking for gzip and inflating behind our
    // back, which would make the byte counts disagree with the declared length.
    request.setRawHeader("Accept-Encoding", "identity");
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    return request;
}

void MakeDirect(QNetworkAccessManager& manager) {
    manager.setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
}

HttpClient::HttpClient(QObject* parent)
    : QObject(parent), manager_(new QNetworkAccessManager(this)) {
    MakeDirect(*manager_);
}

HttpClient::~HttpClient() = default;

QByteArray HttpClient::Get(const QString& url) {
    const QUrl target(url);
    // Qt would also read file:, qrc: and data: addresses; the updater only ever comes over HTTP.
    const QString scheme = target.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        throw Error("Unknown protocol \"" + target.scheme().toStdString() + "\"");

    QNetworkReply* reply = manager_->get(MakeUpdateRequest(target));
    QNetworkReply* const outer = std::exchange(reply_, reply);
    ++running_;

    QByteArray body;
    bool wanted = false;    // a 2xx answer: its body is the result
    bool counting = false;  // its length is not declared as 0: transfer events go out
    qint64 declared = -1;
    const char* timed_out = nullptr;
    bool out_of_memory = false;

    QTimer timer;
    timer.setSingleShot(true);
    const char* phase = kConnectTimedOut;
    connect(&timer, &QTimer::timeout, reply, [&] {
        timed_out = phase;
        reply->abort();
    });
    Restart(timer, ConnectTimeout);
    connect(reply, &QNetworkReply::requestSent, &timer, [&] {
        phase = kReadTimedOut;
        Restart(timer, ReadTimeout);
    });
    connect(reply, &QNetworkReply::metaDataChanged, &timer, [&] {
        phase = kReadTimedOut;
        Restart(timer, ReadTimeout);
        if (wanted) return;
        wanted = IsSuccess(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
        declared = DeclaredLength(*reply);
        counting = wanted && declared != 0;
        if (counting) emit WorkBegin(std::max<qint64>(declared, 0));
    });
    const auto take_piece = [&] {
        if (!reply->isOpen()) return;  // aborted: nothing more to read
        const QByteArray piece = reply->readAll();
        if (!wanted || piece.isEmpty() || out_of_memory) return;  // a failure's body is dropped
        try {
            body += piece;
        } catch (const std::bad_alloc&) {
            // Thrown on through Qt's event dispatch this would leave a half body behind.
            out_of_memory = true;
            body.clear();
            reply->abort();
            return;
        }
        if (counting) emit Work(body.size());
    };
    connect(reply, &QNetworkReply::readyRead, &timer, [&] {
        phase = kReadTimedOut;
        Restart(timer, ReadTimeout);
        take_piece();
    });

    QEventLoop loop;
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished()) loop.exec();
    // The application may end every event loop while we wait; the request ends with it.
    if (!reply->isFinished()) reply->abort();
    timer.stop();
    take_piece();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QByteArray reason =
        reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray();
    const QNetworkReply::NetworkError error = reply->error();
    const QString error_text = reply->errorString();
    if (reply_ == reply) reply_ = outer;
    --running_;
    delete reply;

    if (out_of_memory) throw OutOfMemoryError();
    if (timed_out) throw Error(timed_out);
    if (status.isValid() && !IsSuccess(status.toInt()))
        throw Error(StatusLine(status.toInt(), reason).toStdString());
    if (error != QNetworkReply::NoError) throw Error(error_text.toStdString());
    // Qt at times ends a reply without an error when the server closes the connection part
    // way through a declared length; a short updater must never pass for a whole one.
    if (declared >= 0 && body.size() < declared) throw Error("Connection closed");
    if (!status.isValid()) throw Error("No HTTP answer from " + target.host().toStdString());
    return body;
}

void HttpClient::Disconnect() {
    if (reply_ && reply_->isRunning()) reply_->abort();
    // Dropping the cache closes kept-alive connections, but it takes down the manager's
    // network thread too, which an outer transfer still waiting would lose.
    if (running_ == 0) manager_->clearConnectionCache();
}

}  // namespace zumbrela
