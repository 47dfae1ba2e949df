#include "platform/linux/secrets/user_secret_store.hpp"

#include "platform/linux/secrets/file_secret_store.hpp"
#include "platform/linux/secrets/libsecret_store.hpp"
#include "platform/linux/secrets/remembered_secret_store.hpp"

namespace kestrune {

std::unique_ptr<SecretStore> openUserSecretStore() {
    return std::make_unique<RememberedSecretStore>(
        FileSecretStore::defaultDataHome(),
        []() -> std::unique_ptr<SecretStore> { return LibsecretStore::connect(); });
}

}  // namespace kestrune
