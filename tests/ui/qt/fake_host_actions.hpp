#pragma once
// Records the actions the views call.
#include <string>
#include <vector>

#include "ui/core/host_actions.hpp"

namespace kestrune::testing {

class FakeHostActions final : public HostActions {
  public:
    std::vector<std::string> calls;
    void requestPermission(Permission p) override { calls.push_back("request " + std::string(title(p))); }
    void openPermissionSettings(Permission p) override {
        calls.push_back("settings+guide " + std::string(title(p)));
    }
    void openSettings(Permission p) override { calls.push_back("settings " + std::string(title(p))); }
    void relaunch() override { calls.push_back("relaunch"); }
};

}  // namespace kestrune::testing
