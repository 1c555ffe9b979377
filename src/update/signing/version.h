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

// Why an updater of `version` may not replace this program of version `own`: "is not newer than
// this program's <own>", or, when an update check offered `offered` for it, "is not the offered
// version <offered>"; empty when it may. The offered version closes the replay of an older
// updater the publisher once signed that is still newer than the running program: a server (or
// anyone on the way) could otherwise hand out any of them in place of the one it offered.
std::string UpdaterVersionFault(const VersionNumber& version, const VersionNumber& own,
                                const std::optional<VersionNumber>& offered);

}  // namespace zumbrela
