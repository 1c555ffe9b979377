#include <QIcon>

#include "app/Application.h"
#include "build_config.h"
#include "common/CommonUnit.h"
#include "common/DMUnit.h"
#include "main/MainUnit.h"
#include "platform/instance_lock.h"

namespace {

// The program reads no command line: Qt sees the program's name and nothing else.
int qt_argc = 1;

}  // namespace

int main(int, char** argv) {
    // One copy per user. Taken before anything else, so a second copy neither makes a window
    // nor reads config.ini.
    zumbrela::InstanceLock lock("Zumbrela.exe");

    char* qt_argv[] = {argv[0], nullptr};
    TApplication application(qt_argc, qt_argv);
    // The launcher matches the window with its menu entry by these: the window class on X11
    // (the entry's StartupWMClass), the application id on Wayland (the entry's file name).
    TApplication::setApplicationName(QStringLiteral("zumbrela"));
    TApplication::setDesktopFileName(QString::fromLatin1(zumbrela::build::kDesktopId));
    Q_INIT_RESOURCE(zumbrela);
    TApplication::setWindowIcon(QIcon::fromTheme(QString::fromLatin1(zumbrela::build::kDesktopId),
                                                 QIcon(QStringLiteral(":/icons/zumbrela.png"))));
    if (lock.state() == zumbrela::InstanceState::kHeldByAnother) {
        ShowInfo(TApplication::tr("应用程序已经运行。 "));
        return 0;
    }

    TDM dm;
    TfrmMain frmMain;
    frmMain.show();
    TApplication::exec();
    // A copy started now may run while this one is still taking its windows down.
    lock.Release();
    return 0;
}
