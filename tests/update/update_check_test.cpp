// The update check that produces notices: the answer format, version comparison, one fetch
// from a local server, and the notice event that carries the result to the window.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QTest>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gui/support/update_test_server.h"
#include "platform/error.h"
#include "support/error_message.h"
#include "support/temp_dir.h"
#include "update/ThreadMsg.h"
#include "update/UpdateCheck.h"

namespace zumbrela {
namespace {

using test::AnswerHead;
using test::MessageOf;
using test::ScriptedHttpServer;
using test::Send;

// The message ParseVersion fails with for `text`.
std::string VersionError(const QString& text) {
    return MessageOf([&] { ParseVersion(text); });
}

TEST(UpdateVersion, ReadsFourIntegerComponents) {
    const struct {
        const char* text;
        VersionNumber version;
    } good[] = {
        {"1.0.9100.0", {1, 0, 9100, 0}},
        {"0.0.0.0", {0, 0, 0, 0}},
        {"2147483647.2.3.4", {2147483647, 2, 3, 4}},
        {"01.002.3.4", {1, 2, 3, 4}},
    };
    for (const auto& c : good) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseVersion(QString::fromLatin1(c.text)), c.version);
    }
    const char* bad[] = {"",
                         "1.0.9100",
                         "1.0.9100.0.1",
                         "1.0..0",
                         "1.0.9100.x",
                         "1.0.-1.0",
                         "1.0.+1.0",
                         "2147483648.0.0.0",
                         "99999999999.0.0.0",
                         "1.0.9100.0 ",
                         "1,0,9100,0",
                         "v1.0.0.0"};
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        // The message quotes the text as it was given, so the trailing blank of "1.0.9100.0 " must
        // show up inside the quotes.
        EXPECT_EQ(VersionError(QString::fromLatin1(text)),
                  "Update answer: bad version \"" + std::string(text) + "\"");
    }
}

// The first component that differs decides, whatever follows it. 1.0.9101.0 is newer than
// 1.0.9100.500 although its last component is smaller, and 0.9.99999.0 is older although its third
// is larger. An equal version is not newer.
TEST(UpdateVersion, ComparesComponentByComponent) {
    const VersionNumber ours{1, 0, 9100, 500};
    const struct {
        const char* offered;
        bool newer;
    } cases[] = {
        {"1.0.9100.501", true},
        {"1.0.9101.0", true},
        {"1.1.0.0", true},
        {"2.0.0.0", true},
        {"1.0.9100.500", false},
        {"1.0.9100.499", false},
        {"1.0.9099.9999", false},
        {"0.9.99999.0", false},
        // As integers, not as decimals: 10 comes after 9.
        {"1.0.10000.0", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offered);
        EXPECT_EQ(ParseVersion(QString::fromLatin1(c.offered)) > ours, c.newer);
    }
    // Compared as text, "10" would sort before "9"; as integers it comes after.
    EXPECT_GT((VersionNumber{7, 10, 0, 0}), (VersionNumber{7, 9, 0, 0}));
}

// Gives an empty string when ParseUpdateAnswer throws nothing, which is what the rows with a valid
// answer expect.
std::string AnswerError(const QByteArray& answer) {
    return MessageOf([&] { ParseUpdateAnswer(answer); });
}

// A row with an empty `error` is a valid answer and states the version and mode to be read; the
// other rows state only the message. The valid rows fix what the parser tolerates: a byte order
// mark, CRLF line ends, comment and blank lines, keys in any case, blanks around keys and values,
// and unknown keys. Lines are counted from 1, and an answer that lacks all three keys is reported
// for its missing version.
TEST(UpdateAnswer, ReadsTheOfferOrSaysWhatIsWrong) {
    const QByteArray url = "http://updates.example/zumbrelaupdate.exe";
    const struct {
        const char* name;
        QByteArray answer;
        std::string error;
        VersionNumber version;
        const char* mode;
    } cases[] = {
        {"plain", "version=1.0.9100.0\nmode=1\nurl=" + url + "\n", "", {1, 0, 9100, 0}, "1"},
        {"crlf_bom_comments_blanks_and_case",
         "\xEF\xBB\xBF# offered to everyone\r\n\r\n  Version = 1.2.3.4 \r\nMODE=2\r\n\turl=\t" +
             url + "\r\n",
         "",
         {1, 2, 3, 4},
         "2"},
        {"unknown_keys_ignored",
         "channel=beta\nversion=1.0.0.1\nmode=1\nurl=" + url + "\nnotes=a=b",
         "",
         {1, 0, 0, 1},
         "1"},
        {"no_final_line_end", "version=1.0.0.1\nmode=1\nurl=" + url, "", {1, 0, 0, 1}, "1"},
        {"no_version", "mode=1\nurl=" + url, "Update answer: no \"version\"", {}, ""},
        {"no_mode", "version=1.0.0.1\nurl=" + url, "Update answer: no \"mode\"", {}, ""},
        {"no_url", "version=1.0.0.1\nmode=1", "Update answer: no \"url\"", {}, ""},
        {"empty", "", "Update answer: no \"version\"", {}, ""},
        {"key_twice",
         "version=1.0.0.1\nmode=1\nmode=2\nurl=" + url,
         "Update answer: \"mode\" given twice",
         {},
         ""},
        {"line_without_equals",
         "version=1.0.0.1\nmode 1\nurl=" + url,
         "Update answer: line 2 is not key=value",
         {},
         ""},
        {"mode_three",
         "version=1.0.0.1\nmode=3\nurl=" + url,
         "Update answer: mode \"3\" is neither 1 nor 2",
         {},
         ""},
        {"mode_empty",
         "version=1.0.0.1\nmode=\nurl=" + url,
         "Update answer: mode \"\" is neither 1 nor 2",
         {},
         ""},
        {"bad_version",
         "version=1.0\nmode=1\nurl=" + url,
         "Update answer: bad version \"1.0\"",
         {},
         ""},
        {"file_url",
         "version=1.0.0.1\nmode=1\nurl=file:///tmp/zumbrelaupdate.exe",
         "Update answer: url \"file:///tmp/zumbrelaupdate.exe\" is not an http or https address",
         {},
         ""},
        {"relative_url",
         "version=1.0.0.1\nmode=1\nurl=zumbrelaupdate.exe",
         "Update answer: url \"zumbrelaupdate.exe\" is not an http or https address",
         {},
         ""},
        {"url_too_short_for_a_notice",
         "version=1.0.0.1\nmode=1\nurl=http://a",
         "Update answer: url \"http://a\" is not an http or https address",
         {},
         ""},
        {"not_utf8",
         "version=1.0.0.1\nmode=1\nurl=http://updates.example/\xFF",
         "Update answer: not UTF-8 text",
         {},
         ""},
        {"too_long",
         "version=1.0.0.1\nmode=1\nurl=" + url + "\n#" + QByteArray(kMaxUpdateAnswerBytes, 'x'),
         "Update answer: longer than 65536 bytes",
         {},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AnswerError(c.answer), c.error);
        // A refused answer gives no offer to look at, and parsing it again outside MessageOf would
        // throw out of the test.
        if (!c.error.empty()) continue;
        const UpdateOffer offer = ParseUpdateAnswer(c.answer);
        EXPECT_EQ(offer.version, c.version);
        EXPECT_EQ(offer.mode, QString::fromLatin1(c.mode));
        // The valid rows all carry the same address, so the one written with tabs around its key
        // and value must come out without them.
        EXPECT_EQ(offer.url, QString::fromLatin1(url));
    }
}

TEST(UpdateAnswer, NoticeOnlyForANewerVersion) {
    const VersionNumber ours{1, 0, 9100, 0};
    const QString url = QStringLiteral("http://updates.example/zumbrelaupdate.exe");
    EXPECT_EQ(NoticeFor({{1, 0, 9100, 1}, "2", url}, ours), "2" + url);
    EXPECT_EQ(NoticeFor({{1, 0, 9100, 0}, "1", url}, ours), QString());
    EXPECT_EQ(NoticeFor({{0, 9, 9999, 0}, "1", url}, ours), QString());
}

// Records the notices posted to it, as the window would receive them.
class NoticeSink : public QObject {
public:
    std::vector<QString> texts;

protected:
    // Only events of type WM_THREADMSG are cast to ThreadMsgEvent; the rest go to QObject, which
    // needs them for its own work.
    bool event(QEvent* event) override {
        if (event->type() != static_cast<QEvent::Type>(WM_THREADMSG)) return QObject::event(event);
        // TakeText hands over ownership, and the temporary pointer frees the string at the end of
        // this statement. The copy in `texts` is then the only one the sink holds, which the
        // sharing checks of the ThreadMsg tests rely on.
        texts.push_back(*static_cast<ThreadMsgEvent*>(event)->TakeText());
        return true;
    }
};

// Waits until the check's work under `sink` is gone, then delivers what it posted.
void WaitForCheck(NoticeSink& sink) {
    // The check keeps its network manager as a child of the sink while it works, so no such child
    // left means it has ended. qWaitFor runs the event loop meanwhile, without which the fetch
    // could not proceed. It gives up after 10 seconds.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return sink.findChildren<QNetworkAccessManager*>().isEmpty(); }, 10000));
    // Delivers the queued notices at once, so the caller can look at `texts` as soon as this
    // returns.
    QCoreApplication::sendPostedEvents(&sink);
}

TEST(UpdateCheckFetch, PostsANoticeOnlyForANewerOffer) {
    ScriptedHttpServer server;
    const VersionNumber ours{1, 0, 9100, 0};
    const QByteArray updater = server.Url("/zumbrelaupdate.exe").toLatin1();
    // Content-Length is taken from the body itself, so these answers are complete and only their
    // status or content can decide the result.
    const auto answer = [](const QByteArray& status, const QByteArray& body) {
        return test::ServerScript{Send(
            AnswerHead(status, {"Content-Length: " + QByteArray::number(body.size())}) + body)};
    };
    const struct {
        const char* name;
        test::ServerScript script;
        std::vector<QString> notices;
    } cases[] = {
        {"newer",
         answer("HTTP/1.1 200 OK", "version=1.0.9101.0\nmode=2\nurl=" + updater + "\n"),
         {"2" + QString::fromLatin1(updater)}},
        {"same",
         answer("HTTP/1.1 200 OK", "version=1.0.9100.0\nmode=1\nurl=" + updater + "\n"),
         {}},
        {"newer_but_not_found",
         answer("HTTP/1.1 404 Not Found", "version=9.0.0.0\nmode=1\nurl=" + updater),
         {}},
        {"malformed", answer("HTTP/1.1 200 OK", "version=9.0.0.0\nmode=7\nurl=" + updater), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new sink and a path of its own for each case keep notices and request counts from
        // running into the next one.
        NoticeSink sink;
        const QString target = QStringLiteral("/check/%1").arg(c.name);
        server.Answer(target, c.script);
        ASSERT_TRUE(StartUpdateCheckAt(&sink, server.Url(target), ours));
        WaitForCheck(sink);
        EXPECT_EQ(sink.texts, c.notices);
        // Shows that the server was really asked, and asked once; without this, a check that
        // fetched nothing would pass the rows that expect no notice.
        EXPECT_EQ(server.RequestsFor(target), 1);
    }
}

// A server that sends a byte now and then never lets the per-byte time-out fire; the deadline
// ends the whole check, and what it cut off posts nothing.
TEST(UpdateCheckFetch, AnAnswerTricklingPastTheDeadlineIsGivenUp) {
    ScriptedHttpServer server;
    const QByteArray body =
        "version=9.0.0.0\nmode=1\nurl=" + server.Url("/zumbrelaupdate.exe").toLatin1() + "\n";
    QElapsedTimer clock;
    clock.start();
    test::ServerScript script{Send(
        AnswerHead("HTTP/1.1 200 OK", {"Content-Length: " + QByteArray::number(body.size())}))};
    // A byte every 200 ms: the whole body would take far longer than the wait below allows.
    for (qsizetype i = 0; i < body.size(); ++i) {
        // Byte i waits until 200 * (i + 1) ms on the clock: the first goes at 200 ms, the fifth at
        // 1000 ms. `i` is captured by value because the condition runs after the loop has moved
        // on.
        script.push_back(test::WaitUntil([&clock, i] { return clock.elapsed() >= 200 * (i + 1); }));
        script.push_back(Send(body.mid(i, 1)));
    }
    server.Answer("/check", script);
    NoticeSink sink;
    ASSERT_TRUE(StartUpdateCheckAt(&sink, server.Url("/check"), {1, 0, 0, 0},
                                   std::chrono::milliseconds(1000)));
    WaitForCheck(sink);
    EXPECT_TRUE(sink.texts.empty());
}

// An empty address starts no check: the call returns false and leaves no child object under the
// sink.
TEST(UpdateCheckFetch, NoAddressFetchesNothing) {
    NoticeSink sink;
    EXPECT_FALSE(StartUpdateCheckAt(&sink, QString(), {1, 0, 0, 0}));
    EXPECT_TRUE(sink.findChildren<QObject*>().isEmpty());
}

// Each address must be turned down before any work is set up, as the false result and the
// childless sink show. The list covers other schemes, an http address without a host and one
// without a scheme.
TEST(UpdateCheckFetch, OnlyAnHttpOrHttpsAddressIsAsked) {
    test::TempDir folder;
    const std::string local = folder.file("answer.txt");
    // The file exists, so a refusal of its address cannot come from a failed read.
    test::WriteBytes(local, {'v'});
    const QString refused[] = {
        "file://" + QString::fromStdString(local),
        QStringLiteral("data:text/plain,version=9.0.0.0%0Amode=2%0Aurl=http://x.example/u.exe"),
        QStringLiteral("qrc:/answer.txt"),
        QStringLiteral("ftp://updates.example/latest.txt"),
        QStringLiteral("http:///no-host"),
        QStringLiteral("updates.example/latest.txt"),
    };
    for (const QString& address : refused) {
        SCOPED_TRACE(address.toStdString());
        NoticeSink sink;
        EXPECT_FALSE(StartUpdateCheckAt(&sink, address, {1, 0, 0, 0}));
        EXPECT_TRUE(sink.findChildren<QObject*>().isEmpty());
    }
}

// QString shares its buffer between copies, and isDetached() is true only while no other copy uses
// it. That makes `text` a probe for whether the posted copy is still alive.
TEST(ThreadMsg, AnyThreadCanPostAndTheStringIsFreedOnce) {
    NoticeSink sink;
    // Built at run time, so the heap copy shares its buffer and shows when it lets go.
    const QString text = QStringLiteral("1") + QStringLiteral("http://updates.example/u.exe");
    std::thread producer([&] { PostThreadMsg(&sink, text); });
    // The thread uses `sink` and `text` by reference and must be finished before either is looked
    // at. The notice is delivered later, on this thread.
    producer.join();
    EXPECT_FALSE(text.isDetached());  // the notice in the queue still holds its copy
    QCoreApplication::sendPostedEvents(&sink);
    ASSERT_EQ(sink.texts.size(), 1u);
    EXPECT_EQ(sink.texts[0], text);
    sink.texts.clear();
    // Qt deletes the event after delivery and the sink's copy was just cleared, so a buffer still
    // shared here would mean a leaked string.
    EXPECT_TRUE(text.isDetached());
}

// Covers the two other ways a notice can end: dropped in the queue together with its receiver, or
// emptied by hand through TakeText.
TEST(ThreadMsg, ANoticeNeverDeliveredStillFreesItsString) {
    const QString text = QStringLiteral("2") + QStringLiteral("http://updates.example/u.exe");
    {
        auto sink = std::make_unique<NoticeSink>();
        PostThreadMsg(sink.get(), text);
        EXPECT_FALSE(text.isDetached());
    }  // the receiver goes first; Qt drops its posted events
    EXPECT_TRUE(text.isDetached());

    // The event takes over the allocated string. After TakeText the caller owns it and the event
    // holds null, so its destructor has nothing to free a second time.
    ThreadMsgEvent event(new QString(text));
    std::unique_ptr<QString> taken = event.TakeText();
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(*taken, text);
    EXPECT_EQ(event.TakeText(), nullptr);  // handed over once only
}

}  // namespace
}  // namespace zumbrela
