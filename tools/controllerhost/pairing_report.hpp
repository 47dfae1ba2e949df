#pragma once
// The pairing lines the end-to-end tests read on standard output, one per change: "pairing PORT" when
// a pairing listener is ready, "attempts N" after a wrong code, "pairing closed", "paired N" when a
// phone paired. Codes, keys and the secret are never printed.
#include <cstdint>
#include <string_view>

#include "app/controller/host_controller.hpp"

namespace kestrune::tools {

class PairingReport {
  public:
    explicit PairingReport(HostController& controller);
    // The controller's onFieldChange.
    void fieldChanged(std::string_view field);

  private:
    HostController& controller_;
    std::int64_t revision_ = 0;
    int attempts_ = 0;
    bool open_ = false;
    std::int64_t paired_ = 0;
};

}  // namespace kestrune::tools
