#pragma once

// An HTTP server on 127.0.0.1 for the update tests: every request gets the next answer
// scripted for its target, written piece by piece, and is recorded for the test to inspect.
//
// Answers are looked up by target rather than taken in arrival order because Qt's HTTP
// client now and then sends a request again on a fresh connection after the server has
// closed one; such a late copy must not take the answer meant for the next request.

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace zumbrela::test {

// One thing a scripted connection does once a request has arrived.
struct ServerStep {
    enum class Kind { kSend, kWaitUntil, kClose };
    Kind kind = Kind::kSend;
    QByteArray bytes;                 // Send: written and flushed as one piece
    std::function<bool()> condition;  // WaitUntil: the next step waits until this holds
};

inline ServerStep Send(QByteArray bytes) { return {ServerStep::Kind::kSend, std::move(bytes), {}}; }
inline ServerStep WaitUntil(std::function<bool()> condition) {
    return {ServerStep::Kind::kWaitUntil, {}, std::move(condition)};
}
inline ServerStep Close() { return {ServerStep::Kind::kClose, {}, {}}; }

// A script that ends without Close leaves the connection open and silent: a stalled server.
using ServerScript = std::vector<ServerStep>;

// "HTTP/1.1 200 OK" and its headers, up to and including the blank line.
inline QByteArray AnswerHead(const QByteArray& status_line, const QList<QByteArray>& headers = {}) {
    QByteArray head = status_line + "\r\n";
    for (const QByteArray& header : headers) head += header + "\r\n";
    return head + "\r\n";
}

// `size` bytes of a repeating pattern, so that a lost or doubled piece shows in the content.
inline QByteArray PatternBytes(int size, int seed = 0) {
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + seed) % 251);
    return bytes;
}

struct RecordedRequest {
    int connection = 0;  // the connection it came on, counted from 1
    QByteArray line;     // "GET /path HTTP/1.1"
    QByteArray target;   // "/path"
    QList<std::pair<QByteArray, QByteArray>> headers;

    QList<QByteArray> Values(const QByteArray& name) const {
        QList<QByteArray> values;
        for (const auto& [key, value] : headers)
            if (key.compare(name, Qt::CaseInsensitive) == 0) values.append(value);
        return values;
    }
};

// A port on 127.0.0.1 that refuses every connection for as long as this lives: bound, so that
// no other program can take it meanwhile, and never listened on. (A server's port that is
// closed again may be taken by another program before the test connects to it.)
class RefusedPort {
public:
    RefusedPort() {
        if (!socket_.bind(QHostAddress(QHostAddress::LocalHost), 0,
                          QAbstractSocket::DontShareAddress))
            throw std::runtime_error("no port on 127.0.0.1 could be bound");
    }
    quint16 port() const { return socket_.localPort(); }

private:
    QTcpSocket socket_;
};

class ScriptedHttpServer {
public:
    ScriptedHttpServer() {
        if (!server_.listen(QHostAddress(QHostAddress::LocalHost), 0))
            throw std::runtime_error("cannot listen on 127.0.0.1");
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] { Accept(); });
    }
    ~ScriptedHttpServer() {
        for (const auto& connection : connections_) connection->poll.stop();
    }
    ScriptedHttpServer(const ScriptedHttpServer&) = delete;
    ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

    // Answers the next request for `target` ("/path?query") that has none yet. A request
    // without a script is closed on.
    void Answer(const QString& target, ServerScript script) {
        scripts_[target.toUtf8()].push_back(std::move(script));
    }

    QString Url(const QString& path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path);
    }
    const std::vector<RecordedRequest>& requests() const { return requests_; }
    int RequestsFor(const QString& target) const {
        int count = 0;
        for (const RecordedRequest& request : requests_)
            count += request.target == target.toUtf8() ? 1 : 0;
        return count;
    }
    int connections() const { return static_cast<int>(connections_.size()); }

private:
    struct Connection {
        int number = 0;
        QTcpSocket* socket = nullptr;
        QByteArray received;
        ServerScript script;
        std::size_t next = 0;
        QTimer poll;
    };

    void Accept() {
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            auto connection = std::make_shared<Connection>();
            connection->number = static_cast<int>(connections_.size()) + 1;
            connection->socket = socket;
            connection->poll.setInterval(1);
            Connection* raw = connection.get();
            QObject::connect(&connection->poll, &QTimer::timeout, socket, [this, raw] {
                if (raw->script[raw->next].condition()) {
                    raw->poll.stop();
                    ++raw->next;
                    Run(*raw);
                }
            });
            QObject::connect(socket, &QTcpSocket::readyRead, socket,
                             [this, raw] { Receive(*raw); });
            connections_.push_back(std::move(connection));
        }
    }

    void Receive(Connection& connection) {
        connection.received += connection.socket->readAll();
        for (;;) {
            const qsizetype end = connection.received.indexOf("\r\n\r\n");
            if (end < 0) return;
            const QByteArray target = Record(connection, connection.received.first(end));
            connection.received.remove(0, end + 4);
            std::deque<ServerScript>& waiting = scripts_[target];
            if (waiting.empty()) {
                connection.socket->disconnectFromHost();
                return;
            }
            connection.script = std::move(waiting.front());
            waiting.pop_front();
            connection.next = 0;
            Run(connection);
        }
    }

    QByteArray Record(const Connection& connection, const QByteArray& head) {
        RecordedRequest request;
        request.connection = connection.number;
        const QList<QByteArray> lines = head.split('\n');
        request.line = lines.value(0).trimmed();
        request.target = request.line.split(' ').value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].endsWith('\r') ? lines[i].chopped(1) : lines[i];
            const qsizetype colon = line.indexOf(':');
            if (colon > 0)
                request.headers.append({line.first(colon), line.sliced(colon + 1).trimmed()});
        }
        requests_.push_back(request);
        return request.target;
    }

    void Run(Connection& connection) {
        while (connection.next < connection.script.size()) {
            const ServerStep& step = connection.script[connection.next];
            switch (step.kind) {
                case ServerStep::Kind::kSend:
                    connection.socket->write(step.bytes);
                    connection.socket->flush();
                    break;
                case ServerStep::Kind::kWaitUntil:
                    if (!step.condition()) {
                        connection.poll.start();
                        return;
                    }
                    break;
                case ServerStep::Kind::kClose: connection.socket->disconnectFromHost(); break;
            }
            ++connection.next;
        }
    }

    QTcpServer server_;
    QHash<QByteArray, std::deque<ServerScript>> scripts_;
    std::vector<std::shared_ptr<Connection>> connections_;
    std::vector<RecordedRequest> requests_;
};

}  // namespace zumbrela::test
