/*
 * Keeps the host ID and secret as one JSON item in the secret store and hands them out at startup.
 * loadOrCreate drives the rest: it loads the item, makes and saves a new pair when none exists,
 * and retries when the read or the decoding fails. Keeping "missing" apart from "failed" is what
 * stops an unreadable item from being overwritten. Buffers that held the secret on its way to or
 * from the store are wiped after use.
 */
#include "pairing/host_identity.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "base/json_coding.hpp"
#include "base/logger.hpp"

namespace kestrune {
namespace {

constexpr std::string_view kService = "org.orvellan.quorvale.host";
constexpr std::string_view kAccount = "host-identity";
constexpr std::string_view kLabel = "Kestrune Host pairing key";

// The stored form of the item.
struct Stored {
    std::string hostID;
    Bytes secret;

    // The names written here must match those in decodeJSON, or items already stored no longer
    // load.
    void encodeJSON(json::Document& out) const {
        out = json::ObjectWriter().add("hostID", hostID).add("secret", secret).take();
    }
    static Stored decodeJSON(const json::Value& v) {
        json::ObjectReader r(v);
        return {r.required<std::string>("hostID"), r.required<Bytes>("secret")};
    }
};

// OPENSSL_cleanse is used because a compiler may drop a plain memset on memory that is about to be
// freed.
void wipe(std::string& s) {
    OPENSSL_cleanse(s.data(), s.size());
}
void wipe(Bytes& b) {
    OPENSSL_cleanse(b.data(), b.size());
}

[[noreturn]] void randomFailed() {
    std::fputs("The system random number generator failed\n", stderr);
    std::abort();
}

std::string shortID(const std::string& hostID) {
    return hostID.substr(0, 8);
}

}  // namespace

SecretItemKey HostIdentity::keychainQuery() {
    return {std::string(kService), std::string(kAccount)};
}

HostIdentity::LoadResult HostIdentity::load(SecretStore& store) {
    auto data = store.read(keychainQuery());
    if (!data) {
        // Only this status leads loadOrCreate to write a new item, so other errors must not be
        // mapped to NotFound.
        if (data.error() == kSecretStatusItemNotFound) return NotFound{};
        return Failed{data.error()};
    }
    auto decoded = json::decode<Stored>(textOf(*data));
    wipe(*data);
    // The reader's failure text is not logged: it may quote the secret.
    if (!decoded) return Failed{kSecretStatusOK};
    // Any other length would break the sealed grant and the derived key.
    if (decoded->secret.size() != kSecretSize) {
        wipe(decoded->secret);
        // An OK status inside Failed means the store answered but the content could not be used.
        return Failed{kSecretStatusOK};
    }
    return Found{HostIdentity{std::move(decoded->hostID), std::move(decoded->secret)}};
}

SecretStatus HostIdentity::save(SecretStore& store, const std::string& hostID, ByteView secret) {
    Stored stored{hostID, Bytes(secret.begin(), secret.end())};
    auto encoded = json::encode(stored);
    // Wiped before the encoding is checked, so the early return leaves no copy here either.
    wipe(stored.secret);
    if (!encoded) return kSecretStatusIOError;
    const ByteView data(reinterpret_cast<const std::uint8_t*>(encoded->data()), encoded->size());
    SecretStatus status = store.update(keychainQuery(), data);
    // Adding is tried only when there was nothing to update; any other failure is returned as it
    // is.
    if (status == kSecretStatusItemNotFound) status = store.add(keychainQuery(), data, std::string(kLabel));
    wipe(*encoded);
    if (status != kSecretStatusOK)
        hostLog().error("Could not store the host identity in the Keychain (OSStatus " +
                        std::to_string(status) + ")");
    return status;
}

Bytes HostIdentity::newSecret() {
    Bytes secret(kSecretSize);
    // RAND_priv_bytes draws from OpenSSL's separate generator for private values, while the public
    // host ID uses RAND_bytes.
    if (RAND_priv_bytes(secret.data(), static_cast<int>(secret.size())) != 1) randomFailed();
    return secret;
}

std::string HostIdentity::newHostID() {
    std::uint8_t b[16];
    if (RAND_bytes(b, sizeof b) != 1) randomFailed();
    // The high half of byte 6 becomes the version, 4, and the top two bits of byte 8 the variant,
    // 10: 0xAB turns into 0x4B, and 0xFF into 0xBF.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
    std::string text = toHex(ByteView(b, sizeof b));
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Each position counts the dashes already inserted, so the order must stay ascending; 32
    // digits become 36 characters grouped 8-4-4-4-12.
    for (std::size_t dash : {8u, 13u, 18u, 23u}) text.insert(dash, 1, '-');
    return text;
}

std::string HostIdentity::fingerprint(ByteView secret) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(secret.data(), secret.size(), digest, &length, EVP_sha256(), nullptr) != 1 || length < 4)
        return "00000000";
    return toHex(ByteView(digest, 4));
}

void HostIdentity::blockingSleep(std::chrono::milliseconds d) {
    std::this_thread::sleep_for(d);
}

// Blocks the caller for 5 × 600 ms = 3 s with the default sleeper when every read fails. A found
// or missing item ends the loop at once.
HostIdentity HostIdentity::loadOrCreate(SecretStore& store, const Sleeper& sleep, Origin* origin) {
    auto report = [origin](Origin o) {
        if (origin) *origin = o;
    };
    for (int attempt = 1; attempt <= kReadTries; ++attempt) {
        LoadResult result = load(store);
        if (auto* found = std::get_if<Found>(&result)) {
            hostLog().notice("Pairing key " + fingerprint(found->identity.secret) + " for " +
                             shortID(found->identity.hostID));
            report(Origin::found);
            // The move comes last because the log line above still reads the identity.
            return std::move(found->identity);
        }
        if (std::holds_alternative<NotFound>(result)) {
            HostIdentity identity{newHostID(), newSecret()};
            save(store, identity.hostID, identity.secret);
            hostLog().notice("New pairing key " + fingerprint(identity.secret) + " for " +
                             shortID(identity.hostID));
            report(Origin::created);
            return identity;
        }
        hostLog().error("Could not read the pairing key from the Keychain (OSStatus " +
                        std::to_string(std::get<Failed>(result).status) + "), try " +
                        std::to_string(attempt));
        sleep(kRetryPause);
    }
    hostLog().error("Running with a temporary pairing key; the stored one was left untouched");
    report(Origin::temporary);
    return HostIdentity{newHostID(), newSecret()};
}

}  // namespace kestrune
