#pragma once

// Windows only: whether a downloaded program may run as our updater, by the system's check of
// its Authenticode signature pinned to our publisher's certificate. No Qt.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "update/signing/version.h"

namespace zumbrela {

// The checked updater, held open for reading while nobody may write, rename or delete it:
// what was checked is what is launched as long as this lives. Destroy it after the launch,
// and before removing the file (which the hold prevents).
class HeldUpdater {
public:
    HeldUpdater() = default;
    HeldUpdater(HeldUpdater&& other) noexcept;
    HeldUpdater& operator=(HeldUpdater&& other) noexcept;
    HeldUpdater(const HeldUpdater&) = delete;
    HeldUpdater& operator=(const HeldUpdater&) = delete;
    ~HeldUpdater();

    bool holds() const { return handle_ != nullptr; }

private:
    friend HeldUpdater CheckUpdaterFile(const std::string&, std::span<const std::uint8_t>,
                                        const VersionNumber&, const std::string&,
                                        const std::optional<VersionNumber>&);
    explicit HeldUpdater(void* handle) : handle_(handle) {}
    void* handle_ = nullptr;  // the file's HANDLE; windows.h stays out of this header
};

// Throws Error unless `publisher_sha256` (hex) names a publisher at all: empty (no updater is
// trusted) and malformed values are refused before anything is downloaded or written.
void RequireUpdaterPublisher(const std::string& publisher_sha256);

// Throws Error saying why the program at `path` (UTF-8) may not run as our updater:
// - it is not exactly the `downloaded` bytes, or another program has it open for writing;
// - the system's trust check (WinVerifyTrust) refuses its signature: none, a digest that does
//   not match its contents, a certificate that is expired, revoked or not from a trusted root;
// - its signer's certificate is not the one whose SHA-256 is `publisher_sha256`;
// - the version in its version resource (which the signature covers) is not newer than
//   `own_version`, or it has none, or an update check offered `offered` and it is another.
// On success the file stays held until the result is destroyed.
HeldUpdater CheckUpdaterFile(const std::string& path, std::span<const std::uint8_t> downloaded,
                             const VersionNumber& own_version, const std::string& publisher_sha256,
                             const std::optional<VersionNumber>& offered = std::nullopt);

// The SHA-256 (hex) of the certificate that must have signed a Windows updater: the build
// setting, unless a test has put its own in place. Production never reads it from elsewhere.
std::string TrustedUpdaterPublisher();
// For tests only: `hex` replaces the build setting; nullopt restores it.
void SetTrustedUpdaterPublisherForTesting(std::optional<std::string> hex);

}  // namespace zumbrela
