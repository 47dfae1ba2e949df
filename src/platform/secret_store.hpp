#pragma once
// The per-user secret store that keeps the host identity: one item found by service and account.
// Results are OSStatus-style numbers so callers can log them the same way on every store.
#include <cstdint>
#include <string>

#include "base/bytes.hpp"
#include "base/expected.hpp"

namespace kestrune {

using SecretStatus = std::int32_t;

inline constexpr SecretStatus kSecretStatusOK = 0;
inline constexpr SecretStatus kSecretStatusItemNotFound = -25300;
inline constexpr SecretStatus kSecretStatusDuplicateItem = -25299;
// The store holds the item but cannot open it now (a locked keyring).
inline constexpr SecretStatus kSecretStatusLocked = -25308;
// The store did not answer or refused the call.
inline constexpr SecretStatus kSecretStatusUnavailable = -25291;
// The stored item is not safe to use (wrong owner, readable by others, not a regular file).
inline constexpr SecretStatus kSecretStatusUnsafeItem = -25293;
// Reading or writing the item failed.
inline constexpr SecretStatus kSecretStatusIOError = -36;

struct SecretItemKey {
    std::string service;
    std::string account;
};

class SecretStore {
  public:
    virtual ~SecretStore() = default;
    // The item's data; kSecretStatusItemNotFound only when the store can tell the item is absent.
    virtual Expected<Bytes, SecretStatus> read(const SecretItemKey& key) = 0;
    // Replaces the data of an existing item and nothing else; kSecretStatusItemNotFound when absent.
    virtual SecretStatus update(const SecretItemKey& key, ByteView data) = 0;
    // Adds a new item with its label.
    virtual SecretStatus add(const SecretItemKey& key, ByteView data, const std::string& label) = 0;
};

}  // namespace kestrune
