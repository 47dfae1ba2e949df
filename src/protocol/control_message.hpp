#pragma once
// A control message: the JSON payload of a `control` frame, {"<case>": {<case object>}}.
// encode fails only on a non-finite number (or text that is not UTF-8); decode fails on anything
// that breaks the coding rules. Failures carry our own short descriptions, never input text.
#include <cstddef>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/bytes.hpp"
#include "base/expected.hpp"
#include "base/json_coding.hpp"
#include "protocol/control_cases.hpp"
#include "protocol/envelope.hpp"

namespace kestrune {

struct ControlMessage {
    using Cases =
        std::variant<control::Hello, control::Key, control::KeyCombo, control::PointerMove,
                     control::PointerTap, control::PointerMoveTo, control::MouseButton, control::Click,
                     control::Scroll, control::System, control::SetVolume, control::Stream,
                     control::RequestKeyframe, control::RequestStatus, control::Clipboard, control::TypeText,
                     control::RequestApps, control::RequestAppIcons, control::AppAction, control::Unlock,
                     control::SetRemoteAccess, control::PairingNonce, control::KeysHeld,
                     // host to phone
                     control::Welcome, control::PairingGrant, control::PairingCommit, control::PairingReveal,
                     control::KeyboardLayout, control::ActiveApp, control::HostState, control::Status,
                     control::Replaced, control::PointerPosition, control::MacClipboard, control::AppList,
                     control::AppIcons>;

    static constexpr std::size_t kCaseCount = std::variant_size_v<Cases>;
    static constexpr std::size_t kPhoneCaseCount = 23;

    Cases value;

    template <control::Case C>
    ControlMessage(C c) : value(std::move(c)) {}

    // The case name, for logs that must not show contents.
    std::string_view caseName() const;
    bool isSentByPhone() const { return value.index() < kPhoneCaseCount; }

    template <control::Case C>
    bool is() const {
        return std::holds_alternative<C>(value);
    }
    template <control::Case C>
    const C* get() const {
        return std::get_if<C>(&value);
    }
    template <control::Case C>
    C* get() {
        return std::get_if<C>(&value);
    }

    Expected<Bytes, json::Failure> encode() const;
    // Decoding wipes the parsed copy of an unlock password; the caller wipes its own payload bytes.
    static Expected<ControlMessage, json::Failure> decode(ByteView payload);

    // All case names in declaration order.
    static std::span<const std::string_view> caseNames();
};

}  // namespace kestrune
