// The production seam's file-open dialog on Linux: the desktop portal's file chooser where the
// session bus offers one (a stand-in portal on a bus of the test's own), Qt's dialog where none
// is offered; a pick of thousands comes back whole either way.
#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QTimer>
#include <QUrl>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/Dialogs.h"
#include "gui/support/qstring_print.h"
#include "gui/support/qt_path.h"
#include "gui/support/when_shown.h"
#include "support/temp_dir.h"

namespace zumbrela::test {
namespace {

namespace fs = std::filesystem;

// The portal's file chooser, answering each request as scripted: the response code and the
// files it gives. Keeps what it was asked.
class FakeFileChooser final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.FileChooser")

public:
    explicit FakeFileChooser(QDBusConnection bus) : bus_(std::move(bus)) {}

    uint code = 0;
    QStringList uris;
    // What the last request asked for.
    QString parent;
    bool multiple = false;
    QString token;
    QStringList filters;  // "name: pattern pattern"
    int requests = 0;

public slots:
    QDBusObjectPath OpenFile(const QString& parent_window, const QString&,
                             const QVariantMap& options, const QDBusMessage& message) {
        ++requests;
        parent = parent_window;
        multiple = options.value(QStringLiteral("multiple")).toBool();
        token = options.value(QStringLiteral("handle_token")).toString();
        filters = Filters(options.value(QStringLiteral("filters")));
        QString sender = message.service().mid(1);
        sender.replace(u'.', u'_');
        const QString path =
            QStringLiteral("/org/freedesktop/portal/desktop/request/") + sender + u'/' + token;
        // Answered once the call has had its reply, as the real portal answers after the
        // user has closed its dialog.
        QTimer::singleShot(20, this, [this, path] {
            QDBusMessage response = QDBusMessage::createSignal(
                path, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
            QVariantMap results;
            results.insert(QStringLiteral("uris"), uris);
            response << code << results;
            bus_.send(response);
        });
        return QDBusObjectPath(path);
    }

private:
    static QStringList Filters(const QVariant& value) {
        QStringList read;
        const auto argument = value.value<QDBusArgument>();
        argument.beginArray();
        while (!argument.atEnd()) {
            QString name;
            argument.beginStructure();
            argument >> name;
            QStringList patterns;
            argument.beginArray();
            while (!argument.atEnd()) {
                uint kind = 0;
                QString pattern;
                argument.beginStructure();
                argument >> kind >> pattern;
                argument.endStructure();
                patterns << QString::number(kind) + u':' + pattern;
            }
            argument.endArray();
            argument.endStructure();
            read << name + QStringLiteral(": ") + patterns.join(u' ');
        }
        argument.endArray();
        return read;
    }

    QDBusConnection bus_;
};

// A session bus of the test's own, made the process's session bus before anything asks for
// it, with the stand-in portal on a connection of its own.
class FileDialog : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        daemon_ = new QProcess;
        daemon_->start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--session"), QStringLiteral("--nofork"),
                        QStringLiteral("--print-address=1"),
                        QStringLiteral("--address=unix:path=") + Q(bus_folder_->path() / "bus")});
        ASSERT_TRUE(daemon_->waitForStarted());
        QByteArray address;
        while (!address.endsWith('\n') && daemon_->waitForReadyRead(10000))
            address += daemon_->readAllStandardOutput();
        ASSERT_FALSE(address.trimmed().isEmpty()) << "dbus-daemon gave no address";
        qputenv("DBUS_SESSION_BUS_ADDRESS", address.trimmed());
    }
    static void TearDownTestSuite() {
        daemon_->kill();
        daemon_->waitForFinished();
        delete daemon_;
        daemon_ = nullptr;
    }

    void SetUp() override {
        portal_bus_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(
            QString::fromUtf8(qgetenv("DBUS_SESSION_BUS_ADDRESS")), QStringLiteral("portal")));
        ASSERT_TRUE(portal_bus_->isConnected());
        chooser_ = std::make_unique<FakeFileChooser>(*portal_bus_);
        ASSERT_TRUE(portal_bus_->registerObject(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                chooser_.get(), QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(portal_bus_->registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
        owner_.show();
    }
    void TearDown() override {
        portal_bus_->unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
        portal_bus_->unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
        QDBusConnection::disconnectFromBus(QStringLiteral("portal"));
    }

    static inline QProcess* daemon_ = nullptr;
    static inline std::unique_ptr<TempDir> bus_folder_ = std::make_unique<TempDir>();
    std::unique_ptr<QDBusConnection> portal_bus_;
    std::unique_ptr<FakeFileChooser> chooser_;
    QWidget owner_;
    TempDir pictures_;
};

const QString kFilter = QStringLiteral("图片文件 (*.png *.PNG)");

TEST_F(FileDialog, DesktopPortalGivesEveryPickedFileInItsOrder) {
    QStringList wanted;
    for (int i = 0; i < 3000; ++i) {
        // Names a URI must escape, long enough that all of them would overflow a name field.
        const QString path =
            Q(pictures_.path()) + QStringLiteral("/照片 %1 #50% \"a\" b.png").arg(i);
        wanted << path;
        chooser_->uris << QString::fromUtf8(QUrl::fromLocalFile(path).toEncoded());
    }

    const std::optional<QStringList> picked = Dialogs().getOpenFileNames(&owner_, kFilter);

    EXPECT_EQ(chooser_->requests, 1);
    EXPECT_TRUE(chooser_->multiple);
    EXPECT_FALSE(chooser_->token.isEmpty());
    EXPECT_EQ(chooser_->filters, QStringList{QStringLiteral("图片文件: 0:*.png 0:*.PNG")});
    ASSERT_TRUE(picked.has_value());
    EXPECT_EQ(*picked, wanted);
}

TEST_F(FileDialog, DesktopPortalCancelledOrEndedOtherwisePicksNothing) {
    chooser_->code = 1;
    EXPECT_FALSE(Dialogs().getOpenFileNames(&owner_, kFilter).has_value());

    // Ended without the files for another reason: the user is told, and nothing is picked.
    chooser_->code = 2;
    QString said;
    const WhenShown<QMessageBox> box([&](QMessageBox& shown) {
        said = shown.text();
        shown.accept();
    });
    EXPECT_FALSE(Dialogs().getOpenFileNames(&owner_, kFilter).has_value());
    EXPECT_TRUE(box.seen());
    EXPECT_EQ(said, QStringLiteral("桌面的文件对话框没有交回所选的文件，没有添加任何图片。"));

    // A file the desktop has only somewhere else is refused the same way, by its address.
    chooser_->code = 0;
    chooser_->uris = QStringList{QStringLiteral("sftp://host/a.png")};
    const WhenShown<QMessageBox> remote([&](QMessageBox& shown) {
        said = shown.text();
        shown.accept();
    });
    EXPECT_FALSE(Dialogs().getOpenFileNames(&owner_, kFilter).has_value());
    EXPECT_TRUE(remote.seen());
    EXPECT_EQ(said,
              QStringLiteral("所选的 sftp://host/a.png 不是本机上的文件，没有添加任何图片。"));
    EXPECT_EQ(chooser_->requests, 3);
}

// Without a portal, Qt's own dialog: its name field holds the quoted names of a pick, and 150
// long names are more than the 32,767 characters it took before.
TEST_F(FileDialog, QtDialogTakesAPickLongerThanItsNameFieldsDefault) {
    portal_bus_->unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
    QStringList names;
    QStringList wanted;
    for (int i = 0; i < 150; ++i) {
        const std::string name = std::string(200, 'n') + "-a-picture-from-a-camera-roll-" +
                                 std::to_string(100000 + i) + ".png";
        WriteBytes((pictures_.path() / name).string(), {'x'});
        names << QStringLiteral("\"%1\"").arg(QString::fromStdString(name));
        wanted << Q(pictures_.path() / name);
    }
    const QString typed = names.join(u' ');
    ASSERT_GT(typed.size(), 32767);
    const WhenShown<QFileDialog> answer([&](QFileDialog& dialog) {
        dialog.setDirectory(Q(pictures_.path()));
        dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(typed);
        static_cast<QDialog&>(dialog).accept();  // as the Open button does
    });

    const std::optional<QStringList> picked = Dialogs().getOpenFileNames(&owner_, kFilter);

    ASSERT_TRUE(answer.seen());
    EXPECT_EQ(chooser_->requests, 0);
    ASSERT_TRUE(picked.has_value());
    EXPECT_EQ(*picked, wanted);
}

}  // namespace
}  // namespace zumbrela::test

#include "file_dialog_posix_test.moc"
