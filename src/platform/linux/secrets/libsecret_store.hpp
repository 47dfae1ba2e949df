#pragma once
// Secret items in the Secret Service (gnome-keyring, KWallet) through libsecret.
#include <memory>

#include "platform/secret_store.hpp"

using SecretService = struct _SecretService;

namespace kestrune {

class LibsecretStore final : public SecretStore {
  public:
    // Connects to the Secret Service on the session bus; nullptr when none answers.
    static std::unique_ptr<LibsecretStore> connect();
    ~LibsecretStore() override;
    LibsecretStore(const LibsecretStore&) = delete;
    LibsecretStore& operator=(const LibsecretStore&) = delete;

    // A locked item or default collection is offered for unlock once (the Secret Service may prompt
    // for the password, for at most 20 s); still locked, it reads as kSecretStatusLocked, never as a
    // missing item: lookups in a locked keyring find nothing, and creating a new identity then would
    // unpair every phone.
    Expected<Bytes, SecretStatus> read(const SecretItemKey& key) override;
    SecretStatus update(const SecretItemKey& key, ByteView data) override;
    SecretStatus add(const SecretItemKey& key, ByteView data, const std::string& label) override;

  private:
    explicit LibsecretStore(SecretService* service) : service_(service) {}
    SecretService* service_;
    bool unlockTried_ = false;
};

}  // namespace kestrune
