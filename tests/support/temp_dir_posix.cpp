/*
 * Creates the temporary folder with mkdtemp, which replaces the X's in the pattern's own buffer
 * with a unique name.
 */
#include <stdlib.h>

#include <stdexcept>

#include "support/temp_dir.h"

namespace zumbrela::test {

TempDir::TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "zumbrela-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

}  // namespace zumbrela::test
