#pragma once

#include <QApplication>
#include <QString>

// The application object. Whatever an event handler throws ends here and is shown as the
// program's default error report; the event loop goes on. It picks the language of the window
// and of Qt's own texts.
class TApplication : public QApplication {
    Q_OBJECT

public:
    TApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    // Shows `message` the way the default error report does.
    static void ShowException(const QString& message);
};

namespace zumbrela {

// The report's text: `message` with a full stop added when its last character comes after
// '.' in code order ("Disk full" gets one, "Disk full." and "Done!" do not).
QString ErrorReportText(const QString& message);
// The application's title as derived from the executable: its file name without the folder,
// cut at the first dot, the first letter upper case and every letter after it lower case
// ("/opt/zumbrela/zumbrela" gives "Zumbrela").
QString ApplicationTitle(const QString& executable_path);

}  // namespace zumbrela
