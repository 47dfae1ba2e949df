#pragma once
// The host's one identity for every phone: a host ID and the 32-byte secret from which the session
// listener's key is derived. Kept as one item in the user's secret store.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <variant>

#include "base/bytes.hpp"
#include "base/secure_bytes.hpp"
#include "platform/secret_store.hpp"

namespace kestrune {

struct HostIdentity {
    std::string hostID;
    SecureBytes secret;  // wiped wherever it is freed

    bool operator==(const HostIdentity&) const = default;

    static constexpr std::size_t kSecretSize = 32;
    static constexpr int kReadTries = 5;
    static constexpr std::chrono::milliseconds kRetryPause{600};

    struct Found;
    struct NotFound {};
    struct Failed {
        SecretStatus status;
    };
    using LoadResult = std::variant<Found, NotFound, Failed>;

    // Blocks the calling thread between read tries; tests pass one that only records.
    using Sleeper = std::function<void(std::chrono::milliseconds)>;

    static SecretItemKey keychainQuery();
    static LoadResult load(SecretStore& store);
    // Failures are logged; the status is returned too, so forget-all can tell the user that the new
    // secret will not survive a restart.
    static SecretStatus save(SecretStore& store, const std::string& hostID, ByteView secret);
    // 32 bytes from the system's generator; ends the program when it fails.
    static SecureBytes newSecret();
    enum class Origin { found, created, temporary };
    // Never fails: after five failed reads it returns a temporary identity and leaves the item alone.
    // origin, when given, says which happened (a temporary identity is lost at the next launch).
    static HostIdentity loadOrCreate(SecretStore& store, const Sleeper& sleep = blockingSleep,
                                     Origin* origin = nullptr);
    // 8 lower-case hex characters, for log lines (the secret itself never goes to a log).
    static std::string fingerprint(ByteView secret);

    // A random (version 4) UUID in upper-case text.
    static std::string newHostID();
    static void blockingSleep(std::chrono::milliseconds d);
};

struct HostIdentity::Found {
    HostIdentity identity;
};

}  // namespace kestrune
