#pragma once
// A key-value store that another device can read, standing in for the user's cloud store: the host
// writes data values and asks the store to synchronize; answers are not used.
#include <string>

#include "base/bytes.hpp"

namespace kestrune {

class KeyValueStore {
  public:
    virtual ~KeyValueStore() = default;
    // Replaces any earlier value under key. Never blocks the caller.
    virtual void setData(const std::string& key, Bytes value) = 0;
    virtual void synchronize() = 0;
};

}  // namespace kestrune
