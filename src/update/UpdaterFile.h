#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>
#include <string>

namespace zumbrela {

// The downloaded updater's name in the program's folder: saved, checked and launched under
// it, and removed at the next start.
inline constexpr char kUpdaterFileName[] = "zumbrelaupdate.exe";

// The updater is checked in memory, written as a new file, and looked at once more just
// before it is launched:
//
//   VerifyUpdaterBytes(bytes, address);             nothing is written for bytes that fail
//   SaveUpdaterFile(path, bytes);
//   VerifiedUpdater held = VerifyUpdaterFile(path, bytes, address);
//   launch `path`, then let `held` go (before removing the file, which it may prevent)

// Throws Error saying why `bytes`, downloaded from `address`, may not be run as the updater.
// Linux: the Ed25519 trailer against TrustedUpdateKey(), signed for a version newer than
// OwnVersion() and, when an update check offered one for `address`, for exactly
// OfferedVersionFor(address). Windows: only that a publisher is configured at all
// (TrustedUpdaterPublisher()); the system's trust check needs the file (VerifyUpdaterFile).
void VerifyUpdaterBytes(const QByteArray& bytes, const QString& address = QString());

// Writes `bytes` as the updater at `path`, runnable by everyone and writable by its owner only
// (0755). Linux: whatever had the name is removed first (a link itself, never its target) and
// the file is created new, so no other file is ever written through the name. Throws
// Error("Cannot create file "<path>". <reason>").
void SaveUpdaterFile(const QString& path, const QByteArray& bytes);

// The updater as VerifyUpdaterFile found it, kept so until this is destroyed. Windows: the
// file stays open with only reading shared, so nobody can write, rename or delete it before
// it is launched. Linux: nothing is held (see VerifyUpdaterFile).
class VerifiedUpdater {
public:
    struct Hold {
        virtual ~Hold() = default;
    };
    VerifiedUpdater() = default;
    explicit VerifiedUpdater(std::unique_ptr<Hold> hold) : hold_(std::move(hold)) {}
    // Lets the file go, so that it can be removed.
    void release() { hold_.reset(); }

private:
    std::unique_ptr<Hold> hold_;
};

// Throws Error saying why the updater at `path` may not be launched. Linux: it must still be
// exactly the checked `bytes`, in a regular file of our own that nobody else can write.
// Windows: it must be exactly `bytes`, open for writing nowhere else, and pass
// CheckUpdaterFile (update/signing/publisher_check_win.h): the system's Authenticode check,
// a signer certificate whose SHA-256 is TrustedUpdaterPublisher(), and a version resource
// newer than OwnVersion() and equal to OfferedVersionFor(address) when a check offered one.
VerifiedUpdater VerifyUpdaterFile(const QString& path, const QByteArray& bytes,
                                  const QString& address = QString());

// The publisher key (hex) a Linux updater must be signed with: the build setting, unless a
// test has put its own in place. Production never reads it from anywhere else.
std::string TrustedUpdateKey();
// For tests only: `hex` replaces the build setting; nullopt restores it.
void SetTrustedUpdateKeyForTesting(std::optional<std::string> hex);

}  // namespace zumbrela
