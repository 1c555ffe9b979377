// The window's update on Windows: the updater comes from a real server on 127.0.0.1 and is
// started only when it carries our publisher's Authenticode signature; anything else ends in
// the one error box, with nothing left behind and the program still running.

#include <gtest/gtest.h>

#include <windows.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProgressBar>
#include <memory>
#include <string>
#include <vector>

#include "gui/support/main_window.h"
#include "gui/support/scripted_dialogs.h"
#include "gui/support/update_test_server.h"
#include "support/temp_dir.h"
#include "update/HttpClient.h"
#include "update/UpdaterFile.h"
#include "update/signing/publisher_check_win.h"
#include "update/trusted_test_ca_win.h"

namespace zumbrela {
namespace {

using test::AnswerHead;
using test::ScriptedHttpServer;
using test::Send;

const QString kFailed = QStringLiteral("下载更新文件错误,请稍后再试！");

std::string Fixture(const std::string& name) {
    return std::string(ZUMBRELA_UPDATER_FIXTURES) + "/" + name;
}

QByteArray FixtureBytes(const std::string& name) {
    const std::vector<std::uint8_t> bytes = test::ReadBytes(Fixture(name));
    return QByteArray(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<qsizetype>(bytes.size()));
}

std::string PinOf(const std::string& name) {
    std::string pin = FixtureBytes(name).trimmed().toStdString();
    return pin;
}

// Puts a symbolic link at `link` that names `target`. Windows makes it itself (where the user
// may); Wine 8 answers that call with success and makes nothing, so there the link is made
// by the host's shell and ln, which Wine starts as it starts any program. False when neither
// can.
bool PlantLink(const QString& link, const QString& target) {
    const std::wstring wide_link = QDir::toNativeSeparators(link).toStdWString();
    const std::wstring wide_target = QDir::toNativeSeparators(target).toStdWString();
    constexpr DWORD kUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
    if (::CreateSymbolicLinkW(wide_link.c_str(), wide_target.c_str(), kUnprivileged) &&
        QFileInfo(link).isSymLink())
        return true;
    using UnixName = char*(CDECL*)(LPCWSTR);
    const auto unix_name = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (unix_name == nullptr) return false;
    char* unix_link = unix_name(
        QDir::toNativeSeparators(QFileInfo(link).absoluteFilePath()).toStdWString().c_str());
    char* unix_target = unix_name(
        QDir::toNativeSeparators(QFileInfo(target).absoluteFilePath()).toStdWString().c_str());
    if (unix_link == nullptr || unix_target == nullptr) return false;
    // Wine shows a host link that names nothing as no file at all, so a plain file made after
    // the link says when it is there.
    const QString planted = link + QStringLiteral(".planted");
    const QString command =
        QStringLiteral("sh -c \"ln -s '%1' '%2' && : > '%2.planted'\"")
            .arg(QString::fromLocal8Bit(unix_target), QString::fromLocal8Bit(unix_link));
    std::wstring wide_command = command.toStdWString();
    ::HeapFree(::GetProcessHeap(), 0, unix_link);
    ::HeapFree(::GetProcessHeap(), 0, unix_target);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(L"Z:\\bin\\sh", wide_command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          nullptr, &startup, &process))
        return false;
    // Wine hands back a handle that is signalled at once for a program of the host system, so
    // the shell's work is waited for by the file it makes last.
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    for (int tries = 0; tries < 300 && !QFile::exists(planted); ++tries) ::Sleep(100);
    return QFile::remove(planted);
}

QByteArray Ok(const QByteArray& body) {
    return AnswerHead("HTTP/1.1 200 OK", {"Content-Length: " + QByteArray::number(body.size())}) +
           body;
}

class WindowsUpdateTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        trusted_ca_ = std::make_unique<test::TrustedTestCa>(Fixture("ca.der"));
    }
    static void TearDownTestSuite() { trusted_ca_.reset(); }

    WindowsUpdateTest() {
        SetTrustedUpdaterPublisherForTesting(PinOf("ours.sha256"));
        window = test::ShowMainWindow(folder.path());
    }
    ~WindowsUpdateTest() override { SetTrustedUpdaterPublisherForTesting(std::nullopt); }

    QString UpdaterPath() const {
        return QString::fromStdString(folder.file("zumbrelaupdate.exe"));
    }

    inline static std::unique_ptr<test::TrustedTestCa> trusted_ca_;
    test::TempDir folder;
    test::ScriptedDialogs dialogs;
    ScriptedHttpServer server;
    std::unique_ptr<TfrmMain> window;
};

TEST_F(WindowsUpdateTest, OnlyOurSignedUpdaterIsStarted) {
    // The stand-ins carry versions 3.x, newer than any build of this program.
    const struct {
        const char* name;
        std::string fixture;
        std::string pin;  // empty: none configured
        QString reason;   // empty: started
    } cases[] = {
        {"ours", "ours_newer.exe", PinOf("ours.sha256"), {}},
        {"unsigned", "unsigned_newer.exe", PinOf("ours.sha256"),
         QStringLiteral("The updater carries no signature")},
        {"another_publisher", "other_newer.exe", PinOf("ours.sha256"),
         QStringLiteral("The updater's signing certificate is not the trusted publisher's")},
        {"unknown_root", "untrusted_newer.exe", PinOf("untrusted.sha256"),
         QStringLiteral("The updater's signing certificate does not lead to a trusted root")},
        {"no_publisher_configured", "ours_newer.exe", "",
         QStringLiteral("No trusted publisher certificate is configured, so no updater is "
                        "trusted")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.clear();
        QFile::remove(UpdaterPath());
        SetTrustedUpdaterPublisherForTesting(c.pin);
        const QByteArray updater = FixtureBytes(c.fixture);
        const QString target = QStringLiteral("/") + c.name + QStringLiteral("/zumbrelaupdate.exe");
        server.Answer(target, {Send(Ok(updater))});

        window->DownLoadUpdate(server.Url(target));

        if (c.reason.isEmpty()) {
            EXPECT_TRUE(dialogs.boxes().empty());
            EXPECT_EQ(dialogs.startedPrograms(), std::vector<QString>{UpdaterPath()});
            EXPECT_EQ(dialogs.quitRequests(), 1);
            QFile saved(UpdaterPath());
            ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
            EXPECT_EQ(saved.readAll(), updater);
        } else {
            ASSERT_EQ(dialogs.boxes().size(), 1u);
            EXPECT_EQ(dialogs.boxes()[0].text, kFailed + c.reason);
            EXPECT_TRUE(dialogs.startedPrograms().empty());
            EXPECT_EQ(dialogs.quitRequests(), 0);
            EXPECT_FALSE(QFile::exists(UpdaterPath())) << "a refused updater is left behind";
        }
    }
}

TEST_F(WindowsUpdateTest, ALinkAtTheUpdatersNameIsReplacedNeverFollowed) {
    // Someone who may write the program's folder puts a link where the updater will be saved,
    // naming a file of the user's elsewhere: the download must neither write that file nor be
    // written anywhere but a new file of its own at the updater's name. A link that names
    // nothing (dangling) is met the same way.
    test::TempDir elsewhere;
    const QString victim = QString::fromStdString(elsewhere.file("keep.txt"));
    const QByteArray kept("the user's own file");
    for (const bool dangling : {false, true}) {
        SCOPED_TRACE(dangling ? "dangling link" : "link to a file");
        dialogs.clear();
        QFile::remove(UpdaterPath());
        QFile::remove(victim);
        if (!dangling) {
            QFile file(victim);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            ASSERT_EQ(file.write(kept), kept.size());
        }
        if (!PlantLink(UpdaterPath(), victim)) {
            // Wine always can (through ln): there a failure is the test's, never a skip.
            ASSERT_EQ(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version"),
                      nullptr)
                << "no link could be made under Wine";
            GTEST_SKIP() << "this system lets this user make no symbolic link";
        }
        const QByteArray updater = FixtureBytes("ours_newer.exe");
        server.Answer("/linked/zumbrelaupdate.exe", {Send(Ok(updater))});

        window->DownLoadUpdate(server.Url("/linked/zumbrelaupdate.exe"));

        EXPECT_TRUE(dialogs.boxes().empty());
        EXPECT_EQ(dialogs.startedPrograms(), std::vector<QString>{UpdaterPath()});
        QFile saved(UpdaterPath());
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
        EXPECT_EQ(saved.readAll(), updater);
        if (dangling) {
            EXPECT_FALSE(QFile::exists(victim)) << "the link's target was created";
        } else {
            QFile file(victim);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.readAll(), kept) << "the download was written through the link";
        }
    }
}

}  // namespace
}  // namespace zumbrela
