#include "platform/path_name.h"

#include <gtest/gtest.h>

#include <string_view>

namespace zumbrela {
namespace {

struct NameCase {
    std::string_view path;
    std::string_view posix;
    std::string_view windows;
};

// Both styles on every system: the window and the command line must agree on each.
constexpr NameCase kNameCases[] = {
    {"pic.png", "pic.png", "pic.png"},
    {"/home/u/pic.png", "pic.png", "pic.png"},
    // Drive-relative: the file pic.png in drive C's current folder, never a stream of "C".
    {"C:pic.png", "C:pic.png", "pic.png"},
    {"C:\\a\\b.png", "C:\\a\\b.png", "b.png"},
    {"\\\\server\\share\\c.png", "\\\\server\\share\\c.png", "c.png"},
    {"a/b\\c.png", "b\\c.png", "c.png"},
    {"C:/a/d.png", "d.png", "d.png"},
    // A trailing separator names no file: the target is the folder itself, which exists, so
    // the row is skipped rather than written under a made-up name.
    {"a/b/", "", ""},
    {"a\\b\\", "a\\b\\", ""},
    {"..", "..", ".."},
    {"a/..", "..", ".."},
    {"a/...png", "...png", "...png"},
    {"", "", ""},
};

TEST(FileNameOf, TakesWhatFollowsTheLastDelimiterOfTheStyle) {
    for (const NameCase& c : kNameCases) {
        EXPECT_EQ(FileNameOf(c.path, PathStyle::kPosix), c.posix) << c.path;
        EXPECT_EQ(FileNameOf(c.path, PathStyle::kWindows), c.windows) << c.path;
    }
}

TEST(FileNameOf, UsesTheSystemsOwnStyleByDefault) {
    for (const NameCase& c : kNameCases)
        EXPECT_EQ(FileNameOf(c.path), FileNameOf(c.path, NativePathStyle())) << c.path;
}

}  // namespace
}  // namespace zumbrela
