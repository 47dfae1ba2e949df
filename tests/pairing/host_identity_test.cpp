/*
 * Pins how HostIdentity loads, creates and saves the host's ID and 32-byte secret, with the store,
 * the pauses and the log replaced by recorders. A test scripts what the store answers to reads,
 * update and add, calls loadOrCreate, load or save, then checks the recorded writes, pauses and
 * log lines. Three outcomes must stay apart: a stored item is used as it is, a missing one leads
 * to a new saved identity, and one that cannot be read leads to retries and then a temporary
 * identity without a write.
 */
#include "pairing/host_identity.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <regex>

#include "base/base64.hpp"
#include "fakes/fake_secret_store.hpp"
#include "support/captured_log.hpp"
#include "support/wiped_blocks.hpp"

using namespace kestrune;
using kestrune::testing::CapturedLog;
using kestrune::testing::WipedBlocks;

namespace {

using kestrune::testing::ScriptedStore;

// Stands in for the real wait between read tries, so the retry tests take no time. The function
// from fn() holds a pointer to this object, which must therefore outlive it.
struct RecordingSleeper {
    std::vector<std::chrono::milliseconds> pauses;
    HostIdentity::Sleeper fn() {
        return [this](std::chrono::milliseconds d) { pauses.push_back(d); };
    }
};

// Builds the stored form byte for byte, hostID first and no spaces, because the save tests compare
// whole strings. The ID goes in unescaped, so pass only text that needs no JSON escaping.
std::string storedJSON(const std::string& id, ByteView secret) {
    return R"({"hostID":")" + id + R"(","secret":")" + base64Encode(secret) + R"("})";
}

Expected<Bytes, SecretStatus> data(const std::string& text) {
    return bytesOf(text);
}

// Version 4 layout: the third group starts with 4 and the fourth with 8, 9, A or B. Lower-case
// digits do not match.
const std::regex kUpperUUID("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");

}  // namespace

TEST(HostIdentity, FirstLaunchCreatesSavesWithTheLabelAndLogsTheNewKey) {
    CapturedLog log;
    ScriptedStore store;
    RecordingSleeper sleeper;
    // Starts at a value the test does not expect, so the check fails if loadOrCreate leaves origin
    // unset.
    auto origin = HostIdentity::Origin::temporary;
    const HostIdentity identity = HostIdentity::loadOrCreate(store, sleeper.fn(), &origin);

    EXPECT_EQ(origin, HostIdentity::Origin::created);
    EXPECT_TRUE(std::regex_match(identity.hostID, kUpperUUID)) << identity.hostID;
    EXPECT_EQ(identity.secret.size(), 32u);
    // Save tries an update first and adds only when that finds nothing to update, hence two writes
    // for a new item.
    ASSERT_EQ(store.writes.size(), 2u);
    EXPECT_EQ(store.writes[0].call, "update");
    EXPECT_EQ(store.writes[1].call, "add");
    EXPECT_EQ(store.writes[1].label, "Kestrune Host pairing key");
    EXPECT_EQ(store.writes[1].data, storedJSON(identity.hostID, identity.secret));
    // The calls must agree on service and account, or the next launch would not find what this one
    // saved.
    for (const auto& key : store.keys) {
        EXPECT_EQ(key.service, "org.orvellan.quorvale.host");
        EXPECT_EQ(key.account, "host-identity");
    }
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].level, LogLevel::notice);
    EXPECT_EQ(log.lines()[0].category, "host");
    EXPECT_EQ(log.messages()[0], "New pairing key " + HostIdentity::fingerprint(identity.secret) + " for " +
                                     identity.hostID.substr(0, 8));
    // A missing item is an answer and not a failed read, so it is neither retried nor waited for.
    EXPECT_TRUE(sleeper.pauses.empty());
}

TEST(HostIdentity, NewIdentityIsUsedEvenWhenTheSaveFails) {
    CapturedLog log;
    ScriptedStore store;
    store.addResult = kSecretStatusUnavailable;
    // Called directly first, to show that save hands the add's failure status back to its caller.
    EXPECT_EQ(HostIdentity::save(store, "ID", Bytes(32, 0)), kSecretStatusUnavailable);
    // Drops whatever the direct save logged, so the two messages counted below come from
    // loadOrCreate alone.
    log.clear();
    const HostIdentity identity = HostIdentity::loadOrCreate(store, [](auto) {});
    EXPECT_EQ(identity.secret.size(), 32u);
    const auto messages = log.messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], "Could not store the host identity in the Keychain (OSStatus -25291)");
    EXPECT_EQ(log.lines()[0].level, LogLevel::error);
    // The failed save is logged first, and the key is still announced because this run goes on
    // with it.
    EXPECT_EQ(messages[1].rfind("New pairing key ", 0), 0u);
}

TEST(HostIdentity, FoundItemIsReturnedAndLoggedWithoutWriting) {
    CapturedLog log;
    ScriptedStore store;
    const Bytes secret(32, 0);
    store.reads = {data(storedJSON("0A1B2C3D-0000-4000-8000-000000000000", secret))};
    auto origin = HostIdentity::Origin::temporary;
    const HostIdentity identity = HostIdentity::loadOrCreate(
        store, [](auto) {}, &origin);
    EXPECT_EQ(origin, HostIdentity::Origin::found);
    EXPECT_EQ(identity,
              (HostIdentity{"0A1B2C3D-0000-4000-8000-000000000000", {secret.begin(), secret.end()}}));
    EXPECT_TRUE(store.writes.empty());
    EXPECT_EQ(log.messages(), std::vector<std::string>{"Pairing key 66687aad for 0A1B2C3D"});
}

// Unreadable data must never be repaired by overwriting: that would unpair every phone.
TEST(HostIdentity, UnreadableItemGivesFiveFailedTriesThenATemporaryKeyAndNoWrite) {
    struct Case {
        const char* name;
        Expected<Bytes, SecretStatus> read;
        // Status expected in the log: 0 when the store returned data that could not be used, the
        // store's own status when the read itself failed.
        int status;
    };
    // Well-formed Base64 in well-formed JSON, so only the length check can reject it.
    const Bytes secret16(16, 7);
    const Case cases[] = {
        {"not JSON", data("{\"hostID\":\"ABC\",\"secret\":\"c2VnizF4AZRtP5DmzS==\" oops}"), 0},
        {"missing secret", data(R"({"hostID":"ABC"})"), 0},
        {"bad Base64", data(R"({"hostID":"ABC","secret":"!!"})"), 0},
        {"short secret", data(storedJSON("ABC", secret16)), 0},
        {"locked store", unexpected(kSecretStatusLocked), kSecretStatusLocked},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CapturedLog log;
        ScriptedStore store;
        // One scripted read serves all five tries; the expected messages show the same status each
        // time.
        store.reads = {c.read};
        RecordingSleeper sleeper;
        auto origin = HostIdentity::Origin::found;
        const HostIdentity identity = HostIdentity::loadOrCreate(store, sleeper.fn(), &origin);
        EXPECT_EQ(origin, HostIdentity::Origin::temporary);

        std::vector<std::string> expected;
        for (int attempt = 1; attempt <= 5; ++attempt)
            expected.push_back("Could not read the pairing key from the Keychain (OSStatus " +
                               std::to_string(c.status) + "), try " + std::to_string(attempt));
        expected.push_back("Running with a temporary pairing key; the stored one was left untouched");
        EXPECT_EQ(log.messages(), expected);
        for (const auto& line : log.lines()) EXPECT_EQ(line.level, LogLevel::error);
        // A pause follows each failed try, the fifth included: 5 x 600 ms, so 3 seconds pass
        // before the temporary key is used.
        EXPECT_EQ(sleeper.pauses, std::vector<std::chrono::milliseconds>(5, std::chrono::milliseconds(600)));
        EXPECT_TRUE(store.writes.empty());
        EXPECT_TRUE(std::regex_match(identity.hostID, kUpperUUID));
        EXPECT_EQ(identity.secret.size(), 32u);
        // Nothing the reader saw (it may quote the secret) reaches the log.
        for (const auto& m : log.messages()) EXPECT_EQ(m.find("c2VjcmV0"), std::string::npos);
    }
}

TEST(HostIdentity, ReadThatRecoversCreatesOnTheThirdTryAfterTwoPauses) {
    CapturedLog log;
    ScriptedStore store;
    // Two failed reads, then a definite "not found". Only that last answer permits creating an
    // identity, since it shows there is no stored key to lose.
    store.reads = {unexpected(kSecretStatusUnavailable), unexpected(kSecretStatusUnavailable),
                   unexpected(kSecretStatusItemNotFound)};
    RecordingSleeper sleeper;
    HostIdentity::loadOrCreate(store, sleeper.fn());
    EXPECT_EQ(sleeper.pauses.size(), 2u);
    ASSERT_EQ(store.writes.size(), 2u);
    const auto messages = log.messages();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[1], "Could not read the pairing key from the Keychain (OSStatus -25291), try 2");
    EXPECT_EQ(messages[2].rfind("New pairing key ", 0), 0u);
}

TEST(HostIdentity, SavingOverAnExistingItemOnlyUpdatesItsData) {
    CapturedLog log;
    ScriptedStore store;
    // With the update succeeding, save must stop there; an add would be a second entry in writes.
    store.updateResult = kSecretStatusOK;
    const Bytes zeros(32, 0);
    EXPECT_EQ(HostIdentity::save(store, "ID", zeros), kSecretStatusOK);
    ASSERT_EQ(store.writes.size(), 1u);
    EXPECT_EQ(store.writes[0].call, "update");
    EXPECT_EQ(store.writes[0].data,
              R"({"hostID":"ID","secret":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="})");
    EXPECT_TRUE(log.messages().empty());
}

TEST(HostIdentity, SaveThatCannotEncodeTouchesNothing) {
    CapturedLog log;
    ScriptedStore store;
    // The two bytes are not valid UTF-8, so no JSON can be made from this ID. Encoding comes
    // before the store is touched, and the failure is reported through the returned status alone.
    EXPECT_NE(HostIdentity::save(store, std::string("\xff\xfe", 2), Bytes(32, 1)), kSecretStatusOK);
    EXPECT_TRUE(store.writes.empty());
    EXPECT_TRUE(log.messages().empty());
}

// The secret passes through the stored form's text and tree in the clear: every copy of it, raw or
// in base64, must be in memory that is wiped when it is freed.
TEST(HostIdentity, LoadAndSaveKeepTheSecretOnlyInWipedMemory) {
    // The bytes run from 0x80 to 0x9f: none is zero, so a wiped block cannot be mistaken for one
    // that still holds the secret.
    Bytes secret(32);
    for (std::size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<std::uint8_t>(0x80 + i);
    const std::string id = "0A1B2C3D-0000-4000-8000-000000000000";
    const std::string text(textOf(secret));
    const std::string encoded = base64Encode(secret);
    {
        WipedBlocks blocks;
        ScriptedStore store;
        store.reads = {data(storedJSON(id, secret))};
        {
            // The inner scope destroys the loaded identity before the checks, so its memory has
            // been freed by the time the blocks are examined.
            auto loaded = HostIdentity::load(store);
            ASSERT_TRUE(std::holds_alternative<HostIdentity::Found>(loaded));
        }
        EXPECT_TRUE(blocks.held(encoded));  // the parsed string
        EXPECT_TRUE(blocks.held(text));     // the identity's own secret
        EXPECT_TRUE(blocks.allZeroAfterWipe());
    }
    {
        WipedBlocks blocks;
        ScriptedStore store;
        EXPECT_EQ(HostIdentity::save(store, id, secret), kSecretStatusOK);
        // Must stop the test here, because back() on an empty vector is undefined.
        ASSERT_FALSE(store.writes.empty());
        EXPECT_EQ(store.writes.back().data, storedJSON(id, secret));
        // Without this check the zero test below could pass merely because the encoded item never
        // went through wiped memory.
        EXPECT_TRUE(blocks.held(storedJSON(id, secret)));  // the encoded item
        EXPECT_TRUE(blocks.allZeroAfterWipe());
    }
}

TEST(HostIdentity, FingerprintAndSecrets) {
    EXPECT_EQ(HostIdentity::fingerprint(Bytes(32, 0)), "66687aad");
    const auto a = HostIdentity::newSecret();
    const auto b = HostIdentity::newSecret();
    EXPECT_EQ(a.size(), 32u);
    // Two draws must differ; a fixed or repeated secret would pass the length check alone.
    EXPECT_NE(a, b);
    EXPECT_NE(HostIdentity::newHostID(), HostIdentity::newHostID());
}
