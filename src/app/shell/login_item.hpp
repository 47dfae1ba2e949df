#pragma once
// Launch at login as an XDG autostart entry: $XDG_CONFIG_HOME/autostart/<app id>.desktop, written
// atomically; enabled while the entry exists, is not hidden or switched off, and starts this program.
#include <optional>
#include <string>
#include <string_view>

namespace kestrune {

// The program as one Exec argument of a desktop entry, quoted and escaped by the Desktop Entry
// rules; none when no entry can name it safely (an '=', a line break or another control character).
std::optional<std::string> desktopEntryExecArgument(std::string_view path);

// A registration to start at login. Calls may block on the disk: off the main executor.
class LoginItemRegistration {
  public:
    virtual ~LoginItemRegistration() = default;
    virtual bool isEnabled() const = 0;
    // False when the registration could not be made or removed; the state is then as it was.
    virtual bool enable() = 0;
    virtual bool disable() = 0;
};

class LoginItem final : public LoginItemRegistration {
  public:
    LoginItem(std::string configHome, std::string appID, std::string executable);

    bool isEnabled() const override;
    bool enable() override;
    bool disable() override;
    std::string path() const { return configHome_ + "/autostart/" + appID_ + ".desktop"; }

  private:
    std::string configHome_;
    std::string appID_;
    std::string executable_;
};

}  // namespace kestrune
