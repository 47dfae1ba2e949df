#pragma once
// Stand-ins for the views not built yet (the pairing code panel, the permission guide, the setup
// window). They only log.
#include <string>

#include "app/controller/host_ports.hpp"

namespace kestrune {

class LoggingPanel final : public HostPanel {
  public:
    explicit LoggingPanel(std::string name) : name_(std::move(name)) {}
    void show() override;
    void close() override;

  private:
    std::string name_;
};

}  // namespace kestrune
