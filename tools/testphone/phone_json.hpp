#pragma once
// Control messages as the phone reads and writes them: nlohmann JSON checked against the phone's own
// table of the wire forms (phone_json.cpp), never the host's coder, so that the host's JSON is pinned
// by an independent peer.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/expected.hpp"

namespace kestrune::testphone {

using Json = nlohmann::ordered_json;

inline constexpr std::int64_t kPhoneProtocolVersion = 2;

// One control message: {"<caseName>": body}. body is the case object.
struct PhoneMessage {
    std::string caseName;
    Json body = Json::object();

    bool is(std::string_view name) const { return caseName == name; }
    // The unlabelled value ("_0") of the case object; null when there is none.
    const Json& value() const;
    // One of the 23 cases the phone sends.
    bool isSentByPhone() const;
};

// Parses a payload and checks it against the wire forms. The message comes back in its canonical
// form: only the members the forms name, in their order; numbers of floating-point fields as doubles.
Expected<PhoneMessage, std::string> readPhoneMessage(std::string_view text);
inline Expected<PhoneMessage, std::string> readPhoneMessage(ByteView payload) {
    return readPhoneMessage(textOf(payload));
}
// Compact JSON text; fails only on a message that breaks the wire forms.
Expected<Bytes, std::string> writePhoneMessage(const PhoneMessage& message);
// The JSON line printed for a message; the unlock password shows as "<hidden>" unless revealed.
std::string describePhoneMessage(const PhoneMessage& message, bool revealSecrets);

// Standard Base64 with padding, as the wire carries bytes.
std::string phoneBase64(ByteView bytes);
// None for anything but strict Base64 text.
std::optional<Bytes> phoneBytes(const Json& value);

}  // namespace kestrune::testphone
