#pragma once
// logind's idle inhibitor: held through the descriptor logind hands out, released by closing it.
#include <memory>
#include <string>

#include "platform/idle_inhibitor.hpp"
#include "platform/linux/logind/logind_session_lock.hpp"

namespace kestrune {

class LogindIdleInhibitor final : public IdleInhibitor {
  public:
    explicit LogindIdleInhibitor(LogindOptions options = {});
    std::unique_ptr<InhibitorHold> inhibitIdle(const std::string& who, const std::string& why) override;

  private:
    BusConnection system_;
};

}  // namespace kestrune
