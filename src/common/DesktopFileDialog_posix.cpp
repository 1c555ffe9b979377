// The desktop portal's file chooser (org.freedesktop.portal.FileChooser), asked over the session
// bus: the dialog the user's desktop shows every program, in a process of its own, which hands
// back the picked files as a list however many there are.
#include "common/DesktopFileDialog.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QEventLoop>
#include <QGuiApplication>
#include <QList>
#include <QUrl>
#include <QVariantMap>
#include <QWidget>
#include <QWindow>

namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kFileChooser = QStringLiteral("org.freedesktop.portal.FileChooser");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");

// The portal's filter: a name and its patterns, each "(0, glob)" (a 1 would be a MIME type).
struct PortalPattern {
    uint kind = 0;
    QString pattern;
};
struct PortalFilter {
    QString name;
    QList<PortalPattern> patterns;
};

}  // namespace

Q_DECLARE_METATYPE(PortalPattern)
Q_DECLARE_METATYPE(PortalFilter)

namespace {

QDBusArgument& operator<<(QDBusArgument& argument, const PortalPattern& pattern) {
    argument.beginStructure();
    argument << pattern.kind << pattern.pattern;
    argument.endStructure();
    return argument;
}
const QDBusArgument& operator>>(const QDBusArgument& argument, PortalPattern& pattern) {
    argument.beginStructure();
    argument >> pattern.kind >> pattern.pattern;
    argument.endStructure();
    return argument;
}
QDBusArgument& operator<<(QDBusArgument& argument, const PortalFilter& filter) {
    argument.beginStructure();
    argument << filter.name << filter.patterns;
    argument.endStructure();
    return argument;
}
const QDBusArgument& operator>>(const QDBusArgument& argument, PortalFilter& filter) {
    argument.beginStructure();
    argument >> filter.name >> filter.patterns;
    argument.endStructure();
    return argument;
}

// Receives the request's Response signal: 0 with the files, 1 cancelled, 2 ended otherwise.
class ResponseCatcher final : public QObject {
    Q_OBJECT

public:
    bool answered = false;
    uint code = 2;
    QVariantMap results;

public slots:
    void Response(uint response, const QVariantMap& values) {
        answered = true;
        code = response;
        results = values;
        emit Came();
    }

signals:
    void Came();
};

bool PortalOffered(const QDBusConnection& bus) {
    const QDBusConnectionInterface* daemon = bus.interface();
    if (!daemon) return false;
    if (daemon->isServiceRegistered(kPortalService)) return true;
    const QDBusReply<QStringList> startable = daemon->activatableServiceNames();
    return startable.isValid() && startable.value().contains(kPortalService);
}

// The owner's window as the portal knows windows: on X11 its id, elsewhere none.
QString ParentWindow(const QWidget* owner) {
    if (!owner || QGuiApplication::platformName() != QStringLiteral("xcb")) return {};
    return QStringLiteral("x11:") + QString::number(owner->window()->winId(), 16);
}

// The path the portal gives the request: known before the call, so the answer cannot come
// before we listen for it.
QString RequestPath(const QDBusConnection& bus, const QString& token) {
    QString sender = bus.baseService().mid(1);
    sender.replace(u'.', u'_');
    return kPortalPath + QStringLiteral("/request/") + sender + u'/' + token;
}

}  // namespace

namespace zumbrela {

DesktopPick PickInDesktopDialog(QWidget* owner, const QString& filter_name,
                                const QStringList& patterns) {
    using Outcome = DesktopPick::Outcome;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !PortalOffered(bus)) return {};
    qDBusRegisterMetaType<PortalPattern>();
    qDBusRegisterMetaType<PortalFilter>();
    qDBusRegisterMetaType<QList<PortalPattern>>();
    qDBusRegisterMetaType<QList<PortalFilter>>();

    static int requests = 0;
    const QString token = QStringLiteral("zumbrela%1").arg(++requests);
    ResponseCatcher catcher;
    QString listened = RequestPath(bus, token);
    bus.connect(kPortalService, listened, kRequest, QStringLiteral("Response"), &catcher,
                SLOT(Response(uint, QVariantMap)));

    PortalFilter filter{filter_name, {}};
    for (const QString& pattern : patterns) filter.patterns.append(PortalPattern{0, pattern});
    QVariantMap options;
    options.insert(QStringLiteral("handle_token"), token);
    options.insert(QStringLiteral("multiple"), true);
    options.insert(QStringLiteral("filters"), QVariant::fromValue(QList<PortalFilter>{filter}));
    options.insert(QStringLiteral("current_filter"), QVariant::fromValue(filter));
    QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kFileChooser,
                                                       QStringLiteral("OpenFile"));
    call << ParentWindow(owner) << QString() << options;

    // The window goes on painting and answering the window system, but takes no clicks or
    // keys while the desktop's dialog is open, as under a modal dialog of its own.
    QEventLoop waiting;
    QObject::connect(&catcher, &ResponseCatcher::Came, &waiting, &QEventLoop::quit);
    QDBusPendingCallWatcher started(bus.asyncCall(call, -1));
    bool call_failed = false;
    QObject::connect(&started, &QDBusPendingCallWatcher::finished, &waiting, [&] {
        const QDBusPendingReply<QDBusObjectPath> reply = started;
        if (reply.isError()) {
            call_failed = true;
            waiting.quit();
            return;
        }
        // An older portal names the request its own way.
        const QString given = reply.value().path();
        if (given != listened && !catcher.answered) {
            bus.disconnect(kPortalService, listened, kRequest, QStringLiteral("Response"), &catcher,
                           SLOT(Response(uint, QVariantMap)));
            listened = given;
            bus.connect(kPortalService, listened, kRequest, QStringLiteral("Response"), &catcher,
                        SLOT(Response(uint, QVariantMap)));
        }
    });
    while (!catcher.answered && !call_failed) waiting.exec(QEventLoop::ExcludeUserInputEvents);
    bus.disconnect(kPortalService, listened, kRequest, QStringLiteral("Response"), &catcher,
                   SLOT(Response(uint, QVariantMap)));

    // A portal without a file chooser leaves the pick to Qt's dialog.
    if (call_failed) return {};
    DesktopPick pick;
    if (catcher.code == 1) {
        pick.outcome = Outcome::kCancelled;
        return pick;
    }
    if (catcher.code != 0) {
        pick.outcome = Outcome::kRefused;
        pick.refusal = QCoreApplication::translate(
            "Dialogs", "桌面的文件对话框没有交回所选的文件，没有添加任何图片。");
        return pick;
    }
    for (const QString& uri : catcher.results.value(QStringLiteral("uris")).toStringList()) {
        const QUrl url(uri);
        if (!url.isLocalFile()) {
            pick.outcome = Outcome::kRefused;
            pick.refusal = QCoreApplication::translate(
                               "Dialogs", "所选的 %1 不是本机上的文件，没有添加任何图片。")
                               .arg(uri);
            return pick;
        }
        pick.files << url.toLocalFile();
    }
    pick.outcome = pick.files.isEmpty() ? Outcome::kCancelled : Outcome::kPicked;
    return pick;
}

}  // namespace zumbrela

#include "DesktopFileDialog_posix.moc"
