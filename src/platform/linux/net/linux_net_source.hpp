#pragma once
// The interface list from getifaddrs, each classified through sysfs, and the route tables from /proc.
// The paths are settable so tests can read fixture trees.
#include <string>

#include "platform/linux/net/sysfs_interface_classifier.hpp"
#include "platform/net_source.hpp"

namespace kestrune {

struct LinuxNetPaths {
    std::string sysClassNet = "/sys/class/net";
    std::string ipv4Routes = "/proc/net/route";
    std::string ipv6Routes = "/proc/net/ipv6_route";
};

class LinuxNetSource final : public NetSource {
  public:
    explicit LinuxNetSource(LinuxNetPaths paths = {});
    std::vector<RawInterface> interfaces() override;
    InterfaceKind kindOf(const std::string& interfaceName) override {
        return classifier_.kindOf(interfaceName);
    }
    std::optional<std::string> ipv4RouteTable() override;
    std::optional<std::string> ipv6RouteTable() override;

  private:
    LinuxNetPaths paths_;
    SysfsInterfaceClassifier classifier_;
};

}  // namespace kestrune
