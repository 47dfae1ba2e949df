#include "protocol/sample_messages.hpp"

#include <cmath>

namespace kestrune {

// One message of every case, with optional fields both present and absent somewhere.
std::vector<ControlMessage> sampleMessages() {
    const HostInfo info{
        "5E0C7A2B-4D1F-4C1A-9A57-2B3C4D5E6F70",
        "studio-pc",
        kProtocolVersion,
        true,
        false,
        {"Desktop", MacModelKind::unknown},
        {false, true, false},
        {{"192.168.1.5", 51870, HostAddressKind::lan}, {"2001:db8::5", 51870, HostAddressKind::internet}},
        RemoteAccessInfo{true, RemoteAccessStatus::ready, 51870, "192.168.1.5", false}};
    const KeyboardLayoutInfo layout{"German", "de", PhysicalLayout::iso, {{0, "a", "A"}, {6, "y", "Y"}}};
    const MacStatus status{0.8,
                           false,
                           0.3,
                           0.6,
                           "Terminal",
                           NowPlaying{"T", "A", "Music", true},
                           Date::fromUnixSeconds(1'800'000'000)};
    std::vector<ControlMessage> all;
    all.emplace_back(control::Hello{{"Pixel", 2, Bytes(32, 7), true}});
    all.emplace_back(control::Key{{36, true}});
    all.emplace_back(control::KeyCombo{{8, {ModifierSet::command}}});
    all.emplace_back(control::PointerMove{1.5, -2.25});
    all.emplace_back(control::PointerTap{0.5, 0.25});
    all.emplace_back(control::PointerMoveTo{0, 1});
    all.emplace_back(control::MouseButton{MouseButton::left, false});
    all.emplace_back(control::Click{MouseButton::right});
    all.emplace_back(control::Scroll{{0, -12.5, ScrollPhase::momentum}});
    all.emplace_back(control::System{{SystemActionKind::wakeDisplay, std::nullopt}});
    all.emplace_back(control::SetVolume{0.75});
    all.emplace_back(control::Stream{{true, 2532, 1170, 60, true, true, false, 2.1}});
    all.emplace_back(control::RequestKeyframe{});
    all.emplace_back(control::RequestStatus{});
    all.emplace_back(control::Clipboard{"copied \"text\" \xc3\xa9"});
    all.emplace_back(control::TypeText{"hello\n"});
    all.emplace_back(control::RequestApps{});
    all.emplace_back(control::RequestAppIcons{{"org.gnome.Terminal", "firefox"}});
    all.emplace_back(control::AppAction{"firefox", AppAction::quit});
    all.emplace_back(control::Unlock{SecureString("correct horse")});
    all.emplace_back(control::SetRemoteAccess{true});
    all.emplace_back(control::PairingNonce{Bytes(32, 0xA5)});
    all.emplace_back(control::KeysHeld{});
    all.emplace_back(control::Welcome{info});
    all.emplace_back(control::PairingGrant{{"id", "studio-pc", Bytes(32, 1), Bytes(60, 2)}});
    all.emplace_back(control::PairingCommit{Bytes(32, 3)});
    all.emplace_back(control::PairingReveal{{Bytes(32, 4), Bytes(32, 5)}});
    all.emplace_back(control::KeyboardLayout{layout});
    all.emplace_back(control::ActiveApp{{"firefox", "Firefox", Bytes{0x89, 'P', 'N', 'G'}}});
    all.emplace_back(control::HostState{{0.5, true, false, false, true}});
    all.emplace_back(control::Status{status});
    all.emplace_back(control::Replaced{"Other phone"});
    all.emplace_back(control::PointerPosition{0.125, 0.875});
    all.emplace_back(control::MacClipboard{""});
    all.emplace_back(control::AppList{{{"firefox", "Firefox", true, true, false, 3, "v1"},
                                       {"org.gnome.Terminal", "Terminal", false, false, false, 0, "v2"}}});
    all.emplace_back(
        control::AppIcons{{{"firefox", "v1", Bytes{1, 2, 3}}, {"org.gnome.Terminal", "v2", {}}}});
    return all;
}

}  // namespace kestrune
