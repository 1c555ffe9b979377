#pragma once

#include <QString>
#include <filesystem>

namespace zumbrela::test {

// A path as Qt holds it. Through UTF-16 on every system: on Windows a narrow path is in the
// ANSI code page, which cannot hold every name (图片 among them); on Linux the bytes are read
// as UTF-8 either way.
inline QString Q(const std::filesystem::path& path) {
    return QString::fromStdU16String(path.u16string());
}

}  // namespace zumbrela::test
