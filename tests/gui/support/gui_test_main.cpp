// The main of every widget test: the program's own application class (so an exception that
// escapes a handler is reported as in the program), then GoogleTest. Run with
// QT_QPA_PLATFORM=offscreen (the default here).
#include <gtest/gtest.h>

#include "app/Application.h"
#include "common/Language.h"

int main(int argc, char** argv) {
    // ctest lists the tests without the test environment; no display is needed for that
    // either, nor for any widget test.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    TApplication application(argc, argv);
    // The tests read the window's texts as they are written, whatever the machine's language.
    zumbrela::InstallUiLanguage(zumbrela::UiLanguage::kSimplifiedChinese);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
