#pragma once
// Keeps the system from acting on idleness (automatic suspend) for as long as a hold lives.
#include <memory>
#include <string>

namespace kestrune {

class InhibitorHold {
  public:
    virtual ~InhibitorHold() = default;  // releases the inhibitor
};

class IdleInhibitor {
  public:
    virtual ~IdleInhibitor() = default;
    // Null when the system refused or cannot be reached.
    virtual std::unique_ptr<InhibitorHold> inhibitIdle(const std::string& who, const std::string& why) = 0;
};

}  // namespace kestrune
