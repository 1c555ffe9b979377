#pragma once

#include <QString>
#include <gtest/gtest.h>
#include <filesystem>
#include <memory>
#include <string>

#include "main/MainUnit.h"

namespace zumbrela::test {

// Start-up as the program does it, with `folder` standing for the executable's folder:
// AppPath points there and SavedOutputDir comes from its config.ini.
void StartIn(const std::filesystem::path& folder);

// A main window made after StartIn(folder), shown, its first show handled and active.
std::unique_ptr<TfrmMain> ShowMainWindow(const std::filesystem::path& folder);

// Writes `text` (UTF-8) as `folder`/config.ini.
void WriteConfig(const std::filesystem::path& folder, const std::string& text);

// A child of `window` by object name and type; fails the test when it is missing.
template <typename Widget>
Widget* Child(const TfrmMain& window, const char* name) {
    Widget* child = window.findChild<Widget*>(QString::fromLatin1(name));
    EXPECT_NE(child, nullptr) << "no child " << name << " of the expected kind";
    return child;
}

}  // namespace zumbrela::test
