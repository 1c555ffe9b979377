#pragma once

#include <cstddef>
#include <limits>
#include <optional>

namespace zumbrela {

// Products of sizes read from files: nullopt instead of a wrapped value.
template <typename... T>
constexpr std::optional<std::size_t> checked_mul(T... factors) {
    std::size_t product = 1;
    for (unsigned long long f : {static_cast<unsigned long long>(factors)...}) {
        if (f > std::numeric_limits<std::size_t>::max()) return std::nullopt;
        std::size_t factor = static_cast<std::size_t>(f);
        if (factor != 0 && product > std::numeric_limits<std::size_t>::max() / factor)
            return std::nullopt;
        product *= factor;
    }
    return product;
}

}  // namespace zumbrela
