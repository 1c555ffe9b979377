#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zumbrela::test {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The UTF-8 path of `name` (itself UTF-8) inside the folder.
    std::string file(const std::string& name) const;

private:
    std::filesystem::path path_;
};

// A UTF-8 path as a filesystem path; on Windows, plain std::string paths mean the ANSI code
// page, which cannot hold most names.
std::filesystem::path PathOf(const std::string& utf8);
// The UTF-8 text of a filesystem path.
std::string Utf8Of(const std::filesystem::path& path);

void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> ReadBytes(const std::string& path);

}  // namespace zumbrela::test
