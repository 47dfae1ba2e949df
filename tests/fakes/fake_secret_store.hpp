#pragma once
// A secret store held in memory; a status set for an operation makes it fail with that status.
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "fakes/call_log.hpp"
#include "platform/secret_store.hpp"

namespace kestrune::testing {

class FakeSecretStore final : public SecretStore, public RecordsCalls {
  public:
    FakeSecretStore() : RecordsCalls("secrets") {}
    std::map<std::pair<std::string, std::string>, Bytes> items;
    std::optional<SecretStatus> readStatus, updateStatus, addStatus;

    Expected<Bytes, SecretStatus> read(const SecretItemKey& key) override {
        record("read " + key.account);
        if (readStatus) return unexpected(*readStatus);
        auto it = items.find({key.service, key.account});
        if (it == items.end()) return unexpected(kSecretStatusItemNotFound);
        return it->second;
    }
    SecretStatus update(const SecretItemKey& key, ByteView data) override {
        record("update " + key.account);
        if (updateStatus) return *updateStatus;
        auto it = items.find({key.service, key.account});
        if (it == items.end()) return kSecretStatusItemNotFound;
        it->second.assign(data.begin(), data.end());
        return kSecretStatusOK;
    }
    SecretStatus add(const SecretItemKey& key, ByteView data, const std::string&) override {
        record("add " + key.account);
        if (addStatus) return *addStatus;
        auto [it, added] = items.try_emplace({key.service, key.account}, Bytes(data.begin(), data.end()));
        return added ? kSecretStatusOK : kSecretStatusDuplicateItem;
    }
};

}  // namespace kestrune::testing
