#include "update/HttpClient.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QScopeGuard>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <new>
#include <string>
#include <utility>

#include "build_config.h"
#include "platform/error.h"

namespace zumbrela {
namespace {

constexpr char kConnectTimedOut[] = "Connect timed out.";
constexpr char kReadTimedOut[] = "Read timed out.";

bool IsSuccess(int status) { return status >= 200 && status <= 299; }

// Our own words with the number: the reason phrase is whatever the server chose to write, and
// it would reach the user's error box as if the program said it.
std::string StatusText(int status) {
    return "The server answered with status " + std::to_string(status);
}

// 1500 -> "1.5 s", 7200000 -> "7200 s".
std::string SecondsText(int milliseconds) {
    return QString::number(milliseconds / 1000.0, 'g', 10).toStdString() + " s";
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

// One GET from the request to the last byte. The reply's signals drive the named slots; the
// state they share lives here rather than in flags captured by a handful of lambdas.
class Transfer final : public QObject {
    Q_OBJECT

public:
    Transfer(HttpClient& client, QNetworkReply* reply) : client_(client), reply_(reply) {
        timer_.setSingleShot(true);
        connect(&timer_, &QTimer::timeout, this, &Transfer::OnTimeOut);
        deadline_.setSingleShot(true);
        connect(&deadline_, &QTimer::timeout, this, &Transfer::OnDeadline);
        connect(&rate_window_, &QTimer::timeout, this, &Transfer::OnRateWindow);
        connect(reply_, &QNetworkReply::requestSent, this, &Transfer::OnRequestSent);
        connect(reply_, &QNetworkReply::metaDataChanged, this, &Transfer::OnMetaData);
        connect(reply_, &QNetworkReply::readyRead, this, &Transfer::OnDataReady);
        connect(reply_, &QNetworkReply::finished, this, &Transfer::OnFinished);
    }
    ~Transfer() override { delete reply_; }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    QNetworkReply* reply() const { return reply_; }

    // Waits in a local event loop until the reply has finished, then takes what is left.
    void Run() {
        Restart(timer_, client_.ConnectTimeout);
        Restart(deadline_, client_.TotalTimeout);
        if (!reply_->isFinished()) loop_.exec();
        // The application may end every event loop while we wait; the request ends with it.
        if (!reply_->isFinished()) reply_->abort();
        timer_.stop();
        deadline_.stop();
        rate_window_.stop();
        TakePiece();
    }

    // The body, or the error the transfer ended in.
    QByteArray Result(const QUrl& target) {
        const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (out_of_memory_) throw OutOfMemoryError();
        if (!too_large_.empty()) throw Error(too_large_);
        if (!given_up_.empty()) throw Error(given_up_);
        if (timed_out_) throw Error(timed_out_);
        if (status.isValid() && !IsSuccess(status.toInt())) throw Error(StatusText(status.toInt()));
        if (reply_->error() != QNetworkReply::NoError)
            throw Error(reply_->errorString().toStdString());
        // Qt at times ends a reply without an error when the server closes the connection part
        // way through a declared length; a short updater must never pass for a whole one.
        if (declared_ >= 0 && body_.size() < declared_) throw Error("Connection closed");
        if (!status.isValid()) throw Error("No HTTP answer from " + target.host().toStdString());
        return std::move(body_);
    }

private:
    void OnRequestSent() {
        phase_ = kReadTimedOut;
        Restart(timer_, client_.ReadTimeout);
    }

    void OnMetaData() {
        OnRequestSent();
        if (!rate_window_.isActive() && client_.LeastRate > 0 && client_.RateWindow > 0)
            rate_window_.start(client_.RateWindow);
        if (wanted_) return;
        wanted_ = IsSuccess(reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
        declared_ = DeclaredLength(*reply_);
        const qint64 limit = client_.MaxBodySize;
        if (wanted_ && limit > 0 && declared_ > limit) {
            // Refused on its word, before a byte of the body is taken.
            too_large_ = "The updater is larger than the limit of " + std::to_string(limit) +
                         " bytes (the server declares " + std::to_string(declared_) + ")";
            reply_->abort();
            return;
        }
        counting_ = wanted_ && declared_ != 0;
        if (counting_) emit client_.WorkBegin(std::max<qint64>(declared_, 0));
    }

    void OnDataReady() {
        OnRequestSent();
        TakePiece();
    }

    void OnFinished() { loop_.quit(); }

    void OnTimeOut() {
        timed_out_ = phase_;
        reply_->abort();
    }

    void OnDeadline() {
        given_up_ = "The download took longer than " + SecondsText(client_.TotalTimeout);
        reply_->abort();
    }

    void OnRateWindow() {
        TakePiece();
        const qint64 least = client_.LeastRate * client_.RateWindow / 1000;
        if (bytes_in_window_ < least && !reply_->isFinished()) {
            given_up_ = "The download was slower than " + std::to_string(client_.LeastRate) +
                        " bytes per second";
            reply_->abort();
        }
        bytes_in_window_ = 0;
    }

    void TakePiece() {
        if (!reply_->isOpen()) return;  // aborted: nothing more to read
        const QByteArray piece = reply_->readAll();
        bytes_in_window_ += piece.size();
        if (!wanted_ || piece.isEmpty() || out_of_memory_) return;  // a failure's body is dropped
        const qint64 limit = client_.MaxBodySize;
        if (limit > 0 && piece.size() > limit - body_.size()) {
            // A body without a declared length (or longer than it said) that never ends.
            too_large_ = "The updater grew past the limit of " + std::to_string(limit) + " bytes";
            body_.clear();
            reply_->abort();
            return;
        }
        try {
            body_ += piece;
        } catch (const std::bad_alloc&) {
            // Thrown on through Qt's event dispatch this would leave a half body behind.
            out_of_memory_ = true;
            body_.clear();
            reply_->abort();
            return;
        }
        if (counting_) emit client_.Work(body_.size());
    }

    HttpClient& client_;
    QNetworkReply* const reply_;
    QTimer timer_;
    QTimer deadline_;
    QTimer rate_window_;
    QEventLoop loop_;
    QByteArray body_;
    bool wanted_ = false;    // a 2xx answer: its body is the result
    bool counting_ = false;  // its length is not declared as 0: transfer events go out
    qint64 declared_ = -1;
    const char* phase_ = kConnectTimedOut;  // what a time-out now means
    const char* timed_out_ = nullptr;
    bool out_of_memory_ = false;
    std::string too_large_;  // why the body was refused for its size
    std::string given_up_;   // why a body still coming was given up (deadline, least rate)
    qint64 bytes_in_window_ = 0;
};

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
    : QObject(parent),
      TotalTimeout(build::kUpdaterDeadlineSeconds * 1000),
      MaxBodySize(static_cast<qint64>(build::kUpdaterMaxBytes)),
      manager_(new QNetworkAccessManager(this)) {
    MakeDirect(*manager_);
}

HttpClient::~HttpClient() = default;

bool IsWebAddress(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

QByteArray HttpClient::Get(const QString& url) {
    const QUrl target(url);
    if (!IsWebAddress(target)) {
        const QString scheme = target.scheme().toLower();
        if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
            throw Error("No host in \"" + url.toStdString() + "\"");
        throw Error("Unknown protocol \"" + target.scheme().toStdString() + "\"");
    }

    Transfer transfer(*this, manager_->get(MakeUpdateRequest(target)));
    QNetworkReply* const outer = std::exchange(reply_, transfer.reply());
    ++running_;
    {
        const auto done = qScopeGuard([&] {
            if (reply_ == transfer.reply()) reply_ = outer;
            --running_;
        });
        transfer.Run();
    }
    return transfer.Result(target);
}

void HttpClient::Disconnect() {
    if (reply_ && reply_->isRunning()) reply_->abort();
    // Dropping the cache closes kept-alive connections, but it takes down the manager's
    // network thread too, which an outer transfer still waiting would lose.
    if (running_ == 0) manager_->clearConnectionCache();
}

}  // namespace zumbrela

#include "HttpClient.moc"
