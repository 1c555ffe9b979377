#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;

namespace zumbrela {

// The updater's HTTP client: one GET of a whole body into memory, with the stored headers,
// no redirects followed, and connect/read time-outs. Get runs a local event loop, so the
// window stays live while it waits. Widget-free; progress goes out through signals.
class HttpClient : public QObject {
    Q_OBJECT

public:
    explicit HttpClient(QObject* parent = nullptr);
    ~HttpClient() override;

    int ConnectTimeout = 0;  // milliseconds; 0 waits for ever
    int ReadTimeout = 0;     // milliseconds; 0 waits for ever

    // The body of a 2xx answer. Throws zumbrela::Error: the status line for any other
    // answer ("HTTP/1.1 404 Not Found"), a message for network failures and time-outs.
    QByteArray Get(const QString& url);
    // Closes the connection if one is open; otherwise does nothing.
    void Disconnect();

signals:
    void WorkBegin(qint64 workCountMax);
    void Work(qint64 workCount);

private:
    QNetworkAccessManager* manager_ = nullptr;
    QNetworkReply* reply_ = nullptr;
};

}  // namespace zumbrela
