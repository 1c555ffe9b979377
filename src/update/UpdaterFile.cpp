#include "update/UpdaterFile.h"

#include <QFileDevice>
#include <QSaveFile>
#include <mutex>

#include "build_config.h"
#include "platform/error.h"

namespace zumbrela {
namespace {

std::mutex key_mutex;
std::optional<std::string> key_for_testing;

#ifdef _WIN32
[[noreturn]] void CannotCreate(const QString& path, const QString& reason) {
    throw Error("Cannot create file \"" + path.toStdString() + "\". " + reason.toStdString());
}
#endif

}  // namespace

#ifdef _WIN32
void SaveUpdaterFile(const QString& path, const QByteArray& bytes) {
    // A temporary file renamed over the old updater at the end: a failed or cut-off write
    // never leaves a half program under the name that is about to be launched.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) CannotCreate(path, file.errorString());
    constexpr QFileDevice::Permissions kRunnable = QFileDevice::ReadOwner |
                                                   QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                                   QFileDevice::ReadGroup | QFileDevice::ExeGroup |
                                                   QFileDevice::ReadOther | QFileDevice::ExeOther;
    if (!file.setPermissions(kRunnable)) CannotCreate(path, file.errorString());
    if (file.write(bytes) != bytes.size()) CannotCreate(path, file.errorString());
    if (!file.commit()) CannotCreate(path, file.errorString());
}
#endif

std::string TrustedUpdateKey() {
    std::lock_guard lock(key_mutex);
    return key_for_testing ? *key_for_testing : std::string(build::kUpdatePublicKeyHex);
}

void SetTrustedUpdateKeyForTesting(std::optional<std::string> hex) {
    std::lock_guard lock(key_mutex);
    key_for_testing = std::move(hex);
}

}  // namespace zumbrela
