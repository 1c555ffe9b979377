#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

namespace zumbrela {

// Reads the whole file into `buffer`, reusing its capacity. A file that cannot be opened or
// read fails with "Cannot open file "<path>". <system text>"; one larger than `max_bytes`
// fails with OutOfMemoryError.
void ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& buffer,
                   std::size_t max_bytes = std::numeric_limits<std::size_t>::max());

// Writes `bytes` as a new file at `path` and never replaces anything: the bytes go to a
// temporary file in the same folder first, which is then given the target name only if no
// file has taken it meanwhile. Any failure removes the temporary file and throws
// "Cannot create file "<path>". <system text>" (a short write, a full disk and an existing
// target included), so no partial output is ever left under either name.
void WriteNewFile(const std::string& path, std::span<const std::uint8_t> bytes);

// True for an existing file (links followed), false for a folder or nothing.
bool FileExists(const std::string& path);
// True for an existing folder (links followed).
bool DirectoryExists(const std::string& path);

// The system's text for an errno value, in English.
std::string SystemErrorText(int error_number);

}  // namespace zumbrela
