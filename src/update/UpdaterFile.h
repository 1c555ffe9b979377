#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <string>

namespace zumbrela {

// The downloaded updater's name in the program's folder: saved, checked and launched under
// it, and removed at the next start.
inline constexpr char kUpdaterFileName[] = "zumbrelaupdate.exe";

// The updater is checked in memory, written as a new file, and looked at once more just
// before it is launched:
//
//   VerifyUpdaterBytes(bytes);       nothing is written for bytes that fail
//   SaveUpdaterFile(path, bytes);
//   VerifyUpdaterFile(path, bytes);  then launch `path`

// Throws Error saying why `bytes` may not be run as the updater. Linux: the Ed25519 trailer
// against TrustedUpdateKey(), signed for a version newer than OwnVersion(). Windows: nothing
// yet; the system's trust check needs the file (VerifyUpdaterFile).
void VerifyUpdaterBytes(const QByteArray& bytes);

// Writes `bytes` as the updater at `path`, runnable by everyone and writable by its owner only
// (0755). Linux: whatever had the name is removed first (a link itself, never its target) and
// the file is created new, so no other file is ever written through the name. Throws
// Error("Cannot create file "<path>". <reason>").
void SaveUpdaterFile(const QString& path, const QByteArray& bytes);

// Throws Error saying why the updater at `path` may not be launched. Linux: it must still be
// exactly the checked `bytes`, in a regular file of our own that nobody else can write.
// Windows: the system's trust check of signed executables.
void VerifyUpdaterFile(const QString& path, const QByteArray& bytes);

// The publisher key (hex) a Linux updater must be signed with: the build setting, unless a
// test has put its own in place. Production never reads it from anywhere else.
std::string TrustedUpdateKey();
// For tests only: `hex` replaces the build setting; nullopt restores it.
void SetTrustedUpdateKeyForTesting(std::optional<std::string> hex);

}  // namespace zumbrela
