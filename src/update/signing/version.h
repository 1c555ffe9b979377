#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>

namespace zumbrela {

// A program version as the version block has it: four integer components, compared one by
// one (1.0.10.0 is newer than 1.0.9.0; a decimal-point reading would say otherwise).
struct VersionNumber {
    int major = 0;
    int minor = 0;
    int build = 0;
    int revision = 0;
    auto operator<=>(const VersionNumber&) const = default;
};

// "MAJOR.MINOR.BUILD.REVISION", each a decimal number from 0 to 2147483647 and nothing else;
// nullopt for any other text.
std::optional<VersionNumber> ParseVersionText(std::string_view text);
std::string ToText(const VersionNumber& version);

}  // namespace zumbrela
