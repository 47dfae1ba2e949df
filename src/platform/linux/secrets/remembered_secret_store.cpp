#include "platform/linux/secrets/remembered_secret_store.hpp"

#include "base/logger.hpp"

namespace kestrune {
namespace {

constexpr std::string_view kSecretServiceWord = "secret-service";
constexpr std::string_view kFileWord = "file";

// The choice is an item of the file store itself, so it gets the same private folder and file.
SecretItemKey markerKey(const SecretItemKey& key) {
    return {key.service, key.account + ".store"};
}

}  // namespace

RememberedSecretStore::RememberedSecretStore(std::string dataHome, ServiceConnector connectService)
    : dataHome_(dataHome), files_(std::move(dataHome)), connectService_(std::move(connectService)) {}

SecretStore* RememberedSecretStore::service() {
    if (!service_ && connectService_) service_ = connectService_();
    return service_.get();
}

std::optional<RememberedSecretStore::Kind> RememberedSecretStore::rememberedKind(const SecretItemKey& key) {
    auto marker = files_.read(markerKey(key));
    if (!marker) return std::nullopt;
    const std::string_view word = textOf(*marker);
    if (word == kSecretServiceWord) return Kind::secretService;
    if (word == kFileWord) return Kind::file;
    return std::nullopt;
}

Expected<SecretStore*, SecretStatus> RememberedSecretStore::storeFor(const SecretItemKey& key, Kind& kind) {
    auto marker = files_.read(markerKey(key));
    if (!marker && marker.error() != kSecretStatusItemNotFound) {
        // A choice we cannot read (unsafe or broken file) is not the absence of one.
        return unexpected(marker.error());
    }
    std::optional<Kind> remembered;
    if (marker) {
        const std::string_view word = textOf(*marker);
        if (word == kSecretServiceWord) remembered = Kind::secretService;
        if (word == kFileWord) remembered = Kind::file;
        if (!remembered) return unexpected(kSecretStatusIOError);
    }
    if (remembered == Kind::secretService) {
        kind = Kind::secretService;
        SecretStore* store = service();
        if (!store) return unexpected(kSecretStatusUnavailable);
        return store;
    }
    if (!remembered) {
        if (SecretStore* store = service()) {
            kind = Kind::secretService;
            return store;
        }
    }
    kind = Kind::file;
    if (!loggedFileChoice_) {
        loggedFileChoice_ = true;
        hostLog().notice(remembered ? "Keeping the pairing key in a private file under " + dataHome_ +
                                          ", where it was stored"
                                    : "No Secret Service on the session bus; keeping the pairing key in a "
                                      "private file under " +
                                          dataHome_);
    }
    return &files_;
}

void RememberedSecretStore::remember(const SecretItemKey& key, Kind kind) {
    const auto current = rememberedKind(key);
    if (current == kind) return;
    const std::string_view word = kind == Kind::secretService ? kSecretServiceWord : kFileWord;
    const ByteView data(reinterpret_cast<const std::uint8_t*>(word.data()), word.size());
    const SecretItemKey marker = markerKey(key);
    if (files_.update(marker, data) == kSecretStatusItemNotFound) files_.add(marker, data, "");
}

Expected<Bytes, SecretStatus> RememberedSecretStore::read(const SecretItemKey& key) {
    Kind kind{};
    auto store = storeFor(key, kind);
    if (!store) return unexpected(store.error());
    auto data = (*store)->read(key);
    if (data) remember(key, kind);
    return data;
}

SecretStatus RememberedSecretStore::update(const SecretItemKey& key, ByteView data) {
    Kind kind{};
    auto store = storeFor(key, kind);
    if (!store) return store.error();
    const SecretStatus status = (*store)->update(key, data);
    if (status == kSecretStatusOK) remember(key, kind);
    return status;
}

SecretStatus RememberedSecretStore::add(const SecretItemKey& key, ByteView data, const std::string& label) {
    Kind kind{};
    auto store = storeFor(key, kind);
    if (!store) return store.error();
    const SecretStatus status = (*store)->add(key, data, label);
    if (status == kSecretStatusOK) remember(key, kind);
    return status;
}

}  // namespace kestrune
