// The update notice and download as the main window does them: the notice's handling, the
// download against a scripted server on 127.0.0.1 with the bar following it, the signature
// check, the hand-over to the updater and the clean-up at the next start.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProgressBar>
#include <QTest>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "build_config.h"
#include "common/DMUnit.h"
#include "gui/support/update_test_server.h"
#include "gui/support/main_window.h"
#include "gui/support/scripted_dialogs.h"
#include "platform/error.h"
#include "support/run_as_nobody_posix.h"
#include "support/temp_dir.h"
#include "update/HttpClient.h"
#include "update/ThreadMsg.h"
#include "update/UpdateCheck.h"
#include "update/UpdaterFile.h"
#include "update/signing/signature.h"
#include "update/signing/signer.h"

namespace zumbrela {
namespace {

using test::AnswerHead;
using test::Close;
using test::PatternBytes;
using test::ScriptedHttpServer;
using test::Send;
using test::ServerScript;
using test::WaitUntil;

// The start of each failure text shown in the error box; the message of the error follows it
// directly, without a separator.
const QString kFailed = QStringLiteral("下载更新文件错误,请稍后再试！");
// The question for mode 1, which the user may decline. The odd order of line feeds and carriage
// returns is part of the text compared, so it must match the window's own exactly.
const QString kAsk = QStringLiteral(
    "发现新版本！是否现在更新至最新版本？\n\r\n\r点击【是】按钮开始更新\n\r\n\r点击【否】按钮下次提"
    "示");
// The text for mode 2: the download follows once the box is closed, without a choice.
const QString kInform = QStringLiteral("发现新版本！点击【是】按钮开始更新。");

// Short enough to keep the stalled cases quick; every healthy answer here comes at once.
constexpr int kTestTimeoutMs = 1000;

// The QByteArray makes its own copy, so the vector may be a temporary, as it is in Signed.
QByteArray ToBytes(const std::vector<std::uint8_t>& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<qsizetype>(bytes.size()));
}

// A version the running program takes as newer than its own, and one it does not.
VersionNumber NewerThanOurs() {
    // Differs from the running version only in build, by one, which is enough to count as newer.
    VersionNumber version = OwnVersion();
    ++version.build;
    return version;
}

// The span only looks at the program's bytes, which is fine because SignedCopy returns a vector of
// its own before the argument goes away.
QByteArray Signed(const QByteArray& program, const SigningKey& key, const VersionNumber& version) {
    return ToBytes(SignedCopy(std::span(reinterpret_cast<const std::uint8_t*>(program.data()),
                                        static_cast<std::size_t>(program.size())),
                              key, version));
}

// The length is taken from the body, so cutting bytes off the result gives an answer that ends
// before its declared length.
QByteArray Ok(const QByteArray& body) {
    return AnswerHead("HTTP/1.1 200 OK", {"Content-Length: " + QByteArray::number(body.size())}) +
           body;
}

// Runs the real main window in a temporary folder, with scripted dialogs in place of boxes,
// program starts and quitting. A download thus runs from the notice to the launch without anything
// being started, and the dialogs hold the record.
class UpdateWindowTest : public ::testing::Test {
protected:
    UpdateWindowTest() {
        // The trusted key is process-wide, so it is replaced by this test's own and given back in
        // the destructor. The publisher member is already built when this body runs.
        SetTrustedUpdateKeyForTesting(publisher.PublicHex());
        window = test::ShowMainWindow(folder.path());
        // The client, panel and bar are found as children of the window and belong to it. The
        // pointers are valid only as long as the window lives.
        client = window->findChild<HttpClient*>();
        panel = test::Child<QWidget>(*window, "pnlUpdate");
        bar = test::Child<QProgressBar>(*window, "ProgressBar1");
        // A missing child is not reported here, because gtest skips the test body only for a
        // failed ASSERT in SetUp; until then the pointers must be checked before use.
        if (client) {
            client->ConnectTimeout = kTestTimeoutMs;
            client->ReadTimeout = kTestTimeoutMs;
        }
        // Connected after the window's own handlers, so these see the bar as they left it.
        if (client && bar) {
            // Qt calls the receivers of a signal in the order they were connected, which is what
            // makes bar->value() the updated position here.
            QObject::connect(client, &HttpClient::WorkBegin,
                             [this] { positions.push_back(bar->value()); });
            QObject::connect(client, &HttpClient::Work,
                             [this] { positions.push_back(bar->value()); });
        }
    }
    ~UpdateWindowTest() override { SetTrustedUpdateKeyForTesting(std::nullopt); }

    // A fatal failure here keeps the test body from running, so the tests can use the three
    // pointers without checking them again.
    void SetUp() override {
        ASSERT_NE(client, nullptr);
        ASSERT_NE(panel, nullptr);
        ASSERT_NE(bar, nullptr);
        ASSERT_FALSE(panel->isVisible());
    }

    // The updater is expected in the folder that the window was opened with, next to the program's
    // other files.
    QString UpdaterPath() const {
        return QString::fromStdString(folder.file("zumbrelaupdate.exe"));
    }

    // Signed by the trusted key and for a newer version, so nothing about it gives cause for
    // refusal. Tests that want a refusal change exactly one of these.
    QByteArray SignedUpdater(int size = 3000) const {
        return Signed(PatternBytes(size), publisher, NewerThanOurs());
    }

    // Posts a notice as a producer would and lets the window handle it, download and all.
    void Notice(const QString& text) {
        // The notice is posted like one from another thread and then delivered at once, restricted
        // to this window and this event type. The call returns after the handling, so the checks
        // can follow directly.
        PostThreadMsg(window.get(), text);
        QCoreApplication::sendPostedEvents(window.get(), WM_THREADMSG);
    }

    // A step that notes whether the panel is up while the server answers.
    ServerScript::value_type NotePanel() {
        // A condition used for its side effect: it is true at the first look, so it records the
        // panel and does not hold up the script.
        return WaitUntil([this] {
            panel_seen_during_transfer = panel->isVisible();
            return true;
        });
    }

    std::vector<QString> BoxTexts() const {
        std::vector<QString> texts;
        for (const test::ShownBox& box : dialogs.boxes()) texts.push_back(box.text);
        return texts;
    }

    // Members are destroyed in reverse order, so the window goes first and the server, the dialogs
    // and the folder are still there while it closes.
    test::TempDir folder;
    test::ScriptedDialogs dialogs;
    ScriptedHttpServer server;
    // A new key pair for each test, so a signature made with any other key is a stranger's.
    SigningKey publisher = SigningKey::Generate();
    std::unique_ptr<TfrmMain> window;
    HttpClient* client = nullptr;
    QWidget* panel = nullptr;
    QProgressBar* bar = nullptr;
    // The first entry comes from WorkBegin, so a transfer normally starts with the bar at 0,
    // followed by one entry for each Work.
    std::vector<int> positions;  // the bar's position after each transfer event
    bool panel_seen_during_transfer = false;
};

TEST_F(UpdateWindowTest, NoticesAreAskedInformedOrDropped) {
    const struct {
        const char* name;
        // In the row with a control character the literal is split after \x01, because the digit 1
        // behind it would otherwise be read as part of the same escape.
        QString text;                // "{url}" stands for this row's updater address
        std::vector<QString> boxes;  // the boxes shown; every Yes/No is answered No
        int requests;                // downloads started
    } cases[] = {
        {"nine_characters_dropped", QStringLiteral("1http://a"), {}, 0},
        {"ten_characters_asked", QStringLiteral("1http://a/"), {kAsk}, 0},
        {"blank_mode_dropped", QStringLiteral(" 1{url}"), {}, 0},
        {"control_character_mode_dropped",
         QStringLiteral("\x01"
                        "1{url}"),
         {},
         0},
        {"unknown_mode_dropped", QStringLiteral("3{url}"), {}, 0},
        {"ask_answered_no", QStringLiteral("1{url}"), {kAsk}, 0},
        {"inform_then_download",
         QStringLiteral("2{url}"),
         {kInform, kFailed + "The server answered with status 404"},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The record of the dialogs is cleared for each row, so boxes and starts are those of this
        // notice alone.
        dialogs.clear();
        const QString target = QStringLiteral("/%1/zumbrelaupdate.exe").arg(c.name);
        // Each address answers 404, so a download that does start ends in an error box and leaves
        // no updater behind.
        server.Answer(target, {Send(AnswerHead("HTTP/1.1 404 Not Found", {"Content-Length: 0"}))});
        QString text = c.text;
        text.replace(QStringLiteral("{url}"), server.Url(target));
        // A buffer of its own, shared with the notice's heap copy only: once the window has
        // freed that copy, this one is alone again.
        const QString original(text.constData(), text.size());
        // Stays false once a box was up while the notice's copy still existed; the conjunction
        // below keeps an early failure from being covered by a later box.
        bool freed_before_box = true;
        dialogs.whileBoxShown([&](const test::ShownBox&) {
            freed_before_box = freed_before_box && original.isDetached();
        });

        PostThreadMsg(window.get(), original);
        // Shows that the posted notice does share the buffer. Without this the later checks would
        // pass even if nothing had ever been shared.
        EXPECT_FALSE(original.isDetached());
        QCoreApplication::sendPostedEvents(window.get(), WM_THREADMSG);

        EXPECT_TRUE(original.isDetached());
        EXPECT_TRUE(freed_before_box);
        EXPECT_EQ(BoxTexts(), c.boxes);
        // Counts requests and not just boxes, so a download that failed silently would be noticed
        // as well.
        EXPECT_EQ(server.RequestsFor(target), c.requests);
        EXPECT_TRUE(dialogs.startedPrograms().empty());
        EXPECT_FALSE(panel->isVisible());
    }
    // The hook refers to variables of the loop that no longer exist, so it must be taken off
    // before another box is shown.
    dialogs.whileBoxShown({});
}

// No is not remembered: the same notice sent twice is asked twice, and neither leads to a request.
TEST_F(UpdateWindowTest, TheQuestionIsAQuestionAndNoLeavesNoTrace) {
    const QString notice = QStringLiteral("1") + server.Url("/zumbrelaupdate.exe");
    Notice(notice);
    Notice(notice);
    ASSERT_EQ(dialogs.boxes().size(), 2u);
    for (const test::ShownBox& box : dialogs.boxes()) {
        EXPECT_EQ(box.caption, QStringLiteral("提示"));
        EXPECT_EQ(box.text, kAsk);
        EXPECT_EQ(box.icon, BoxIcon::kQuestion);
        EXPECT_EQ(box.buttons, BoxButtons::kYesNo);
    }
    EXPECT_TRUE(server.requests().empty());

    // Yes downloads from the address exactly as the notice gave it, blank at the end included.
    dialogs.clear();
    // Answers one box only; the other Yes/No questions in these tests are answered No.
    dialogs.answerNextBox(BoxAnswer::kYes);
    // The blank at the end of the address arrives at the server as %20. A client or window that
    // trimmed it would ask for the plain path, whose count is checked to be 0.
    server.Answer("/zumbrelaupdate.exe%20", {Send(Ok(SignedUpdater()))});
    Notice(notice + QStringLiteral(" "));
    EXPECT_EQ(server.RequestsFor("/zumbrelaupdate.exe%20"), 1);
    EXPECT_EQ(server.RequestsFor("/zumbrelaupdate.exe"), 0);
    // Shows that Yes leads all the way to the launch, and that the updater's name on disk does not
    // follow the blank in the address.
    EXPECT_EQ(dialogs.startedPrograms(), std::vector<QString>{UpdaterPath()});
}

// Each row runs one download from start to finish. It ends in exactly one of two ways: the checked
// file is left in place, started and the program asked to quit, or one error box appears and no
// file, start or quit.
TEST_F(UpdateWindowTest, DownloadEndsInTheUpdaterOrInOneErrorBox) {
    const test::RefusedPort refused_port;
    const QString refused =
        QStringLiteral("http://127.0.0.1:%1/zumbrelaupdate.exe").arg(refused_port.port());

    const QByteArray good = SignedUpdater();
    // Signed for a newer version, so the unknown key is the only thing wrong with it.
    const QByteArray stranger_signed =
        Signed(PatternBytes(3000), SigningKey::Generate(), NewerThanOurs());
    // What a server replaying a file we once signed offers: a genuine updater of this version.
    const QByteArray replayed = Signed(PatternBytes(3000), publisher, OwnVersion());
    const QByteArray unsigned_program = PatternBytes(3000);
    // The new location has an answer ready, so following it would launch an updater.
    server.Answer("/elsewhere", {Send(Ok(good))});
    server.Answer("/elsewhere", {Send(Ok(good))});
    // The target of the Location serves a properly signed updater, so following the redirection
    // would end in a launch and make the row fail.
    const QByteArray moved =
        AnswerHead("HTTP/1.1 301 Moved Permanently",
                   {"Location: " + server.Url("/elsewhere").toLatin1(), "Content-Length: 0"});
    const QByteArray found =
        AnswerHead("HTTP/1.1 302 Found",
                   {"Location: " + server.Url("/elsewhere").toLatin1(), "Content-Length: 0"});

    // Some rows stop short on purpose: one sends 100 bytes under a length one above the build's
    // limit, which must be refused on the length alone, and one withholds the last 100 bytes
    // before the close. The stalled one sends 1000 of 3072 bytes and then nothing.
    const struct {
        const char* name;
        std::optional<ServerScript> script;  // none: the address refuses connections
        std::string key;                     // "-" for the publisher's key
        QString error;                       // empty: the updater is launched
        // Tells whether the updater is still on disk afterwards. A refused one must not stay
        // there, not even in part.
        bool file_left;
    } cases[] = {
        {"good_signature", ServerScript{Send(Ok(good))}, "-", "", true},
        {"signed_by_someone_else", ServerScript{Send(Ok(stranger_signed))}, "-",
         kFailed + "The updater's signature does not match the trusted publisher key", false},
        {"signed_for_this_version", ServerScript{Send(Ok(replayed))}, "-",
         kFailed + "The updater's signed version " + QString::fromStdString(ToText(OwnVersion())) +
             " is not newer than this program's " + QString::fromStdString(ToText(OwnVersion())),
         false},
        {"declared_beyond_the_size_limit",
         ServerScript{Send(
             AnswerHead("HTTP/1.1 200 OK",
                        {"Content-Length: " + QByteArray::number(build::kUpdaterMaxBytes + 1)}) +
             good.first(100))},
         "-",
         kFailed + QStringLiteral("The updater is larger than the limit of %1 bytes (the server "
                                  "declares %2)")
                       .arg(build::kUpdaterMaxBytes)
                       .arg(build::kUpdaterMaxBytes + 1),
         false},
        {"no_signature", ServerScript{Send(Ok(unsigned_program))}, "-",
         kFailed + "The updater carries no signature", false},
        {"no_trusted_key_configured", ServerScript{Send(Ok(good))}, "",
         kFailed + "No trusted publisher key is configured, so no updater is trusted", false},
        {"not_found",
         ServerScript{Send(AnswerHead("HTTP/1.1 404 Not Found", {"Content-Length: 4"}) + "gone")},
         "-", kFailed + "The server answered with status 404", false},
        {"moved_permanently", ServerScript{Send(moved)}, "-",
         kFailed + "The server answered with status 301", false},
        {"found_elsewhere", ServerScript{Send(found)}, "-",
         kFailed + "The server answered with status 302", false},
        {"cut_short", ServerScript{Send(Ok(good).chopped(100)), Close()}, "-",
         kFailed + "Connection closed", false},
        {"stalled",
         ServerScript{
             Send(AnswerHead("HTTP/1.1 200 OK", {"Content-Length: 3072"}) + good.first(1000))},
         "-", kFailed + "Read timed out.", false},
        {"connection_refused", std::nullopt, "-", kFailed + "Connection refused", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.clear();
        // Removed first, so that a file found afterwards comes from this row and not from an
        // earlier success.
        QFile::remove(UpdaterPath());
        client->Disconnect();
        // Set in each row, because the override stays until changed and one row replaces it.
        SetTrustedUpdateKeyForTesting(c.key == "-" ? publisher.PublicHex() : c.key);
        panel_seen_during_transfer = false;
        const QString target = QStringLiteral("/%1/zumbrelaupdate.exe").arg(c.name);
        QString url = refused;
        if (c.script) {
            // Put in front of the row's own steps, so the panel is looked at after the request has
            // come in and before the first byte of the answer.
            ServerScript script{NotePanel()};
            script.insert(script.end(), c.script->begin(), c.script->end());
            server.Answer(target, script);
            url = server.Url(target);
        }

        // Returns only when the download, the check and the launch or the box are over, so the
        // results can be read on the next lines.
        window->DownLoadUpdate(url);

        EXPECT_FALSE(panel->isVisible());
        // The row with the refused connection has no script, so nothing could note the panel
        // during it.
        if (c.script) {
            EXPECT_TRUE(panel_seen_during_transfer);
            EXPECT_GE(server.RequestsFor(target), 1);
        }
        EXPECT_EQ(QFile::exists(UpdaterPath()), c.file_left);
        if (c.error.isEmpty()) {
            EXPECT_TRUE(dialogs.boxes().empty());
            // Compares the whole list, so a second start would fail as much as none.
            EXPECT_EQ(dialogs.startedPrograms(), std::vector<QString>{UpdaterPath()});
            EXPECT_EQ(dialogs.quitRequests(), 1);
            QFile saved(UpdaterPath());
            ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
            EXPECT_EQ(saved.readAll(), good);
            // Masked to the permission bits: the updater has to be executable, and writable by its
            // owner alone.
            EXPECT_EQ(std::filesystem::status(UpdaterPath().toStdString()).permissions() &
                          std::filesystem::perms::all,
                      std::filesystem::perms(0755));
        } else {
            // Exactly one box, and a guard for the index used in the next lines.
            ASSERT_EQ(dialogs.boxes().size(), 1u);
            EXPECT_EQ(dialogs.boxes()[0].caption, QStringLiteral("错误"));
            EXPECT_EQ(dialogs.boxes()[0].icon, BoxIcon::kError);
            EXPECT_EQ(dialogs.boxes()[0].text, c.error);
            EXPECT_TRUE(dialogs.startedPrograms().empty());
            EXPECT_EQ(dialogs.quitRequests(), 0);
        }
    }
    // Checked once after all rows: neither redirection was followed.
    EXPECT_EQ(server.RequestsFor("/elsewhere"), 0);
}

// The check's answer names the version; the updater downloaded from its address must be signed
// for exactly that one, so an older signed updater handed out in its place is never run.
TEST_F(UpdateWindowTest, AnUpdaterFromACheckMustBeTheOfferedVersion) {
    // Two builds above our own, while NewerThanOurs() is one above. The replayed updater is
    // therefore newer than the running program and would pass that test; only the comparison with
    // the offered version stops it.
    const VersionNumber offered = [] {
        VersionNumber version = NewerThanOurs();
        ++version.build;
        return version;
    }();
    VersionNumber later = offered;
    // Newer than what was offered and properly signed, yet still refused: the match has to be
    // exact, not just at least as new.
    ++later.revision;
    const struct {
        const char* name;
        VersionNumber signed_for;
        QString error;  // empty: the updater is started
    } cases[] = {
        {"the_offered_version", offered, QString()},
        {"older_signed_updater_replayed", NewerThanOurs(),
         kFailed + "The updater's signed version " +
             QString::fromStdString(ToText(NewerThanOurs())) + " is not the offered version " +
             QString::fromStdString(ToText(offered))},
        {"later_than_offered", later,
         kFailed + "The updater's signed version " + QString::fromStdString(ToText(later)) +
             " is not the offered version " + QString::fromStdString(ToText(offered))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.clear();
        QFile::remove(UpdaterPath());
        const QString updater = QStringLiteral("/%1/zumbrelaupdate.exe").arg(c.name);
        // The answer of the check names the version, mode 2 and the address of the updater, each
        // on its own line. Mode 2 brings the informing box and then the download without a
        // question.
        const QString check = QStringLiteral("/%1/latest.txt").arg(c.name);
        server.Answer(updater, {Send(Ok(Signed(PatternBytes(3000), publisher, c.signed_for)))});
        server.Answer(check, {Send(Ok("version=" + QByteArray::fromStdString(ToText(offered)) +
                                      "\nmode=2\nurl=" + server.Url(updater).toLatin1() + "\n"))});
        // Only starts the check and returns; the answer comes in later as a notice to the window,
        // so the test has to let the event loop run.
        ASSERT_TRUE(StartUpdateCheckAt(window.get(), server.Url(check), OwnVersion()));
        // The notice is handled, download and all, inside the event that delivers it.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !dialogs.startedPrograms().empty() || dialogs.boxes().size() >= 2; },
            10000));
        // The updater was fetched in both outcomes: the version is judged by the signed file,
        // after the download.
        EXPECT_EQ(server.RequestsFor(updater), 1);
        if (c.error.isEmpty()) {
            EXPECT_EQ(BoxTexts(), std::vector<QString>{kInform});
            EXPECT_EQ(dialogs.startedPrograms(), std::vector<QString>{UpdaterPath()});
        } else {
            // The order counts: first the notice, then the refusal.
            EXPECT_EQ(BoxTexts(), (std::vector<QString>{kInform, c.error}));
            EXPECT_TRUE(dialogs.startedPrograms().empty());
            EXPECT_FALSE(QFile::exists(UpdaterPath()));
        }
    }
}

// Covers a failure after a good download, when the signature is already accepted and only saving
// goes wrong.
TEST_F(UpdateWindowTest, AnUpdaterThatCannotBeWrittenIsReported) {
    // A folder where the updater should go: no file can take its name.
    ASSERT_TRUE(QDir().mkpath(UpdaterPath()));
    server.Answer("/zumbrelaupdate.exe", {Send(Ok(SignedUpdater()))});
    window->DownLoadUpdate(server.Url("/zumbrelaupdate.exe"));
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_EQ(dialogs.boxes()[0].text, kFailed + "Cannot create file \"" + UpdaterPath() +
                                           "\". Filename refers to a directory");
    // Neither started nor ended: a file that could not be saved must not lead to a launch from
    // whatever has its name.
    EXPECT_TRUE(dialogs.startedPrograms().empty());
    EXPECT_EQ(dialogs.quitRequests(), 0);
    EXPECT_FALSE(panel->isVisible());
}

TEST_F(UpdateWindowTest, AnUpdaterThatDoesNotStartIsReportedAndTheProgramStays) {
    const QByteArray good = SignedUpdater();
    server.Answer("/zumbrelaupdate.exe", {Send(Ok(good))});
    // The dialogs still record the attempt, which is why the list below holds the updater's path
    // although the start failed.
    dialogs.failNextStart(QStringLiteral("execv: Permission denied"));
    window->DownLoadUpdate(server.Url("/zumbrelaupdate.exe"));

    EXPECT_EQ(dialogs.startedPrograms(), std::vector<QString>{UpdaterPath()});
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_EQ(dialogs.boxes()[0].caption, QStringLiteral("错误"));
    EXPECT_EQ(dialogs.boxes()[0].icon, BoxIcon::kError);
    EXPECT_EQ(dialogs.boxes()[0].text, kFailed + "execv: Permission denied");
    // Quitting depends on a successful start. Otherwise the user would be left with neither the
    // program nor an updater.
    EXPECT_EQ(dialogs.quitRequests(), 0);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(panel->isVisible());
    // Nothing is left that anything but the program's own launch could run.
    EXPECT_FALSE(QFile::exists(UpdaterPath()));

    // The next try starts from the beginning and, started this time, ends the program.
    dialogs.clear();
    // Another path for the second try, so its script is separate from the one already used up.
    server.Answer("/again/zumbrelaupdate.exe", {Send(Ok(good))});
    window->DownLoadUpdate(server.Url("/again/zumbrelaupdate.exe"));
    EXPECT_TRUE(dialogs.boxes().empty());
    EXPECT_EQ(dialogs.startedPrograms(), std::vector<QString>{UpdaterPath()});
    EXPECT_EQ(dialogs.quitRequests(), 1);
    EXPECT_TRUE(QFile::exists(UpdaterPath()));
}

TEST_F(UpdateWindowTest, AnOlderUpdaterIsReplaced) {
    {
        // The inner block closes the file before the download begins, so its bytes are on disk and
        // no handle is left open.
        QFile old(UpdaterPath());
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("an older updater");
    }
    const QByteArray good = SignedUpdater(5000);
    server.Answer("/zumbrelaupdate.exe", {Send(Ok(good))});
    window->DownLoadUpdate(server.Url("/zumbrelaupdate.exe"));
    EXPECT_TRUE(dialogs.boxes().empty());
    QFile saved(UpdaterPath());
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    // The whole content is compared, so bytes of the old file left over or mixed in would show.
    EXPECT_EQ(saved.readAll(), good);
}

// Writing through a link would change a file of someone else's choosing or create one. The save
// must replace the link itself, whether or not its target exists.
TEST_F(UpdateWindowTest, ALinkAtTheUpdatersNameIsNeitherFollowedNorLaunched) {
    test::TempDir elsewhere;
    // Lies in a separate temporary folder, so nothing the updater code does in its own folder can
    // touch it except through the link.
    const std::string victim = elsewhere.file("victim");
    test::WriteBytes(victim, {'m', 'i', 'n', 'e'});
    const std::string nothing = elsewhere.file("nothing");
    const struct {
        const char* name;
        std::string target;
    } cases[] = {{"link_to_a_file", victim}, {"link_to_nothing", nothing}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.clear();
        // In the second round this is the updater saved in the first; it has to go because symlink
        // fails on a name that exists.
        QFile::remove(UpdaterPath());
        ASSERT_EQ(::symlink(c.target.c_str(), UpdaterPath().toStdString().c_str()), 0);
        const QByteArray good = SignedUpdater(4000);
        const QString target = QStringLiteral("/%1/zumbrelaupdate.exe").arg(c.name);
        server.Answer(target, {Send(Ok(good))});
        window->DownLoadUpdate(server.Url(target));

        EXPECT_TRUE(dialogs.boxes().empty());
        EXPECT_EQ(dialogs.startedPrograms(), std::vector<QString>{UpdaterPath()});
        // What is launched is a file of its own holding the checked bytes, not the link.
        struct stat info {};
        // lstat looks at the name itself. With stat a link to a regular file would pass as a
        // regular file and the check would prove nothing.
        ASSERT_EQ(::lstat(UpdaterPath().toStdString().c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        // One name only, so the file cannot be changed through another path elsewhere.
        EXPECT_EQ(info.st_nlink, 1u);
        QFile saved(UpdaterPath());
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
        EXPECT_EQ(saved.readAll(), good);
    }
    // Checked after both rows: the first target kept its bytes, and the second was not brought
    // into being.
    EXPECT_EQ(test::ReadBytes(victim), (std::vector<std::uint8_t>{'m', 'i', 'n', 'e'}));
    EXPECT_FALSE(std::filesystem::exists(nothing));
}

// The updater as written, looked at again just before it is launched: any change since the
// check, by its content, its name or its rights, stops the launch.
TEST(UpdaterFile, AFileChangedAfterTheCheckIsNotLaunched) {
    test::TempDir folder;
    const QString path = QString::fromStdString(folder.file("zumbrelaupdate.exe"));
    const std::string name = path.toStdString();
    // The bytes handed to both the save and the check. The check compares the file on disk with
    // these and not with a signature.
    const QByteArray verified = PatternBytes(2000, 5);
    // ReadWrite does not truncate, so this writes over the same file from its start and keeps its
    // rights and its owner. An ASSERT that fails in such a lambda leaves only the lambda.
    const auto overwrite = [&](const QByteArray& bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.write(bytes);
    };
    // Puts a new file in place of the old one by a rename, as opposed to changing it in place. The
    // mode 0644 gives others no write access, so the difference in content is what must be found.
    const auto replace_with = [&](const QByteArray& bytes) {
        const std::string other = folder.file("other");
        QFile file(QString::fromStdString(other));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        // Closed before the rename, so that all bytes are written by the time the file takes the
        // updater's name.
        file.close();
        ASSERT_EQ(::chmod(other.c_str(), 0644), 0);
        ASSERT_EQ(std::rename(other.c_str(), name.c_str()), 0);
    };
    QByteArray changed = verified;
    // Flips one bit in the middle: the size stays 2000, so only a comparison of the contents can
    // notice it.
    changed[1000] = static_cast<char>(changed[1000] ^ 1);
    const std::string not_checked = "The saved updater is not the file that was checked: ";

    // The change runs between the save and the check, standing in for whatever might happen to the
    // file in that time.
    struct Case {
        const char* name;
        std::function<void()> change;
        std::string error;  // empty: it may be launched
    };
    // A vector and not an array, because one more row is added below when the test runs as root.
    std::vector<Case> cases = {
        {"unchanged", [] {}, ""},
        {"one_byte_changed", [&] { overwrite(changed); }, not_checked + "its bytes differ"},
        {"byte_appended", [&] { overwrite(verified + "x"); }, not_checked + "its size differs"},
        {"replaced_under_its_name", [&] { replace_with(changed); },
         not_checked + "its bytes differ"},
        {"replaced_by_a_link_to_the_same_bytes",
         [&] {
             // The updater is moved aside and a link to it takes its name. Reading through the
             // link would give the right bytes, so the link itself has to be refused; the expected
             // text is the system's message for ELOOP.
             const std::string copy = folder.file("copy");
             ASSERT_EQ(std::rename(name.c_str(), copy.c_str()), 0);
             ASSERT_EQ(::symlink(copy.c_str(), name.c_str()), 0);
         },
         not_checked + "Too many levels of symbolic links"},
        {"given_a_second_name",
         [&] { ASSERT_EQ(::link(name.c_str(), folder.file("second").c_str()), 0); },
         not_checked + "it has other names"},
        {"made_writable_by_others", [&] { ASSERT_EQ(::chmod(name.c_str(), 0777), 0); },
         not_checked + "writable by others"},
        {"removed", [&] { ASSERT_EQ(::unlink(name.c_str()), 0); },
         not_checked + "No such file or directory"},
    };
    // Giving a file to another user takes root's rights, so elsewhere the row is left out and a
    // line is printed to make that visible.
    if (::geteuid() == 0) {
        cases.push_back({"given_to_another_user",
                         [&] { ASSERT_EQ(::chown(name.c_str(), 65534, 65534), 0); },
                         not_checked + "owned by another user"});
    } else {
        std::printf("[ skipped row ] given_to_another_user: only root can give a file away\n");
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Files that an earlier row put beside the updater are cleared away; remove only returns
        // false for a name that is not there.
        for (const char* leftover : {"other", "copy", "second"})
            std::filesystem::remove(folder.file(leftover));
        // Saves a new file for each row, so changes to content, rights, owner or links from the
        // row before do not carry over.
        SaveUpdaterFile(path, verified);
        c.change();
        try {
            VerifyUpdaterFile(path, verified);
            // Reached only when the check did not throw. For a row that expects a message this
            // comparison fails, so a missed change cannot pass unnoticed.
            EXPECT_EQ(c.error, "");
        } catch (const Error& error) {
            EXPECT_EQ(error.message(), c.error);
        }
    }
}

TEST(UpdaterFile, IsWrittenNewAndRunnable) {
    test::TempDir folder;
    const QString path = QString::fromStdString(folder.file("zumbrelaupdate.exe"));
    const std::string name = path.toStdString();
    // Even a umask that would let others write it leaves the updater writable by us alone.
    const mode_t old_mask = ::umask(0);
    // The mask is process-wide, so it is put back right after this one call, before anything else
    // creates files.
    SaveUpdaterFile(path, PatternBytes(100));
    ::umask(old_mask);
    struct stat info {};
    ASSERT_EQ(::lstat(name.c_str(), &info), 0);
    // The mask 07777 takes in the set-user, set-group and sticky bits as well, so none of them may
    // be set either.
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    EXPECT_NO_THROW(VerifyUpdaterFile(path, PatternBytes(100)));

    // A hard link to a file elsewhere at the name: that file keeps its bytes.
    test::TempDir elsewhere;
    const std::string victim = elsewhere.file("victim");
    test::WriteBytes(victim, {'v'});
    // link does not replace an existing name, so the updater saved above must be gone first.
    ASSERT_EQ(::unlink(name.c_str()), 0);
    // Hard links cannot cross file systems, and the two temporary folders may lie on different
    // ones; then this part is left out and said to be.
    if (::link(victim.c_str(), name.c_str()) == 0) {
        SaveUpdaterFile(path, PatternBytes(100));
        // Writing in place would have changed the victim too, since both names stand for one file.
        // The save has to put a new file under the name instead.
        EXPECT_EQ(test::ReadBytes(victim), std::vector<std::uint8_t>{'v'});
        EXPECT_NO_THROW(VerifyUpdaterFile(path, PatternBytes(100)));
    } else {
        std::printf("[ skipped part ] no hard link across temporary folders: %s\n",
                    std::strerror(errno));
    }
}

// Follows the bar through whole downloads. None of the bodies is signed, so each run ends in an
// error box after its transfer, and the row's error tells how far it got.
TEST_F(UpdateWindowTest, TheBarFollowsTheBody) {
    // Lengths beyond the bar's range are far beyond the default size limit; a build that
    // raises or lifts the limit still meets them.
    client->MaxBodySize = 0;
    const QByteArray a = PatternBytes(400, 1), b = PatternBytes(400, 2), c = PatternBytes(200, 3);
    // Waits on the bar and not on the byte count, so the next piece goes out only when the window
    // has shown the last one. This keeps the list of positions exact.
    const auto at = [this](int position) {
        return [this, position] { return bar->value() == position; };
    };
    const struct {
        const char* name;
        ServerScript script;
        // The bar works with int, at most 2147483647. A length of 3000000000 halved once gives
        // 1500000000; 5000000000 halved once is still too large and halved twice gives 1250000000.
        // With no declared length the maximum is 0, which QProgressBar shows as busy.
        int maximum;
        // Starts with the 0 set at WorkBegin. The 400 bytes that follow read as 400 unscaled, 200
        // when divided by 2 and 100 when divided by 4.
        std::vector<int> positions;  // the bar's position after each transfer event
        QString error;
    } cases[] = {
        {"declared_1000_in_three_pieces",
         {Send(AnswerHead("HTTP/1.1 200 OK", {"Content-Length: 1000"}) + a), WaitUntil(at(400)),
          Send(b), WaitUntil(at(800)), Send(c)},
         1000,
         {0, 400, 800, 1000},
         kFailed + "The updater carries no signature"},
        {"chunked_has_no_maximum",
         {Send(AnswerHead("HTTP/1.1 200 OK", {"Transfer-Encoding: chunked"}) + "190\r\n" + a +
               "\r\n0\r\n\r\n")},
         0,
         {0, 400},
         kFailed + "The updater carries no signature"},
        // Beyond the bar's 32-bit range: maximum and positions are halved alike until they fit.
        {"declared_3000000000_scaled_by_2",
         {Send(AnswerHead("HTTP/1.1 200 OK", {"Content-Length: 3000000000"}) + a),
          WaitUntil(at(200)), Close()},
         1500000000,
         {0, 200},
         kFailed + "Connection closed"},
        {"declared_5000000000_scaled_by_4",
         {Send(AnswerHead("HTTP/1.1 200 OK", {"Content-Length: 5000000000"}) + a),
          WaitUntil(at(100)), Close()},
         1250000000,
         {0, 100},
         kFailed + "Connection closed"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Cleared once per row, not per round, so the boxes add up to one after the first round
        // and two after the second.
        dialogs.clear();
        client->Disconnect();
        // Two downloads each: the second starts the bar again from 0.
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            positions.clear();
            // The round is part of the path, so each download has a script of its own that starts
            // from its first step.
            const QString target =
                QStringLiteral("/%1/%2/zumbrelaupdate.exe").arg(row.name).arg(round);
            server.Answer(target, row.script);
            window->DownLoadUpdate(server.Url(target));
            // Read after the download has failed or ended: the range stays as the transfer set it
            // and only the panel is hidden.
            EXPECT_EQ(bar->maximum(), row.maximum);
            EXPECT_EQ(bar->minimum(), 0);
            EXPECT_EQ(positions, row.positions);
            // Guards the call of back() and shows that each round added exactly one box.
            ASSERT_EQ(dialogs.boxes().size(), static_cast<std::size_t>(round + 1));
            EXPECT_EQ(dialogs.boxes().back().text, row.error);
            EXPECT_FALSE(panel->isVisible());
        }
    }
}

TEST_F(UpdateWindowTest, TheLaunchedUpdaterIsGoneAtTheNextStart) {
    server.Answer("/zumbrelaupdate.exe", {Send(Ok(SignedUpdater()))});
    // Goes through the notice and not straight to the download, so the whole way from message to
    // launch is covered once.
    Notice(QStringLiteral("2") + server.Url("/zumbrelaupdate.exe"));
    ASSERT_EQ(dialogs.startedPrograms(), std::vector<QString>{UpdaterPath()});
    // The dialogs only record the wish to quit, so the test has to end the window itself.
    ASSERT_EQ(dialogs.quitRequests(), 1);
    ASSERT_TRUE(QFile::exists(UpdaterPath()));

    // From here on client, panel and bar point to destroyed objects and must not be used.
    window.reset();  // the program ends
    // A second window on the same folder stands for the next start, whose clean-up is what removes
    // the file.
    auto next_start = test::ShowMainWindow(folder.path());
    EXPECT_FALSE(QFile::exists(UpdaterPath()));
}

// ---------------------------------------------------------------- the user's settings folder
// An installed program keeps config.ini and the updater in $XDG_CONFIG_HOME/zumbrela. The
// folders below are made by root and the tests then run as nobody, to whom root's folders and
// files are another user's; run by anyone else, a test makes what it can itself.

constexpr char kFixturesVariable[] = "ZUMBRELA_SETTINGS_FIXTURES";

// Only the last folder of the path gets this mode and owner; parents made on the way keep the
// defaults. The owner is ignored unless root runs the test. A failed ASSERT returns from this
// helper alone, so callers have to ask HasFatalFailure.
void MakeFolder(const std::filesystem::path& folder, unsigned mode, uid_t owner) {
    std::filesystem::create_directories(folder);
    ASSERT_EQ(::chmod(folder.c_str(), mode), 0) << folder;  // exactly, whatever the umask
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(folder.c_str(), owner, owner), 0) << folder;
    }
}

// Readable by everyone, so that a file left unread was refused for its owner and not for lack of
// access.
void MakeConfig(const std::filesystem::path& file, const std::string& text, uid_t owner) {
    test::WriteBytes(file.string(), std::vector<std::uint8_t>(text.begin(), text.end()));
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(file.c_str(), owner, owner), 0);
    }
}

// The folders every case needs, under `base`: the program's own (which the user may not
// write, so the settings go to the user's folder), a home, and one settings folder per case.
// Root makes another user's folder as its own; anyone else has "/" (root's) reached by a link.
void MakeSettingsFixtures(const std::filesystem::path& base) {
    // The user the tests will run as: nobody when root prepares the folders, otherwise whoever
    // runs them.
    const uid_t user = ::geteuid() == 0 ? test::kNobody : ::geteuid();
    // Lets the child running as nobody pass through the temporary folder that root made.
    ASSERT_EQ(::chmod(base.c_str(), 0755), 0);
    // Not writable in both cases: root's 0755 keeps nobody out, while a folder owned by the user
    // needs 0555 to have the same effect.
    MakeFolder(base / "program", ::geteuid() == 0 ? 0755 : 0555, 0);
    MakeFolder(base / "home", 0700, user);
    // The parent own serves as XDG_CONFIG_HOME and zumbrela below it is the settings folder; the
    // other cases are laid out alike.
    MakeFolder(base / "own/zumbrela", 0700, user);
    // Owned by the user like the good folder, so the write access for others is the only thing
    // wrong. In the next one it is the group's access alone.
    MakeFolder(base / "open/zumbrela", 0777, user);
    MakeFolder(base / "group/zumbrela", 0770, user);
    if (::geteuid() == 0) {
        MakeFolder(base / "other/zumbrela", 0755, 0);
    } else {
        // Only root can give a folder to another user. The link makes root's "/" appear as the
        // settings folder, which then belongs to someone else all the same.
        std::filesystem::create_directories(base / "other");
        ASSERT_EQ(::symlink("/", (base / "other/zumbrela").c_str()), 0);
    }
    MakeFolder(base / "own_ini/zumbrela", 0700, user);
    MakeConfig(base / "own_ini/zumbrela/config.ini", "[cfg]\noutputdir=/mine\n", user);
    // Without root no file of another user can be made here, so the folder is missing and the test
    // that needs it looks for it first.
    if (::geteuid() == 0) {
        MakeFolder(base / "foreign_ini/zumbrela", 0700, user);
        MakeConfig(base / "foreign_ini/zumbrela/config.ini", "[cfg]\noutputdir=/planted\n", 0);
    }
}

// Runs `body` with the fixtures: as root, made here and handed to the same test run as nobody;
// otherwise made by the test itself (or taken from root, in that child).
void WithSettingsFixtures(const std::function<void(const std::filesystem::path&)>& body) {
    // As root the body does not run in this process: root's rights would get past the very limits
    // being tested. The child goes through the same test again and takes the second branch.
    if (::geteuid() == 0) {
        test::TempDir scratch;
        MakeSettingsFixtures(scratch.path());
        // The ASSERTs in the helpers end only the helpers, so a half-made set of folders is caught
        // here before it is used.
        if (::testing::Test::HasFatalFailure()) return;
        test::RerunAsNobody({std::string(kFixturesVariable) + "=" + scratch.path().string()});
        return;
    }
    // In the child the folders are already there and belong to the parent, which removes them; the
    // child only uses them.
    if (const char* prepared = std::getenv(kFixturesVariable)) {
        body(prepared);
        return;
    }
    test::TempDir scratch;
    MakeSettingsFixtures(scratch.path());
    if (!::testing::Test::HasFatalFailure()) body(scratch.path());
    ::chmod((scratch.path() / "program").c_str(), 0755);  // so that the scratch folder can go
}

// The user's settings folder for the program in `base`, as XDG_CONFIG_HOME = base/`name`.
void StartWithSettingsIn(const std::filesystem::path& base, const char* name) {
    ::setenv("HOME", (base / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (base / name).c_str(), 1);
    // Comes after both variables are set, since the settings folder is worked out from them. The
    // variables and the loaded settings are process-wide and stay until the next call.
    LoadSharedSettings(QString::fromStdString((base / "program").string()));
}

// The same signed updater is offered in each row, so only the owner and the rights of the settings
// folder decide whether it is written.
TEST(SettingsFolderTrust, TheUpdaterGoesOnlyIntoAFolderOfTheUsersOwn) {
    WithSettingsFixtures([](const std::filesystem::path& base) {
        // Builds the full text of the box from the row's folder, so the path in the message is
        // checked together with the reason.
        const auto refused = [&](const char* name, const char* why) {
            return kFailed + "The settings folder \"" +
                   QString::fromStdString((base / name / "zumbrela").string()) +
                   "\" is not the user's own: " + why;
        };
        const struct {
            const char* name;
            QString error;  // empty: the updater is written and launched
        } cases[] = {
            {"own", ""},
            {"other", refused("other", "it belongs to another user")},
            {"open", refused("open", "others may write to it")},
            {"group", refused("group", "others may write to it")},
        };
        // The window fixture is of no use here, because it would open its window before the
        // environment points to the row's settings folder.
        test::ScriptedDialogs dialogs;
        ScriptedHttpServer server;
        const SigningKey publisher = SigningKey::Generate();
        SetTrustedUpdateKeyForTesting(publisher.PublicHex());
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            dialogs.clear();
            StartWithSettingsIn(base, c.name);
            const std::filesystem::path settings = base / c.name / "zumbrela";
            // Makes sure that the settings really went to the user's folder. Were the program's
            // folder used instead, the rows would test the wrong place.
            ASSERT_EQ(SettingsPath(), QString::fromStdString(settings.string()) + "/");
            // Made anew for each row, after the settings are loaded, and destroyed at the end of
            // the round.
            const auto window = test::ShowMainWindow(base / "program");
            const QString target = QStringLiteral("/%1/zumbrelaupdate.exe").arg(c.name);
            server.Answer(target,
                          {Send(Ok(Signed(PatternBytes(3000), publisher, NewerThanOurs())))});
            window->DownLoadUpdate(server.Url(target));

            // The updater goes to the settings folder, not beside the program, which the user may
            // not write to.
            const QString updater = QString::fromStdString((settings / kUpdaterFileName).string());
            if (c.error.isEmpty()) {
                EXPECT_TRUE(dialogs.boxes().empty());
                EXPECT_EQ(dialogs.startedPrograms(), std::vector<QString>{updater});
            } else {
                ASSERT_EQ(dialogs.boxes().size(), 1u);
                EXPECT_EQ(dialogs.boxes()[0].text, c.error);
                EXPECT_TRUE(dialogs.startedPrograms().empty());
                EXPECT_EQ(dialogs.quitRequests(), 0);
                // Refused before anything is written, so no file may be left, not even one that
                // failed its check later.
                EXPECT_FALSE(QFile::exists(updater));
            }
        }
        // No fixture does it here, so the process-wide key is given back by hand.
        SetTrustedUpdateKeyForTesting(std::nullopt);
    });
}

TEST(SettingsFolderTrust, AnotherUsersConfigIniIsNotRead) {
    WithSettingsFixtures([](const std::filesystem::path& base) {
        StartWithSettingsIn(base, "own_ini");
        // Shows first that a file of the user's own is read from such a folder. Otherwise the
        // empty value below could simply mean that nothing is ever read.
        EXPECT_EQ(SavedOutputDir, QStringLiteral("/mine"));
        // Present only if root made the folders; the skip marks the test as not fully run and
        // leaves the lambda.
        if (!std::filesystem::exists(base / "foreign_ini")) {
            GTEST_SKIP() << "another user's config.ini can only be made by root";
        }
        StartWithSettingsIn(base, "foreign_ini");
        // The folder is the user's own and stays in use; only the file in it is passed over.
        EXPECT_EQ(SettingsPath(),
                  QString::fromStdString((base / "foreign_ini/zumbrela").string()) + "/");
        // Neither the planted value nor the /mine loaded before: loading again must set the value
        // back when the file is not read.
        EXPECT_EQ(SavedOutputDir, QString());
    });
}

}  // namespace
}  // namespace zumbrela
