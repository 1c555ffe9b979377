/*
 * Keeps an optional replacement for the built-in publisher key behind a mutex; the getter returns
 * a copy, so callers share nothing once the lock is released.
 */
#include "update/UpdaterFile.h"

#include <mutex>

#include "build_config.h"

namespace zumbrela {
namespace {

std::mutex key_mutex;
std::optional<std::string> key_for_testing;

}  // namespace

std::string TrustedUpdateKey() {
    std::lock_guard lock(key_mutex);
    return key_for_testing ? *key_for_testing : std::string(build::kUpdatePublicKeyHex);
}

void SetTrustedUpdateKeyForTesting(std::optional<std::string> hex) {
    std::lock_guard lock(key_mutex);
    key_for_testing = std::move(hex);
}

}  // namespace zumbrela
