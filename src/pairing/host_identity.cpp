/*
 * Loads, creates and stores the host's ID and secret as one JSON item in a secret store.
 * loadOrCreate drives the rest: it calls load, and the kind of result decides whether the stored
 * identity is returned, a new one is made and saved, or the read is tried again. Unreadable and
 * malformed items both count as failures, not as absent, so they are never replaced here. Buffers
 * that held the secret in the clear are wiped as soon as their content has been passed on.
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

#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "base/logger.hpp"

namespace kestrune {
namespace {

constexpr std::string_view kService = "org.orvellan.quorvale.host";
constexpr std::string_view kAccount = "host-identity";
constexpr std::string_view kLabel = "Kestrune Host pairing key";

// The stored form of the item, {"hostID":"…","secret":"<base64>"}, is parsed and built in a tree
// whose every string and node is wiped when freed: the secret passes through it in the clear.
using WipedJSON = nlohmann::basic_json<std::map, std::vector, SecureText, bool, std::int64_t, std::uint64_t,
                                       double, WipingAllocator>;

template <class Text>
void wipe(Text& s) {
    // wipeMemory counts bytes, so Text must have one-byte elements. The length stays as it was.
    wipeMemory(s.data(), s.size());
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
        if (data.error() == kSecretStatusItemNotFound) return NotFound{};
        return Failed{data.error()};
    }
    // No exception and no failure text: the parser's message may quote the secret.
    const WipedJSON tree = WipedJSON::parse(data->begin(), data->end(), nullptr, false);
    // The tree holds its own copies of the strings, so the raw item can go before the fields are
    // looked up.
    wipe(*data);
    // A failed parse gives a discarded value, which is not an object, so broken JSON ends like a
    // missing field.
    const auto hostID = tree.is_object() ? tree.find("hostID") : tree.end();
    const auto secret = tree.is_object() ? tree.find("secret") : tree.end();
    // The status is OK because the store's read worked and only the content is bad. It must still
    // be Failed: NotFound would make loadOrCreate write a new identity over the item.
    if (hostID == tree.end() || secret == tree.end() || !hostID->is_string() || !secret->is_string())
        return Failed{kSecretStatusOK};
    auto decoded = base64Decode(secret->get_ref<const SecureText&>());
    if (!decoded) return Failed{kSecretStatusOK};
    SecureBytes bytes(decoded->begin(), decoded->end());
    wipe(*decoded);
    // Any other length would break the sealed grant and the derived key.
    if (bytes.size() != kSecretSize) return Failed{kSecretStatusOK};
    const auto& id = hostID->get_ref<const SecureText&>();
    return Found{HostIdentity{std::string(id.begin(), id.end()), std::move(bytes)}};
}

SecretStatus HostIdentity::save(SecretStore& store, const std::string& hostID, ByteView secret) {
    std::string encodedSecret = base64Encode(secret);
    WipedJSON tree = WipedJSON::object();
    tree["hostID"] = SecureText(hostID.begin(), hostID.end());
    tree["secret"] = SecureText(encodedSecret.begin(), encodedSecret.end());
    wipe(encodedSecret);
    SecureText encoded;
    try {
        encoded = tree.dump();
    } catch (const WipedJSON::exception&) {
        return kSecretStatusIOError;  // a host ID that is not UTF-8
    }
    const ByteView data(reinterpret_cast<const std::uint8_t*>(encoded.data()), encoded.size());
    // Update comes first so that an existing item is replaced; add runs only when there is none
    // yet.
    SecretStatus status = store.update(keychainQuery(), data);
    if (status == kSecretStatusItemNotFound) status = store.add(keychainQuery(), data, std::string(kLabel));
    if (status != kSecretStatusOK)
        hostLog().error("Could not store the host identity in the Keychain (OSStatus " +
                        std::to_string(status) + ")");
    return status;
}

SecureBytes HostIdentity::newSecret() {
    SecureBytes secret(kSecretSize);
    // Uses OpenSSL's generator for private values, separate from the public one that makes the
    // host ID.
    if (RAND_priv_bytes(secret.data(), static_cast<int>(secret.size())) != 1) randomFailed();
    return secret;
}

std::string HostIdentity::newHostID() {
    std::uint8_t b[16];
    if (RAND_bytes(b, sizeof b) != 1) randomFailed();
    // Sets the version nibble to 4 and, in the next line, the top two bits to 10: A7 becomes 47,
    // and FF becomes BF.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
    std::string text = toHex(ByteView(b, sizeof b));
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Each position counts the dashes already inserted, so the order matters. The 32 digits become
    // groups of 8, 4, 4, 4 and 12.
    for (std::size_t dash : {8u, 13u, 18u, 23u}) text.insert(dash, 1, '-');
    return text;
}

std::string HostIdentity::fingerprint(ByteView secret) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The zeros are a placeholder for a failed digest, so that logging a key cannot itself fail.
    if (EVP_Digest(secret.data(), secret.size(), digest, &length, EVP_sha256(), nullptr) != 1 || length < 4)
        return "00000000";
    return toHex(ByteView(digest, 4));
}

void HostIdentity::blockingSleep(std::chrono::milliseconds d) {
    std::this_thread::sleep_for(d);
}

HostIdentity HostIdentity::loadOrCreate(SecretStore& store, const Sleeper& sleep, Origin* origin) {
    auto report = [origin](Origin o) {
        if (origin) *origin = o;
    };
    // Only failed reads go round again; found and not found both return at once. The pause follows
    // each failed try, the last included, so five failures wait 3 seconds in total with the
    // default sleeper.
    for (int attempt = 1; attempt <= kReadTries; ++attempt) {
        LoadResult result = load(store);
        if (auto* found = std::get_if<Found>(&result)) {
            hostLog().notice("Pairing key " + fingerprint(found->identity.secret) + " for " +
                             shortID(found->identity.hostID));
            report(Origin::found);
            // found points into result, a local about to go, so the secret is moved out rather
            // than copied.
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
    // This identity is not saved, so a stored key that becomes readable later is still there at
    // the next launch.
    return HostIdentity{newHostID(), newSecret()};
}

}  // namespace kestrune
