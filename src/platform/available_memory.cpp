#include "platform/available_memory.h"

#include <algorithm>
#include <limits>

namespace zumbrela {

namespace detail {

std::optional<unsigned long long> Least(std::optional<unsigned long long> a,
                                        std::optional<unsigned long long> b) noexcept {
    if (a && b) return std::min(*a, *b);
    return a ? a : b;
}

std::optional<std::size_t> AsSize(std::optional<unsigned long long> room) noexcept {
    if (!room) return std::nullopt;
    return static_cast<std::size_t>(
        std::min<unsigned long long>(*room, std::numeric_limits<std::size_t>::max()));
}

}  // namespace detail

std::optional<std::size_t> AvailableMemory() noexcept {
    // A reading that fails in a way no check foresaw tells nothing, as a missing one does.
    try {
        return detail::AvailableMemoryUnder({});
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace zumbrela
