// Linked only into the test program zumbrela-probe: replaces the dialog seam before main()
// runs, so a test can see each box on stdout while the program goes on as it would after OK.
#include <QCoreApplication>
#include <QLocale>
#include <QWidget>
#include <cstdio>

#include "common/Dialogs.h"

namespace {

const char* IconName(zumbrela::BoxIcon icon) {
    switch (icon) {
        case zumbrela::BoxIcon::kInformation: return "information";
        case zumbrela::BoxIcon::kWarning: return "warning";
        case zumbrela::BoxIcon::kError: return "error";
        case zumbrela::BoxIcon::kQuestion: return "question";
    }
    return "?";
}

class PrintedDialogs final : public zumbrela::DialogSeam {
public:
    zumbrela::BoxAnswer messageBox(const zumbrela::MessageBoxRequest& request) override {
        const QString owner = request.owner ? request.owner->objectName() : QStringLiteral("none");
        std::printf("box|%s|%s|%s|%s|%s\n", request.caption.toUtf8().constData(),
                    request.text.toUtf8().constData(), IconName(request.icon),
                    request.buttons == zumbrela::BoxButtons::kOk ? "ok" : "yes-no",
                    owner.toUtf8().constData());
        std::fflush(stdout);
        return request.buttons == zumbrela::BoxButtons::kOk ? zumbrela::BoxAnswer::kOk
                                                            : zumbrela::BoxAnswer::kNo;
    }
    std::optional<QStringList> getOpenFileNames(QWidget*, const QString&) override { return {}; }
    std::optional<QString> getExistingDirectory(QWidget*, const QString&) override { return {}; }
    void openUrl(const QUrl&) override {}
    std::optional<QString> startDetached(const QString&) override { return std::nullopt; }
    void quitApplication() override { QCoreApplication::quit(); }
};

PrintedDialogs printed;
[[maybe_unused]] const bool installed = (zumbrela::InstallDialogs(&printed), true);
// The boxes are compared with the texts as they are written, whatever the machine's language
// (under Wine, Windows' UI language follows LANG): the program picks its language from
// QLocale(), which this makes Simplified Chinese before main() runs.
[[maybe_unused]] const bool source_language =
    (QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China)), true);

}  // namespace
