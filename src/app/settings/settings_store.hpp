#pragma once
// The persisted settings as typed JSON values under their keys. Reads come from memory; a write
// takes effect at once for this run and is saved in the background.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace kestrune {

class SettingsStore {
  public:
    virtual ~SettingsStore() = default;
    // None when the key is absent.
    virtual std::optional<nlohmann::json> value(const std::string& key) const = 0;
    virtual void setValue(const std::string& key, nlohmann::json value) = 0;
};

}  // namespace kestrune
