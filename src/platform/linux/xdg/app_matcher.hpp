#pragma once
// Finds the desktop entry a running window belongs to: its StartupWMClass, then a desktop file id
// equal to its WM_CLASS, then the program its Exec line starts. All three clues come from the window
// and are only good for grouping and naming. A program that several entries start is no clue.
#include <map>
#include <string>
#include <vector>

#include "platform/linux/xdg/desktop_app.hpp"

namespace kestrune::xdg {

class AppMatcher {
  public:
    AppMatcher() = default;
    // apps in precedence order; searchPath resolves the Exec programs.
    AppMatcher(const std::vector<DesktopApp>& apps, const std::string& searchPath);

    // exePath: the window process's executable, or empty. Nothing when no entry fits.
    const DesktopApp* match(const std::string& wmInstance, const std::string& wmClass,
                            const std::string& exePath) const;
    const DesktopApp* byPath(const std::string& path) const;
    const DesktopApp* byId(const std::string& id) const;

  private:
    std::vector<DesktopApp> apps_;
    std::map<std::string, std::size_t> byWMClass_;
    std::map<std::string, std::size_t> byLowerId_;
    std::map<std::string, std::size_t> byProgram_;
};

// The synthesized identifier of a running app that no entry claims.
std::string unmatchedAppId(const std::string& wmInstance, const std::string& wmClass);

}  // namespace kestrune::xdg
