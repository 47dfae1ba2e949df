/*
 * Defines the payload types a control message can carry and tells the JSON coder how each one is
 * laid out. Every struct pairs its data with a caseName, which becomes the single key of the
 * envelope that ControlMessage writes and looks up. The RecordFields specializations further down
 * map members to JSON names: two constrained templates serve the empty structs and those with just
 * `value`, and explicit specializations serve the rest. A new case therefore needs its struct
 * here, a place in ControlMessage::Cases on the right side of the phone/host split, and its own
 * RecordFields if it has labelled values.
 */
#pragma once
// The 36 cases of a control message, one struct each, named after the case. An unlabelled value
// (JSON "_0") is the member `value`; labelled values keep their labels. The first 23 cases are
// sent by the phone, the last 13 by the host.
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/bytes.hpp"
#include "base/secure_string.hpp"
#include "protocol/host_info.hpp"
#include "protocol/host_records.hpp"
#include "protocol/host_state.hpp"
#include "protocol/input_events.hpp"
#include "protocol/keyboard_layout_info.hpp"
#include "protocol/pairing_records.hpp"
#include "protocol/record_coding.hpp"
#include "protocol/stream_request.hpp"

namespace kestrune::control {

// Phone to host.
struct Hello {
    kestrune::ClientHello value;
    static constexpr std::string_view caseName = "hello";
};
struct Key {
    kestrune::KeyEvent value;
    static constexpr std::string_view caseName = "key";
};
struct KeyCombo {
    // The qualification is required: inside this struct the plain name KeyCombo means the struct
    // itself, not the payload type.
    kestrune::KeyCombo value;
    static constexpr std::string_view caseName = "keyCombo";
};
struct PointerMove {
    double dx = 0;
    double dy = 0;
    static constexpr std::string_view caseName = "pointerMove";
};
// PointerTap, PointerMoveTo and PointerPosition hold the same two numbers but stay separate types,
// because the variant tells cases apart by type in is<C>() and get<C>().
struct PointerTap {
    double x = 0;
    double y = 0;
    static constexpr std::string_view caseName = "pointerTap";
};
struct PointerMoveTo {
    double x = 0;
    double y = 0;
    static constexpr std::string_view caseName = "pointerMoveTo";
};
struct MouseButton {
    // Having a `value` beside another member, this case also fits the generic one-value template
    // below, so it depends on its explicit RecordFields specialization to carry isDown.
    kestrune::MouseButton value = kestrune::MouseButton::left;
    bool isDown = false;
    static constexpr std::string_view caseName = "mouseButton";
};
struct Click {
    kestrune::MouseButton value = kestrune::MouseButton::left;
    static constexpr std::string_view caseName = "click";
};
struct Scroll {
    kestrune::ScrollEvent value;
    static constexpr std::string_view caseName = "scroll";
};
struct System {
    kestrune::SystemAction value;
    static constexpr std::string_view caseName = "system";
};
struct SetVolume {
    double value = 0;
    static constexpr std::string_view caseName = "setVolume";
};
struct Stream {
    kestrune::StreamRequest value;
    static constexpr std::string_view caseName = "stream";
};
struct RequestKeyframe {
    // A static member takes no space in the object, so the struct still counts as empty and is
    // encoded as {"requestKeyframe":{}}.
    static constexpr std::string_view caseName = "requestKeyframe";
};
struct RequestStatus {
    static constexpr std::string_view caseName = "requestStatus";
};
struct Clipboard {
    std::string value;
    static constexpr std::string_view caseName = "clipboard";
};
struct TypeText {
    std::string value;
    static constexpr std::string_view caseName = "typeText";
};
struct RequestApps {
    static constexpr std::string_view caseName = "requestApps";
};
struct RequestAppIcons {
    std::vector<std::string> value;
    static constexpr std::string_view caseName = "requestAppIcons";
};
struct AppAction {
    // Neither member is called `value`, so both travel under their own labels, for example
    // {"appAction":{"bundleID":"a.b","action":"newWindow"}}.
    std::string bundleID;
    kestrune::AppAction action = kestrune::AppAction::open;
    static constexpr std::string_view caseName = "appAction";
};
// Move-only: the password is wiped when the message goes.
struct Unlock {
    // This one move-only member makes the whole variant, and with it ControlMessage, move-only:
    // messages have to be moved or passed by reference.
    SecureString password;
    static constexpr std::string_view caseName = "unlock";
};
struct SetRemoteAccess {
    bool value = false;
    static constexpr std::string_view caseName = "setRemoteAccess";
};
struct PairingNonce {
    Bytes value;
    static constexpr std::string_view caseName = "pairingNonce";
};
struct KeysHeld {
    static constexpr std::string_view caseName = "keysHeld";
};

// Host to phone.
struct Welcome {
    kestrune::HostInfo value;
    static constexpr std::string_view caseName = "welcome";
};
struct PairingGrant {
    kestrune::PairingGrant value;
    static constexpr std::string_view caseName = "pairingGrant";
};
struct PairingCommit {
    Bytes value;
    static constexpr std::string_view caseName = "pairingCommit";
};
struct PairingReveal {
    kestrune::PairingReveal value;
    static constexpr std::string_view caseName = "pairingReveal";
};
struct KeyboardLayout {
    kestrune::KeyboardLayoutInfo value;
    static constexpr std::string_view caseName = "keyboardLayout";
};
struct ActiveApp {
    kestrune::ActiveApp value;
    static constexpr std::string_view caseName = "activeApp";
};
struct HostState {
    kestrune::HostState value;
    static constexpr std::string_view caseName = "hostState";
};
struct Status {
    kestrune::MacStatus value;
    static constexpr std::string_view caseName = "status";
};
struct Replaced {
    std::string by;
    static constexpr std::string_view caseName = "replaced";
};
struct PointerPosition {
    double x = 0;
    double y = 0;
    static constexpr std::string_view caseName = "pointerPosition";
};
struct MacClipboard {
    // The host's clipboard text has its own case, apart from Clipboard, because isSentByPhone()
    // derives the sender from the position of the case in the variant.
    std::string value;
    static constexpr std::string_view caseName = "macClipboard";
};
struct AppList {
    std::vector<kestrune::MacApp> value;
    static constexpr std::string_view caseName = "appList";
};
struct AppIcons {
    std::vector<kestrune::MacAppIcon> value;
    static constexpr std::string_view caseName = "appIcons";
};

// Compares the declared type exactly: `static constexpr std::string_view` gives `const
// std::string_view`, while a caseName declared as a char pointer or as a non-const view is
// refused. Records without a caseName, such as HostInfo, are kept out of the generic RecordFields
// templates below.
template <class C>
concept Case = std::is_same_v<decltype(C::caseName), const std::string_view>;

}  // namespace kestrune::control

namespace kestrune {

// Cases without values: an empty object; members inside are ignored.
template <control::Case C>
requires std::is_empty_v<C>
struct RecordFields<C> {
    // An empty struct cannot have a `value` member, so this template and the next one never both
    // match a case.
    static constexpr auto fields = std::tuple<>{};
};

// Cases with one unlabelled value: {"_0": value}.
template <control::Case C>
requires requires {
    &C::value;
}
// The constraint tests that `value` exists, not that it is the sole member. A case with further
// members must get an explicit specialization, or those members would be left out of the JSON.
// With this template SetVolume holding 0.5 becomes {"setVolume":{"_0":0.5}}.
struct RecordFields<C> {
    static constexpr auto fields = std::tuple{field("_0", &C::value)};
};

// Labelled values have no `value` member for the generic template to find, so the names are
// spelled out: dx 3.5 and dy -2.5 give {"pointerMove":{"dx":3.5,"dy":-2.5}}.
template <>
struct RecordFields<control::PointerMove> {
    static constexpr auto fields =
        std::tuple{field("dx", &control::PointerMove::dx), field("dy", &control::PointerMove::dy)};
};
template <>
struct RecordFields<control::PointerTap> {
    static constexpr auto fields =
        std::tuple{field("x", &control::PointerTap::x), field("y", &control::PointerTap::y)};
};
template <>
struct RecordFields<control::PointerMoveTo> {
    static constexpr auto fields =
        std::tuple{field("x", &control::PointerMoveTo::x), field("y", &control::PointerMoveTo::y)};
};
template <>
struct RecordFields<control::PointerPosition> {
    static constexpr auto fields =
        std::tuple{field("x", &control::PointerPosition::x), field("y", &control::PointerPosition::y)};
};
// An explicit specialization wins over the constrained template that this case also satisfies. It
// mixes both styles: the button under "_0" and the state under "isDown".
template <>
struct RecordFields<control::MouseButton> {
    static constexpr auto fields =
        std::tuple{field("_0", &control::MouseButton::value), field("isDown", &control::MouseButton::isDown)};
};
template <>
struct RecordFields<control::AppAction> {
    static constexpr auto fields = std::tuple{field("bundleID", &control::AppAction::bundleID),
                                              field("action", &control::AppAction::action)};
};
// The key "password" and the case name "unlock" are spelled again in control_message.cpp, where
// the parsed copy is wiped. Rename them together, or the wipe finds nothing and passes over the
// text without any error.
template <>
struct RecordFields<control::Unlock> {
    static constexpr auto fields = std::tuple{field("password", &control::Unlock::password)};
};
template <>
struct RecordFields<control::Replaced> {
    static constexpr auto fields = std::tuple{field("by", &control::Replaced::by)};
};

}  // namespace kestrune

namespace kestrune::json {

// Lets a SecureString be a record member like any other string type. Decoding checks the type
// first, since get_ref on a non-string would throw the JSON library's own exception, and then
// reads the parsed text by reference, so no further std::string is made here.
template <>
struct Codec<SecureString> {
    static void encode(Document& out, const SecureString& v) { out = std::string(v.view()); }
    static SecureString decode(const Value& v) {
        if (!v.is_string()) fail("expected a string");
        return SecureString(v.get_ref<const std::string&>());
    }
};

}  // namespace kestrune::json
