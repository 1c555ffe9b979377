#pragma once

#include <cstddef>
#include <initializer_list>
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

// Whether buffers of these sizes, held at once, stay within `budget`; no sum wraps.
constexpr bool fits_within(std::size_t budget, std::initializer_list<std::size_t> parts) {
    std::size_t need = 0;
    for (std::size_t part : parts) {
        if (part > budget || need > budget - part) return false;
        need += part;
    }
    return true;
}

}  // namespace zumbrela
