// The updater's HTTP client against a scripted server on 127.0.0.1: what it sends, what it
// returns, which transfer events it gives, and how each kind of failure reads.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QUrl>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gui/support/update_test_server.h"
#include "platform/error.h"
#include "update/HttpClient.h"

namespace zumbrela {
namespace {

using test::AnswerHead;
using test::Close;
using test::PatternBytes;
using test::ScriptedHttpServer;
using test::Send;
using test::ServerScript;
using test::WaitUntil;

// Short enough to keep the stalled cases quick; every healthy answer here comes at once.
constexpr int kTestTimeoutMs = 1000;

// The counts in works are running totals, not piece sizes: pieces of 400, 400 and 200 bytes are
// logged as 400, 800, 1000. A begin holds the declared length, or 0 when the server declared none.
struct TransferLog {
    std::vector<qint64> begins;
    std::vector<qint64> works;
    // Looks only at the last entry, which is enough because the totals grow. Before the first Work
    // event it is false for any count, so a script waiting on it holds back until body bytes have
    // been reported.
    bool Reached(qint64 count) const { return !works.empty() && works.back() >= count; }
};

// A failed Get leaves the body empty. A successful empty answer leaves both fields empty, so a
// caller tells success by the error, not by the body.
struct Outcome {
    QByteArray body;
    std::string error;  // empty on success
};

// Turns the client's exception into a value, so that a table row can compare body and message side
// by side. Only Error is caught; another exception type reaches gtest and fails the test.
Outcome RunGet(HttpClient& client, const QString& url) {
    try {
        return {client.Get(url), {}};
    } catch (const Error& error) {
        return {{}, error.message()};
    }
}

class HttpClientTest : public ::testing::Test {
protected:
    // Both lambdas are connected without a context object, so Qt calls them directly in the thread
    // that emits. The log is therefore up to date by the time a script condition next looks at it.
    HttpClientTest() {
        client.ConnectTimeout = kTestTimeoutMs;
        client.ReadTimeout = kTestTimeoutMs;
        QObject::connect(&client, &HttpClient::WorkBegin,
                         [this](qint64 max) { log.begins.push_back(max); });
        QObject::connect(&client, &HttpClient::Work,
                         [this](qint64 count) { log.works.push_back(count); });
    }

    // The order matters at the end of a test: members go in reverse, so the client is destroyed
    // while the server it may still be connected to exists.
    ScriptedHttpServer server;
    HttpClient client;
    TransferLog log;
};

// One scripted answer and all that is expected of it. Both event lists are compared exactly, so a
// script with several pieces must keep them from arriving merged.
struct AnswerCase {
    const char* name;
    // A function rather than a ready script, because the table is built without a fixture while
    // some steps must watch the log of the running one. The steps keep a reference to that log, so
    // it has to outlive the script.
    std::function<ServerScript(const TransferLog&)> script;
    QByteArray body;    // the result of a successful Get
    std::string error;  // or the message it fails with
    std::vector<qint64> begins;
    std::vector<qint64> works;
};

// The outer lambdas that send a, b or c capture by value, since these arrays are gone once the
// table has been returned.
std::vector<AnswerCase> AnswerCases() {
    // The sizes add up to the 1000 bytes declared in the first row, and their running totals 400,
    // 800 and 1000 are the Work counts expected there.
    const QByteArray a = PatternBytes(400, 1), b = PatternBytes(400, 2), c = PatternBytes(200, 3);
    return {
        {"declared_length_in_three_pieces",
         [=](const TransferLog& log) {
             // Each wait holds the next piece until the client has reported the one before.
             // Without them the socket could hand over 800 or 1000 bytes at once and the exact
             // list 400, 800, 1000 would not come out.
             return ServerScript{Send(AnswerHead("HTTP/1.1 200 OK", {"Content-Length: 1000"}) + a),
                                 WaitUntil([&log] { return log.Reached(400); }), Send(b),
                                 WaitUntil([&log] { return log.Reached(800); }), Send(c)};
         },
         a + b + c,
         "",
         {1000},
         {400, 800, 1000}},
        {"chunked_body_declares_nothing",
         [=](const TransferLog& log) {
             // Chunk sizes are hexadecimal: 190 is 400 bytes and c8 is 200, and the chunk of size
             // 0 ends the body. The expected counts 400 and 600 show that the framing is not
             // counted, and the begin of 0 that no length was known.
             return ServerScript{
                 Send(AnswerHead("HTTP/1.1 200 OK", {"Transfer-Encoding: chunked"}) + "190\r\n" +
                      a + "\r\n"),
                 WaitUntil([&log] { return log.Reached(400); }),
                 Send("c8\r\n" + c + "\r\n0\r\n\r\n")};
         },
         a + c,
         "",
         {0},
         {400, 600}},
        {"body_until_the_server_closes",
         [=](const TransferLog&) {
             // With neither a length nor chunks, the close itself marks the end of the body. It
             // counts as success here, while the same close before a declared length is reached is
             // a failure further down.
             return ServerScript{Send(AnswerHead("HTTP/1.1 200 OK", {"Connection: close"}) + a),
                                 Close()};
         },
         a,
         "",
         {0},
         {400}},
        {"declared_empty_body_brings_no_events",
         [](const TransferLog&) {
             // A body of no bytes gives neither WorkBegin nor Work, so a listener cannot count on
             // a begin for each successful Get.
             return ServerScript{Send(AnswerHead("HTTP/1.1 200 OK", {"Content-Length: 0"}))};
         },
         "",
         "",
         {},
         {}},
        {"other_2xx_is_success",
         [=](const TransferLog&) {
             // Success is not tied to status 200: this 203 delivers its body and its events like
             // any other good answer.
             return ServerScript{Send(
                 AnswerHead("HTTP/1.1 203 Non-Authoritative Information", {"Content-Length: 200"}) +
                 c)};
         },
         c,
         "",
         {200},
         {200}},
        {"interim_answer_is_skipped",
         [=](const TransferLog&) {
             // Both heads go out in one send. The 100 must be passed over without an event or a
             // result, so the only begin is the 200 bytes declared by the final answer.
             return ServerScript{Send(AnswerHead("HTTP/1.1 100 Continue") +
                                      AnswerHead("HTTP/1.1 200 OK", {"Content-Length: 200"}) + c)};
         },
         c,
         "",
         {200},
         {200}},
        {"not_found_with_body",
         [](const TransferLog&) {
             // The nine bytes of the error page are neither returned nor reported as progress;
             // only the status reaches the message.
             return ServerScript{
                 Send(AnswerHead("HTTP/1.1 404 Not Found", {"Content-Length: 9"}) + "not here!")};
         },
         "",
         "The server answered with status 404",
         {},
         {}},
        {"server_error",
         [](const TransferLog&) {
             // Same rule for the 5xx range: the body "oops" appears neither in the outcome nor in
             // the events.
             return ServerScript{Send(
                 AnswerHead("HTTP/1.1 500 Internal Server Error", {"Content-Length: 4"}) + "oops")};
         },
         "",
         "The server answered with status 500",
         {},
         {}},
        {"not_modified",
         [](const TransferLog&) {
             // By the HTTP rules a 304 has no body, so it needs no Content-Length to be complete.
             // It still fails, because there is no updater in it.
             return ServerScript{Send(AnswerHead("HTTP/1.1 304 Not Modified"))};
         },
         "",
         "The server answered with status 304",
         {},
         {}},
        // Qt may end such a reply without an error; the client holds it to its length.
        {"length_cut_short_by_the_server",
         [=](const TransferLog& log) {
             // Closing only after 400 bytes have been reported makes sure that the Work event
             // comes before the failure. Closed at once, the connection might end before the
             // client had handed on the piece.
             return ServerScript{Send(AnswerHead("HTTP/1.1 200 OK", {"Content-Length: 1000"}) + a),
                                 WaitUntil([&log] { return log.Reached(400); }), Close()};
         },
         "",
         "Connection closed",
         {1000},
         {400}},
        {"no_answer_at_all",
         [](const TransferLog&) { return ServerScript{}; },
         "",
         "Read timed out.",
         {},
         {}},
        {"body_stops_coming",
         [=](const TransferLog&) {
             // After 400 of the 1000 declared bytes the script has no more steps and the
             // connection stays open, so it is the read time-out of one second that ends the Get.
             // The events already given are not taken back.
             return ServerScript{Send(AnswerHead("HTTP/1.1 200 OK", {"Content-Length: 1000"}) + a)};
         },
         "",
         "Read timed out.",
         {1000},
         {400}},
    };
}

// All rows share one client and one server, so each row starts by clearing what the previous one
// left: the log and the kept connection.
TEST_F(HttpClientTest, AnswersGiveTheirBodyOrTheirFailure) {
    for (const AnswerCase& answer : AnswerCases()) {
        SCOPED_TRACE(answer.name);
        // This must come before the request: with the totals of the previous row still in place, a
        // wait for 400 bytes would be met at once. It assigns to the same object, so references to
        // the log stay valid.
        log = {};
        // Gives each row a new connection, so that a row that timed out in the middle of a body
        // cannot leave its remains to the next one.
        client.Disconnect();
        // The row's name in the path gives each row a script of its own on the shared server.
        const QString target = QStringLiteral("/%1/zumbrelaupdate.exe").arg(answer.name);
        server.Answer(target, answer.script(log));
        const Outcome outcome = RunGet(client, server.Url(target));
        EXPECT_EQ(outcome.error, answer.error);
        EXPECT_EQ(outcome.body, answer.body);
        EXPECT_EQ(log.begins, answer.begins);
        EXPECT_EQ(log.works, answer.works);
    }
}

// The limit includes its own value: 1000 bytes are accepted and 1001 refused. It is checked twice,
// against the declared length before any event and against the bytes as they arrive when nothing
// was declared.
TEST_F(HttpClientTest, ABodyBeyondTheSizeLimitIsRefused) {
    client.MaxBodySize = 1000;
    const QByteArray a = PatternBytes(400, 1), b = PatternBytes(400, 2), c = PatternBytes(200, 3);
    // A server that never stops: each next piece goes out once the last one has arrived, for
    // far longer than the limit allows.
    const auto endless = [this](const QByteArray& head, bool chunked) {
        // Hexadecimal 190 is the 400 bytes of the piece; for the answer that runs until the close
        // the piece goes out bare.
        const QByteArray piece = PatternBytes(400, 9);
        const QByteArray framed = chunked ? "190\r\n" + piece + "\r\n" : piece;
        // The first piece travels with the head, so the loop starts at 1 and adds 199 more. That
        // makes 200 * 400 = 80000 bytes, eighty times the limit.
        ServerScript script{Send(head + framed)};
        for (int i = 1; i < 200; ++i) {
            // Before piece i + 1 the client has 400 * i bytes, which is what this waits for. The
            // index is captured by value because the condition runs long after the loop. Once the
            // client has refused the body, no further total is reported and the script stays at
            // this step.
            script.push_back(WaitUntil([this, i] { return log.Reached(400 * i); }));
            script.push_back(Send(framed));
        }
        return script;
    };
    const std::string grew = "The updater grew past the limit of 1000 bytes";
    // In the rows that grow past the limit, 400 and 800 are the totals when each piece arrives
    // alone. The third would make 1200, so it is refused instead of reported.
    const struct {
        const char* name;
        ServerScript script;
        QByteArray body;
        std::string error;
        std::vector<qint64> begins;
        std::vector<qint64> works;
    } cases[] = {
        // Refused on the declared length alone: no transfer events, no time-out waited for.
        {"declared_one_byte_too_many",
         {Send(AnswerHead("HTTP/1.1 200 OK", {"Content-Length: 1001"}) + a)},
         "",
         "The updater is larger than the limit of 1000 bytes (the server declares 1001)",
         {},
         {}},
        {"declared_a_terabyte",
         {Send(AnswerHead("HTTP/1.1 200 OK", {"Content-Length: 1000000000000"}) + a)},
         "",
         "The updater is larger than the limit of 1000 bytes (the server declares 1000000000000)",
         {},
         {}},
        {"declared_exactly_the_limit",
         {Send(AnswerHead("HTTP/1.1 200 OK", {"Content-Length: 1000"}) + a + b + c)},
         a + b + c,
         "",
         {1000},
         {1000}},
        {"chunked_without_end",
         endless(AnswerHead("HTTP/1.1 200 OK", {"Transfer-Encoding: chunked"}), true),
         "",
         grew,
         {0},
         {400, 800}},
        {"until_close_without_end",
         endless(AnswerHead("HTTP/1.1 200 OK", {"Connection: close"}), false),
         "",
         grew,
         {0},
         {400, 800}},
        {"chunked_up_to_the_limit",
         {Send(AnswerHead("HTTP/1.1 200 OK", {"Transfer-Encoding: chunked"}) + "190\r\n" + a +
               "\r\n190\r\n" + b + "\r\nc8\r\n" + c + "\r\n0\r\n\r\n")},
         a + b + c,
         "",
         {0},
         {1000}},
        // The limit is on the updater, not on an error page that is never kept.
        {"long_error_page",
         {Send(AnswerHead("HTTP/1.1 404 Not Found", {"Content-Length: 1200"}) + a + b + a)},
         "",
         "The server answered with status 404",
         {},
         {}},
    };
    // The error, body and begins are compared exactly; only the Work counts are compared loosely,
    // since most rows do not pace their pieces.
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        log = {};
        client.Disconnect();
        const QString target = QStringLiteral("/limit/%1/zumbrelaupdate.exe").arg(row.name);
        server.Answer(target, row.script);
        const Outcome outcome = RunGet(client, server.Url(target));
        EXPECT_EQ(outcome.error, row.error);
        EXPECT_EQ(outcome.body, row.body);
        EXPECT_EQ(log.begins, row.begins);
        // Pieces may arrive merged; what counts is that nothing past the limit was taken.
        if (row.error.empty() || row.works.empty()) {
            // For a success only the final total is fixed: 1000 bytes may be reported as 400 and
            // then 1000, or in one go. Rows that expect no events must have none at all.
            EXPECT_EQ(log.works.empty(), row.works.empty());
            if (!row.works.empty()) {
                EXPECT_EQ(log.works.back(), row.works.back());
            }
        } else {
            // Stops the test here when no count came, because back() on an empty vector is
            // undefined.
            ASSERT_FALSE(log.works.empty());
            EXPECT_LE(log.works.back(), 1000);
        }
    }
}

// A redirection is treated as a failure with its own status, so the updater comes from the address
// asked for or not at all.
TEST_F(HttpClientTest, RedirectionsFailAndAreNotFollowed) {
    const struct {
        const char* status_line;
    } redirections[] = {{"HTTP/1.1 301 Moved Permanently"},
                        {"HTTP/1.1 302 Found"},
                        {"HTTP/1.1 307 Temporary Redirect"}};
    for (const auto& redirection : redirections) {
        SCOPED_TRACE(redirection.status_line);
        // Takes the second word of the status line, so that "HTTP/1.1 301 Moved Permanently" is
        // served at /old-301 and the rows do not share a path.
        const QString old = "/old-" + QString::fromLatin1(redirection.status_line).split(' ')[1];
        server.Answer(old, {Send(AnswerHead(redirection.status_line,
                                            {"Location: " + server.Url("/elsewhere").toLatin1(),
                                             "Content-Length: 0"}))});
        // The new location has an answer ready, so following it would succeed.
        server.Answer("/elsewhere",
                      {Send(AnswerHead("HTTP/1.1 200 OK", {"Content-Length: 3"}) + "bad")});
        const Outcome outcome = RunGet(client, server.Url(old));
        // Built from the same second word, so the expected number follows the row's status line.
        EXPECT_EQ(outcome.error,
                  "The server answered with status " +
                      QByteArray(redirection.status_line).split(' ')[1].toStdString());
        // The message alone would not rule out that the client had visited the new address first;
        // the request count does.
        EXPECT_EQ(server.RequestsFor("/elsewhere"), 0);
    }
}

// The reason phrase is text chosen by the server and would end up in a box shown to the user. The
// rows check that only the number is passed on, whatever follows it, non-ASCII bytes or nothing at
// all.
TEST_F(HttpClientTest, TheServersOwnWordsNeverReachTheMessage) {
    const struct {
        const char* status_line;
        std::string error;
    } answers[] = {
        {"HTTP/1.1 404 Not Found", "The server answered with status 404"},
        {"HTTP/1.1 503 Your computer is infected, call 555-0100 now",
         "The server answered with status 503"},
        {"HTTP/1.1 410 \xe8\xaf\xb7\xe8\xae\xbf\xe9\x97\xae evil.example",
         "The server answered with status 410"},
        {"HTTP/1.1 500", "The server answered with status 500"},
    };
    for (const auto& answer : answers) {
        SCOPED_TRACE(answer.status_line);
        // Only the number is used for the path, as in /503. The last row has no reason phrase, but
        // its status line still splits into two words, so index 1 exists.
        const QString target = "/" + QString::fromLatin1(answer.status_line).split(' ')[1];
        server.Answer(target,
                      {Send(AnswerHead(answer.status_line, {"Content-Length: 4"}) + "body")});
        EXPECT_EQ(RunGet(client, server.Url(target)).error, answer.error);
    }
}

// A step that waits `interval_ms` from the moment the server reaches it.
test::ServerStep Pause(int interval_ms) {
    // Shared, because the lambda cannot change its own captures and copies of the condition must
    // agree on one start time. The clock is not set back, so a script with such pauses keeps its
    // pace for one run only.
    const auto clock = std::make_shared<QElapsedTimer>();
    return WaitUntil([clock, interval_ms] {
        // A new QElapsedTimer is invalid until started. Starting it at the first look, not when
        // the script is built, makes the pauses follow one another instead of all running from the
        // same moment.
        if (!clock->isValid()) clock->start();
        return clock->elapsed() >= interval_ms;
    });
}

// A body that comes one byte every `interval_ms`, `count` bytes in all, after which the server
// falls silent: each byte restarts the read time-out, so only a deadline or a least rate ends it.
ServerScript Trickle(const QByteArray& head, int count, int interval_ms) {
    // With 40 bytes at 100 ms each this lasts about four seconds at some 10 bytes a second, longer
    // than any limit that a test sets against it.
    ServerScript script{Send(head)};
    for (int i = 0; i < count; ++i) {
        script.push_back(Pause(interval_ms));
        script.push_back(Send(QByteArray(1, 'x')));
    }
    return script;
}

// `pieces` pieces of 200 bytes, one every `interval_ms`.
ServerScript Steady(const QByteArray& head, int pieces, int interval_ms) {
    // The head must declare 200 times the number of pieces for the answer to be complete: 10
    // pieces go with a length of 2000.
    ServerScript script{Send(head)};
    for (int i = 0; i < pieces; ++i) {
        script.push_back(Pause(interval_ms));
        script.push_back(Send(PatternBytes(200, i)));
    }
    return script;
}

// Three limits work side by side: silence between bytes, the time of the whole download, and the
// rate within a window. Each failing row is built so that exactly one of them ends it.
TEST_F(HttpClientTest, ADownloadThatDragsOnIsGivenUp) {
    // The trickle sends 40 bytes at most, so an answer with this length cannot end well before a
    // limit strikes.
    const QByteArray head = AnswerHead("HTTP/1.1 200 OK", {"Content-Length: 100000"});
    QByteArray steady_body;
    // Rebuilds the body sent by Steady, with the same sizes and the same index passed for each
    // piece; the two must be changed together.
    for (int i = 0; i < 10; ++i) steady_body += PatternBytes(200, i);
    // A zero leaves that limit out: the row with a read time-out of 0 lives on until its deadline,
    // and the one with a total of 0 until the rate is found too low.
    const struct {
        const char* name;
        int read_timeout_ms;
        int total_timeout_ms;
        qint64 least_rate;
        // In a window of 500 ms the trickle brings about 5 bytes where a rate of 100 a second asks
        // for 50. The steady row brings about 600 bytes in 300 ms where 30 would do, and ends
        // after about one second of its three.
        int rate_window_ms;
        ServerScript script;
        std::string error;
        QByteArray body;
    } cases[] = {
        // Ten bytes a second keep the read time-out of one second from ever firing.
        {"deadline_passed_while_bytes_trickle",
         kTestTimeoutMs,
         1500,
         0,
         0,
         Trickle(head, 40, 100),
         "The download took longer than 1.5 s",
         {}},
        {"deadline_passed_before_any_answer",
         0,
         1000,
         0,
         0,
         {},
         "The download took longer than 1 s",
         {}},
        {"slower_than_the_least_rate",
         kTestTimeoutMs,
         0,
         100,
         500,
         Trickle(head, 40, 100),
         "The download was slower than 100 bytes per second",
         {}},
        // 2000 bytes a second, within both, for longer than one window.
        {"fast_enough_for_both", kTestTimeoutMs, 3000, 100, 300,
         Steady(AnswerHead("HTTP/1.1 200 OK", {"Content-Length: 2000"}), 10, 100), "", steady_body},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous answer may still be trickling on its connection, so the next row must not
        // reuse it.
        client.Disconnect();
        // All four are set for each row, so that no limit carries over from the row before.
        client.ReadTimeout = c.read_timeout_ms;
        client.TotalTimeout = c.total_timeout_ms;
        client.LeastRate = c.least_rate;
        client.RateWindow = c.rate_window_ms;
        const QString target = QStringLiteral("/%1/zumbrelaupdate.exe").arg(c.name);
        server.Answer(target, c.script);
        const Outcome outcome = RunGet(client, server.Url(target));
        EXPECT_EQ(outcome.error, c.error);
        EXPECT_EQ(outcome.body, c.body);
    }
}

TEST_F(HttpClientTest, SendsOneDirectGetWithTheStoredHeadersAndNoCredentials) {
    // A proxy named by the environment must not be used: the connection is always direct.
    qputenv("http_proxy", "http://127.0.0.1:9");
    // Both spellings are set because programs differ in which one they read. A client that
    // honoured either would not reach the scripted server directly and the Get would not give
    // "ok".
    qputenv("HTTP_PROXY", "http://127.0.0.1:9");
    server.Answer("/path/zumbrelaupdate.exe?x=1",
                  {Send(AnswerHead("HTTP/1.1 200 OK", {"Content-Length: 2"}) + "ok")});
    // The name and password are put into the address itself, and toString() keeps them, so it is
    // the client that has to leave them out of the request.
    QUrl url(server.Url("/path/zumbrelaupdate.exe?x=1"));
    url.setUserName("user");
    url.setPassword("secret");
    const Outcome outcome = RunGet(client, url.toString());
    // Removed before the first check, because a failed ASSERT returns at once and the variables
    // would stay set for the tests that follow in this process.
    qunsetenv("http_proxy");
    qunsetenv("HTTP_PROXY");

    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.body, "ok");
    // One request exactly; the check is also needed before the first entry is taken below.
    ASSERT_EQ(server.requests().size(), 1u);
    const test::RecordedRequest& request = server.requests()[0];
    // The path and query go out unchanged, without the host or the user part of the address.
    EXPECT_EQ(request.line, "GET /path/zumbrelaupdate.exe?x=1 HTTP/1.1");
    // Values gives a list, so comparing it with a list of one also shows that the header is sent
    // just once.
    EXPECT_EQ(request.Values("Accept"),
              QList<QByteArray>{"text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8"});
    EXPECT_EQ(request.Values("User-Agent"),
              QList<QByteArray>{"Mozilla/3.0 (compatible; Indy Library)"});
    // No header may carry the credentials, and no Range may ask for part of the file, since the
    // client expects the whole body.
    EXPECT_TRUE(request.Values("Authorization").isEmpty());
    EXPECT_TRUE(request.Values("Range").isEmpty());
    EXPECT_TRUE(request.Values("Proxy-Authorization").isEmpty());
}

TEST_F(HttpClientTest, DisconnectMakesTheNextRequestUseAFreshConnection) {
    // The declared length lets the client see the end of the answer without a close, which is what
    // makes the connection reusable for the next request.
    const QByteArray ok = AnswerHead("HTTP/1.1 200 OK", {"Content-Length: 2"}) + "ok";
    for (const char* target : {"/1", "/2", "/3"}) server.Answer(target, {Send(ok)});
    ASSERT_EQ(RunGet(client, server.Url("/1")).error, "");
    ASSERT_EQ(RunGet(client, server.Url("/2")).error, "");
    client.Disconnect();
    ASSERT_EQ(RunGet(client, server.Url("/3")).error, "");
    ASSERT_EQ(server.requests().size(), 3u);
    // Kept alive between the first two, given up by Disconnect before the third.
    EXPECT_EQ(server.requests()[1].connection, server.requests()[0].connection);
    // Only the difference from the request just before counts: the server numbers or names
    // connections in its own way.
    EXPECT_NE(server.requests()[2].connection, server.requests()[1].connection);
}

// Works without the scripted server, since no row gets as far as an HTTP answer. The first row
// fails at the connection and the other two on the scheme of the address.
TEST(HttpClient, FailsWithAMessageWhenNothingCanBeReached) {
    // Kept until the end of the test, so that the port stays refused while the client tries it.
    const test::RefusedPort refused;
    const quint16 port = refused.port();

    const struct {
        const char* name;
        QString url;
        std::string error;
    } cases[] = {
        {"connection_refused", QStringLiteral("http://127.0.0.1:%1/zumbrelaupdate.exe").arg(port),
         "Connection refused"},
        {"local_file", QStringLiteral("file:///etc/hostname"), "Unknown protocol \"file\""},
        {"no_scheme", QStringLiteral("127.0.0.1/zumbrelaupdate.exe"), "Unknown protocol \"\""},
    };
    HttpClient client;
    client.ConnectTimeout = kTestTimeoutMs;
    client.ReadTimeout = kTestTimeoutMs;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RunGet(client, c.url).error, c.error);
    }
}

}  // namespace
}  // namespace zumbrela
