// The cloud host record: its key and JSON value, the write-then-synchronize order, and the file
// store that stands in for the cloud's key-value store.
#include "remote/cloud_host_record.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <dirent.h>
#include <fstream>
#include <sstream>

#include "remote/file_key_value_store.hpp"
#include "support/child_process.hpp"

namespace kestrune {
namespace {

const std::string kHostID = "6F9619FF-8B86-D011-B42D-00C04FC964FF";

struct RecordingStore final : KeyValueStore {
    std::vector<std::string> calls;
    std::map<std::string, Bytes> values;
    void setData(const std::string& key, Bytes value) override {
        calls.push_back("set " + key);
        values[key] = std::move(value);
    }
    void synchronize() override { calls.push_back("synchronize"); }
};

std::string textOf(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

const std::vector<HostAddress> kAddresses = {{"192.168.1.20", 51870, HostAddressKind::lan},
                                             {"100.100.1.2", 51870, HostAddressKind::vpn},
                                             {"203.0.113.7", 40001, HostAddressKind::internet}};

TEST(CloudHostRecordTest, TwoPublishesDifferOnlyInUpdated) {
    RecordingStore store;
    const auto t0 = WallClock::time_point{} + std::chrono::seconds(1767225600);
    CloudHostRecord::publish(store, kHostID, "Studio", kAddresses, t0);
    const auto first = textOf(store.values.at("host." + kHostID));
    CloudHostRecord::publish(store, kHostID, "Studio", kAddresses, t0 + std::chrono::milliseconds(1500));
    const auto second = textOf(store.values.at("host." + kHostID));
    EXPECT_EQ(store.calls, (std::vector<std::string>{"set host." + kHostID, "synchronize",
                                                     "set host." + kHostID, "synchronize"}));

    auto a = json::decode<CloudHostRecord>(first);
    auto b = json::decode<CloudHostRecord>(second);
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    EXPECT_EQ(b->updated.secondsSinceReferenceDate - a->updated.secondsSinceReferenceDate, 1.5);
    b->updated = a->updated;
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(a->name, "Studio");
    EXPECT_EQ(a->addresses, kAddresses);
    // Seconds since 2001-01-01 with a fraction; addresses in order as {host, port, kind}.
    EXPECT_EQ(
        second,
        "{\"name\":\"Studio\",\"addresses\":[{\"host\":\"192.168.1.20\",\"port\":51870,\"kind\":\"lan\"},"
        "{\"host\":\"100.100.1.2\",\"port\":51870,\"kind\":\"vpn\"},{\"host\":\"203.0.113.7\",\"port\":"
        "40001,\"kind\":\"internet\"}],\"updated\":788918401.5}");
}

TEST(CloudHostRecordTest, EveryMemberIsRequiredWhenReadBack) {
    for (const char* text : {"{\"addresses\":[],\"updated\":1}", "{\"name\":\"a\",\"updated\":1}",
                             "{\"name\":\"a\",\"addresses\":[]}"})
        EXPECT_FALSE(json::decode<CloudHostRecord>(text)) << text;
    EXPECT_TRUE(json::decode<CloudHostRecord>("{\"name\":\"a\",\"addresses\":[],\"updated\":1}"));
}

TEST(CloudHostRecordTest, TheKeyIsMadeOnlyFromAUUID) {
    const auto key = CloudHostRecord::key(kHostID);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->size(), 41u);
    EXPECT_TRUE(key->starts_with("host."));
    for (const std::string bad :
         {"../../../.ssh/authorized_keys", "6F9619FF-8B86-D011-B42D-00C04FC964F/",
          "6F9619FF-8B86-D011-B42D-00C04FC964FF0", "", "6F9619FF/8B86/D011/B42D/00C04FC964FF"}) {
        EXPECT_FALSE(CloudHostRecord::key(bad)) << bad;
        RecordingStore store;
        CloudHostRecord::publish(store, bad, "Studio", kAddresses, WallClock::now());
        EXPECT_TRUE(store.calls.empty()) << bad;
    }
}

TEST(CloudHostRecordTest, ARecordThatDoesNotEncodeWritesNothing) {
    RecordingStore store;
    CloudHostRecord::publish(store, kHostID, std::string("bad \xFF name"), kAddresses, WallClock::now());
    EXPECT_TRUE(store.calls.empty());
}

std::vector<std::string> entries(const std::string& folder) {
    std::vector<std::string> out;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(dir))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") out.push_back(e->d_name);
        ::closedir(dir);
    }
    return out;
}

TEST(FileKeyValueStoreTest, OnePrivateFilePerKeyReplacedWhole) {
    testing::TempDir dir;
    const std::string folder = dir.file("data/kestrune/cloud-kv");
    FileKeyValueStore store(folder);
    CloudHostRecord::publish(store, kHostID, "Studio", kAddresses, WallClock::now());
    CloudHostRecord::publish(store, kHostID, "Den", {}, WallClock::now());
    store.drain();
    EXPECT_EQ(store.failures(), 0);
    EXPECT_EQ(entries(folder), std::vector<std::string>{"host." + kHostID});
    struct stat st {};
    ASSERT_EQ(::stat((folder + "/host." + kHostID).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::ifstream in(folder + "/host." + kHostID);
    std::stringstream text;
    text << in.rdbuf();
    const auto record = json::decode<CloudHostRecord>(text.str());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->name, "Den");
}

TEST(FileKeyValueStoreTest, KeysThatAreNoPlainFileNameAreRefused) {
    testing::TempDir dir;
    const std::string folder = dir.file("kv");
    FileKeyValueStore store(folder);
    for (const std::string key : {"../escape", "host./../../x", ".hidden", "a/b", "", "with space"})
        store.setData(key, bytesOf("x"));
    store.drain();
    EXPECT_EQ(store.failures(), 6);
    EXPECT_TRUE(entries(folder).empty());
    EXPECT_TRUE(entries(dir.path()).size() <= 1u);  // at most the store's own folder
}

TEST(FileKeyValueStoreTest, AFolderOthersCanWriteIsNotWrittenTo) {
    testing::TempDir dir;
    const std::string folder = dir.file("kv");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    FileKeyValueStore store(folder);
    store.setData("host." + kHostID, bytesOf("{}"));
    store.synchronize();
    store.drain();
    EXPECT_EQ(store.failures(), 2);
    EXPECT_TRUE(entries(folder).empty());
}

}  // namespace
}  // namespace kestrune
