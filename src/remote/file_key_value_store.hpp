#pragma once
// The key-value store as a private folder with one file per key: folder 0700, files 0600, each
// written to a temporary file, synced and renamed over the old one; synchronize syncs the folder.
// Writes go to a worker in order, so the main executor never waits for the disk. Nothing leaves the
// machine: how a phone reaches the folder is not this store's business.
#include <atomic>
#include <memory>
#include <string>

#include "base/serial_queue.hpp"
#include "remote/key_value_store.hpp"

namespace kestrune {

class FileKeyValueStore final : public KeyValueStore {
  public:
    // folder: where the files go.
    explicit FileKeyValueStore(std::string folder);
    // <XDG_DATA_HOME or ~/.local/share>/org.orvellan.quorvale.host/cloud-kv: beside the identity.
    static std::string defaultFolder();
    // Finishes the queued writes.
    ~FileKeyValueStore() override;

    // Keys are file names: one plain component of letters, digits, '.', '-' and '_', at most 255
    // bytes, not starting with '.'. Any other key is refused and nothing is written.
    static bool isValidKey(const std::string& key);

    void setData(const std::string& key, Bytes value) override;
    void synchronize() override;
    // Waits until every write asked for so far has been done (tests and the host's exit).
    void drain();
    // Writes that failed so far (a full disk, a folder others can write to).
    int failures() const { return failures_->load(); }

  private:
    std::string folder_;
    std::shared_ptr<std::atomic<int>> failures_ = std::make_shared<std::atomic<int>>(0);
    std::unique_ptr<SerialQueue> queue_;
};

}  // namespace kestrune
