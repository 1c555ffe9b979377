/*
 * Cuts a path after its last delimiter; the result is a view into the caller's text, not a copy.
 */
#include "platform/path_name.h"

namespace zumbrela {

std::string_view FileNameOf(std::string_view path, PathStyle style) noexcept {
    const std::string_view delimiters = style == PathStyle::kWindows ? "\\/:" : "/";
    const std::size_t last = path.find_last_of(delimiters);
    return last == std::string_view::npos ? path : path.substr(last + 1);
}

}  // namespace zumbrela
