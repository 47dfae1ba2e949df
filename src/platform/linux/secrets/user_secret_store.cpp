/*
 * Each call tries the Secret Service afresh before it falls back to the file store, so a service
 * that starts later is picked up by the next call.
 */
#include "platform/linux/secrets/user_secret_store.hpp"

#include <atomic>

#include "base/logger.hpp"
#include "platform/linux/secrets/file_secret_store.hpp"
#include "platform/linux/secrets/libsecret_store.hpp"

namespace kestrune {

std::unique_ptr<SecretStore> openUserSecretStore() {
    if (auto service = LibsecretStore::connect()) return service;
    static std::atomic<bool> logged{false};
    const std::string dataHome = FileSecretStore::defaultDataHome();
    // exchange() hands the old false to one caller alone.
    if (!logged.exchange(true))
        hostLog().notice(
            "No Secret Service on the session bus; keeping the pairing key in a private file under " +
            dataHome);
    return std::make_unique<FileSecretStore>(dataHome);
}

}  // namespace kestrune
