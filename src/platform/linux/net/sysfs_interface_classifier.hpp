#pragma once
// The one interface classifier: what kind of link an interface is, from the kernel's sysfs entries
// (its ARP hardware type, then bridge/, tun_flags, wireless/ and the DEVTYPE of uevent).
#include <string>

#include "platform/net_source.hpp"

namespace kestrune {

class SysfsInterfaceClassifier {
  public:
    explicit SysfsInterfaceClassifier(std::string root = "/sys/class/net") : root_(std::move(root)) {}
    // other for a name that is unknown or could leave the folder.
    InterfaceKind kindOf(const std::string& name) const;

  private:
    std::string root_;
};

}  // namespace kestrune
