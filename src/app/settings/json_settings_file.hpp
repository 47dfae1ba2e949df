#pragma once
// The settings as one JSON object in <XDG_CONFIG_HOME or ~/.config>/org.orvellan.quorvale.host/
// settings.json. Typed values, so "is it a Bool" is a real test. Two settings are security-relevant
// (unlock types the password, remote access opens a router port), so the folder is 0700 and the file
// 0600, replaced by a synced temporary file, never through a symlink; a file another user owns or
// others may change is not read. Read once when opened; writes run on a worker in order, so the main
// executor never waits for the disk.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "app/settings/settings_store.hpp"
#include "base/serial_queue.hpp"

namespace kestrune {

class JsonSettingsFile final : public SettingsStore {
  public:
    static constexpr std::size_t kMaxFileBytes = 64 * 1024;

    // folder holds settings.json; it is made (0700) at the first write.
    explicit JsonSettingsFile(std::string folder);
    // Finishes the queued writes.
    ~JsonSettingsFile() override;
    // <XDG_CONFIG_HOME, else $HOME/.config>/org.orvellan.quorvale.host
    static std::string defaultFolder();

    std::optional<nlohmann::json> value(const std::string& key) const override;
    // Takes effect at once; the whole object is written in the background. A failed write is logged
    // once with the path and the error until a write succeeds; the value stays in effect and the next
    // change writes again.
    void setValue(const std::string& key, nlohmann::json value) override;

    // Waits for the queued writes (tests and the host's exit).
    void drain();
    const std::string& path() const { return path_; }
    int failedWrites() const { return state_->failed.load(); }

  private:
    struct WriteState {
        std::atomic<int> failed{0};
        bool reportedFailure = false;  // worker only
    };
    std::string folder_;
    std::string path_;
    std::map<std::string, nlohmann::json> values_;  // main executor only
    std::shared_ptr<WriteState> state_ = std::make_shared<WriteState>();
    std::unique_ptr<SerialQueue> queue_;
};

}  // namespace kestrune
