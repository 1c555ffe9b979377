#pragma once

#include <string_view>

namespace zumbrela {

// How a system writes paths: POSIX separates with '/' alone; Windows takes '\' and '/', and a
// drive's ':' ends the drive part ("C:pic.png" is pic.png in drive C's current folder).
enum class PathStyle { kPosix, kWindows };

// The style of the system the program runs on.
PathStyle NativePathStyle() noexcept;

// The file name of `path`: what follows its last delimiter, the whole text when it has none,
// and nothing when it ends in one. The window and the command line both name their output
// files with it, so one source gets one target name whichever of them writes it.
std::string_view FileNameOf(std::string_view path, PathStyle style = NativePathStyle()) noexcept;

}  // namespace zumbrela
