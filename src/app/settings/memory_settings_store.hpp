#pragma once
// Settings that live only as long as the process: for hosts that must leave no file behind.
#include <map>

#include "app/settings/settings_store.hpp"

namespace kestrune {

class MemorySettingsStore final : public SettingsStore {
  public:
    MemorySettingsStore() = default;
    explicit MemorySettingsStore(std::map<std::string, nlohmann::json> values) : values_(std::move(values)) {}
    std::optional<nlohmann::json> value(const std::string& key) const override {
        const auto found = values_.find(key);
        if (found == values_.end()) return std::nullopt;
        return found->second;
    }
    void setValue(const std::string& key, nlohmann::json value) override { values_[key] = std::move(value); }

  private:
    std::map<std::string, nlohmann::json> values_;
};

}  // namespace kestrune
