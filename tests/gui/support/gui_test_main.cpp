// The main of every widget test: the program's own application class (so an exception that
// escapes a handler is reported as in the program), then GoogleTest. Run with
// QT_QPA_PLATFORM=offscreen.
#include <gtest/gtest.h>

#include "app/Application.h"

int main(int argc, char** argv) {
    TApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
