#include <QDir>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>

#include "platform/error.h"
#include "update/UpdateCheck.h"
#include "update/UpdaterFile.h"
#include "update/signing/publisher_check_win.h"

namespace zumbrela {
namespace {

struct HeldFile final : VerifiedUpdater::Hold {
    explicit HeldFile(HeldUpdater held) : file(std::move(held)) {}
    HeldUpdater file;
};

}  // namespace

void VerifyUpdaterBytes(const QByteArray&) {
    // The signature can only be checked in a file; a build that trusts no publisher need not
    // write one to learn that.
    RequireUpdaterPublisher(TrustedUpdaterPublisher());
}

VerifiedUpdater VerifyUpdaterFile(const QString& path, const QByteArray& bytes) {
    const std::span<const std::uint8_t> downloaded(
        reinterpret_cast<const std::uint8_t*>(bytes.constData()),
        static_cast<std::size_t>(bytes.size()));
    HeldUpdater held = CheckUpdaterFile(QDir::toNativeSeparators(path).toStdString(), downloaded,
                                        OwnVersion(), TrustedUpdaterPublisher());
    return VerifiedUpdater(std::make_unique<HeldFile>(std::move(held)));
}

}  // namespace zumbrela
