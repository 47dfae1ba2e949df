#pragma once
// A permission source whose answers the test sets, and a settings launcher that records the pages.
#include <string>
#include <vector>

#include "platform/permission_source.hpp"
#include "platform/settings_launcher.hpp"

namespace kestrune::testing {

class FakePermissionSource final : public PermissionSource {
  public:
    bool accessibility = false;
    bool screen = false;
    int refreshes = 0;
    bool accessibilityTrusted() const override { return accessibility; }
    bool screenCaptureAllowed() const override { return screen; }
    void refresh() override { ++refreshes; }
};

class RecordingLauncher final : public SettingsLauncher {
  public:
    std::vector<std::string> opened;
    void openSettingsPage(const std::string& link) override { opened.push_back(link); }
};

}  // namespace kestrune::testing
