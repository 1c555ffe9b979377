/*
 * Turns four-part version numbers into text and back, and judges whether an updater's version may
 * replace the running one. Malformed text gives nullopt, while the judgement comes back as text
 * that completes a sentence and is empty when nothing is wrong.
 */
#include "update/signing/version.h"

#include <climits>

namespace zumbrela {
namespace {

std::optional<int> ParseComponent(std::string_view digits) {
    // Ten digits suffice for 2147483647 and cannot overflow long long, so the range test can wait
    // until after the loop.
    if (digits.empty() || digits.size() > 10) return std::nullopt;
    long long value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value > INT_MAX) return std::nullopt;
    return static_cast<int>(value);
}

}  // namespace

std::optional<VersionNumber> ParseVersionText(std::string_view text) {
    int parts[4] = {};
    for (int i = 0; i < 4; ++i) {
        const std::size_t dot = text.find('.');
        // A dot must follow the first three parts and not the fourth: 1.2.3 fails at i = 2,
        // 1.2.3.4.5 at i = 3.
        if ((i < 3) != (dot != std::string_view::npos)) return std::nullopt;
        const std::optional<int> part = ParseComponent(text.substr(0, dot));
        if (!part) return std::nullopt;
        parts[i] = *part;
        text = i < 3 ? text.substr(dot + 1) : std::string_view();
    }
    return VersionNumber{parts[0], parts[1], parts[2], parts[3]};
}

std::string ToText(const VersionNumber& version) {
    return std::to_string(version.major) + '.' + std::to_string(version.minor) + '.' +
           std::to_string(version.build) + '.' + std::to_string(version.revision);
}

std::string UpdaterVersionFault(const VersionNumber& version, const VersionNumber& own,
                                const std::optional<VersionNumber>& offered) {
    if (!(version > own)) return "is not newer than this program's " + ToText(own);
    if (offered && version != *offered) return "is not the offered version " + ToText(*offered);
    return {};
}

}  // namespace zumbrela
