#pragma once
// The user's secret store for one item, chosen once and then remembered: the Secret Service when it
// answered the first time the item was stored or found there, else the private file store. The
// choice is kept as a small private file beside the file store's items. Once made, the chosen store
// alone answers for the item: when it does not answer, that is a failure, never a missing item, so a
// keyring that is slow or absent at one launch cannot make the host create a new identity.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/linux/secrets/file_secret_store.hpp"
#include "platform/secret_store.hpp"

namespace kestrune {

class RememberedSecretStore final : public SecretStore {
  public:
    enum class Kind { secretService, file };
    // Connects to the Secret Service; none when it does not answer. Asked again on every call until
    // it answers.
    using ServiceConnector = std::function<std::unique_ptr<SecretStore>()>;

    RememberedSecretStore(std::string dataHome, ServiceConnector connectService);

    Expected<Bytes, SecretStatus> read(const SecretItemKey& key) override;
    SecretStatus update(const SecretItemKey& key, ByteView data) override;
    SecretStatus add(const SecretItemKey& key, ByteView data, const std::string& label) override;

    // The remembered choice for an item; none before it was first stored or found.
    std::optional<Kind> rememberedKind(const SecretItemKey& key);

  private:
    // The store that answers for key, or the status that says why none does.
    Expected<SecretStore*, SecretStatus> storeFor(const SecretItemKey& key, Kind& kind);
    void remember(const SecretItemKey& key, Kind kind);
    SecretStore* service();

    std::string dataHome_;
    FileSecretStore files_;
    ServiceConnector connectService_;
    std::unique_ptr<SecretStore> service_;
    bool loggedFileChoice_ = false;
};

}  // namespace kestrune
