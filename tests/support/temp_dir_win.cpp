#include <random>
#include <stdexcept>

#include "support/temp_dir.h"

namespace zumbrela::test {

TempDir::TempDir() {
    // No mkdtemp: a random name, created only if nothing has it yet.
    std::random_device random;
    for (int attempt = 0; path_.empty(); ++attempt) {
        if (attempt == 100) throw std::runtime_error("cannot make a temporary folder");
        const auto candidate =
            std::filesystem::temp_directory_path() / ("zumbrela-test-" + std::to_string(random()));
        if (std::filesystem::create_directory(candidate)) path_ = candidate;
    }
}

}  // namespace zumbrela::test
