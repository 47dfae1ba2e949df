/*
 * Stands in for a secret store: a read takes its answer from a queue the test fills, while update
 * and add each return one preset status. Calls are logged with their account and keep their key,
 * and the two writers also copy their data as text into a shared list. Nothing written feeds a
 * later read, so a test scripts both sides itself.
 */
#pragma once
#include <deque>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "fakes/call_log.hpp"
#include "platform/secret_store.hpp"

namespace kestrune::testing {

// A store that answers reads from a script and records every write.
class ScriptedStore final : public SecretStore, public RecordsCalls {
  public:
    ScriptedStore() : RecordsCalls("secrets") {}

    std::deque<Expected<Bytes, SecretStatus>> reads;
    // With the defaults an update finds no item and an add succeeds, as in a store that starts out
    // empty.
    SecretStatus updateResult = kSecretStatusItemNotFound;
    SecretStatus addResult = kSecretStatusOK;
    struct Write {
        std::string call;
        std::string data;
        std::string label;
    };
    std::vector<Write> writes;
    std::vector<SecretItemKey> keys;

    Expected<Bytes, SecretStatus> read(const SecretItemKey& key) override {
        record("read " + key.account);
        keys.push_back(key);
        if (reads.empty()) return unexpected(kSecretStatusItemNotFound);
        auto r = reads.front();
        // The last answer stays and repeats: with A and B queued, three reads give A, B, B.
        if (reads.size() > 1) reads.pop_front();
        return r;
    }
    SecretStatus update(const SecretItemKey& key, ByteView data) override {
        keys.push_back(key);
        record("update " + key.account);
        writes.push_back({"update", std::string(textOf(data)), ""});
        return updateResult;
    }
    SecretStatus add(const SecretItemKey& key, ByteView data, const std::string& label) override {
        keys.push_back(key);
        record("add " + key.account);
        writes.push_back({"add", std::string(textOf(data)), label});
        return addResult;
    }
};

}  // namespace kestrune::testing
