#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <chrono>
#include <optional>

#include "update/signing/version.h"

class QObject;

namespace zumbrela {

// This program's own version, as configured at build time.
VersionNumber OwnVersion();
// "MAJOR.MINOR.BUILD.REVISION", each a decimal number from 0 to 2147483647 and nothing else.
// Throws Error("Update answer: bad version \"<text>\"").
VersionNumber ParseVersion(QStringView text);

// What an update-check answer offers; see docs/updates.md for the format.
struct UpdateOffer {
    VersionNumber version;
    QString mode;  // "1" ask first, "2" inform and download
    QString url;   // the updater's address
};
// Throws Error("Update answer: <fault>") for anything that is not a complete, plain answer.
UpdateOffer ParseUpdateAnswer(const QByteArray& answer);

// The notice text for an offer newer than `ours` (mode then address), or an empty text when
// the offer is not newer.
QString NoticeFor(const UpdateOffer& offer, const VersionNumber& ours);

// The version that an update check of this run offered for the updater at `url` (exactly the
// address its notice carries), the latest when several did; nullopt when none did. The
// downloaded updater must be signed for exactly this version.
std::optional<VersionNumber> OfferedVersionFor(const QString& url);

// The longest answer read; a real one is a few lines.
inline constexpr qint64 kMaxUpdateAnswerBytes = 64 * 1024;

// Asks the configured update-check address once, in the background, whether a newer version
// exists, and posts an update notice to `window` when one does. Does nothing when no address
// is configured.
void StartUpdateCheck(QObject* window);

// The longest a whole check may take, from the request to the answer's last byte. The
// transfer time-out starts again with every byte, so without it a server sending a byte now
// and then would hold the check open for ever.
inline constexpr std::chrono::milliseconds kUpdateCheckDeadline{120000};

// The same for a given address and version: one background fetch whose work lives as a child
// of `window`. Returns false, fetching nothing, for an empty address and for one that is not
// an http:// or https:// address with a host. An answer that fails, is not 2xx, is not whole
// within `deadline`, is malformed or offers nothing newer posts nothing.
bool StartUpdateCheckAt(QObject* window, const QString& address, const VersionNumber& ours,
                        std::chrono::milliseconds deadline = kUpdateCheckDeadline);

}  // namespace zumbrela
