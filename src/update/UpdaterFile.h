#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <string>

namespace zumbrela {

// The downloaded updater's name in the program's folder: saved, checked and launched under
// it, and removed at the next start.
inline constexpr char kUpdaterFileName[] = "zumbrelaupdate.exe";

// Writes `bytes` as the updater at `path`, replacing an older one, runnable by everyone and
// writable by its owner only (0755). The bytes appear under the name all at once or not at
// all. Throws Error("Cannot create file "<path>". <reason>").
void SaveUpdaterFile(const QString& path, const QByteArray& bytes);

// Throws Error saying why the updater at `path` may not be run. Linux: the Ed25519 trailer
// against TrustedUpdateKey(); Windows: the system's trust check of signed executables.
void VerifyUpdaterFile(const QString& path);

// The publisher key (hex) a Linux updater must be signed with: the build setting, unless a
// test has put its own in place. Production never reads it from anywhere else.
std::string TrustedUpdateKey();
// For tests only: `hex` replaces the build setting; nullopt restores it.
void SetTrustedUpdateKeyForTesting(std::optional<std::string> hex);

}  // namespace zumbrela
