#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class QUrl;

namespace zumbrela {

// Kept for compatibility: update_request_headers (docs/compatibility.md), byte for byte.
inline constexpr char kHttpAccept[] =
    "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";
inline constexpr char kHttpUserAgent[] = "Mozilla/3.0 (compatible; Indy Library)";

// Whether `url` is an http:// or https:// address with a host: the only kind the update ever
// asks (Qt would read file:, qrc: and data: addresses just as well).
bool IsWebAddress(const QUrl& url);

// Every update fetch asks the same way: GET over HTTP/1.1 (no HTTP/2), the stored Accept and
// User-Agent, no credentials, no compression, redirections handed back rather than followed.
QNetworkRequest MakeUpdateRequest(const QUrl& url);
// A manager that connects directly: no proxy, whatever the system or environment says.
void MakeDirect(QNetworkAccessManager& manager);

// A body must keep up at least this rate, measured over each window from the answer's head on:
// a server that sends a byte now and then would otherwise hold the download open for ever.
inline constexpr qint64 kDefaultLeastRate = 1024;  // bytes per second
inline constexpr int kDefaultRateWindowMs = 60000;

// The updater's HTTP client: one GET of a whole body into memory, with the stored headers,
// no redirects followed, connect/read time-outs, a deadline for the whole GET and a least
// rate. Get runs a local event loop, so the window stays live while it waits. Widget-free;
// progress goes out through signals.
class HttpClient : public QObject {
    Q_OBJECT

public:
    explicit HttpClient(QObject* parent = nullptr);
    ~HttpClient() override;

    int ConnectTimeout = 0;  // milliseconds; 0 waits for ever
    int ReadTimeout = 0;     // milliseconds; 0 waits for ever
    // The longest a whole Get may take, in milliseconds (0: no limit); the build setting unless
    // changed. Unlike the read time-out it does not start again with every byte.
    int TotalTimeout;
    // The least rate of the body, in bytes per second, measured over each RateWindow
    // milliseconds from the answer's head on (0 in either: no least rate).
    qint64 LeastRate = kDefaultLeastRate;
    int RateWindow = kDefaultRateWindowMs;
    // The longest body taken, in bytes (0: no limit); the build setting unless changed. A 2xx
    // answer declaring more is refused before its body is read, and one whose body grows past
    // it is cut off: both throw Error saying so.
    qint64 MaxBodySize;

    // The body of a 2xx answer. Throws zumbrela::Error: "The server answered with status 404"
    // for any other answer (the server's own words are never shown), a message for network
    // failures, time-outs, the deadline and the least rate.
    // While the body of a 2xx answer arrives: WorkBegin once with the declared length (0
    // when none is declared or the body comes in chunks), then Work with the running count
    // after every piece; a declared length of 0 brings neither.
    QByteArray Get(const QString& url);
    // Closes the connection if one is open; otherwise does nothing. A Get still waiting
    // ends with "Operation canceled".
    void Disconnect();

signals:
    void WorkBegin(qint64 workCountMax);
    void Work(qint64 workCount);

private:
    QNetworkAccessManager* manager_ = nullptr;
    QNetworkReply* reply_ = nullptr;  // the innermost request still waiting
    int running_ = 0;                 // Get calls on the stack (a notice may nest one)
};

}  // namespace zumbrela
