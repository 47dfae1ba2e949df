/*
 * Holds the records of the opening exchange between phone and host, together with their JSON form.
 * Each struct has a RecordFields specialization listing its members by JSON name, and each enum an
 * EnumNames table giving its strings. Larger records nest smaller ones, so HostInfo is coded
 * through the tables of the types it contains. A member added to a struct also has to be added to
 * its field list, since the coder learns of members from there.
 */
#pragma once
// What the phone sends first (ClientHello) and what the host answers with (HostInfo).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "protocol/host_records.hpp"
#include "protocol/record_coding.hpp"

namespace kestrune {

// The host always announces this version and never reads the phone's.
inline constexpr std::int64_t kProtocolVersion = 2;

struct ClientHello {
    std::string deviceName;
    // Starts at 0, unlike HostInfo, whose version starts at kProtocolVersion.
    std::int64_t protocolVersion = 0;
    std::optional<Bytes> pairingPublicKey;  // pairing listener only: raw X25519 key, 32 bytes
    std::optional<bool> isQuickAction;      // true: never primary, no state pushes
};

enum class MacModelKind { laptop, iMac, mini, studio, pro, unknown };

// The enum is declared at namespace level and aliased here, so MacModel::Kind and MacModelKind are
// one type and the EnumNames table for MacModelKind serves this member.
struct MacModel {
    using Kind = MacModelKind;
    std::string name;
    Kind kind = Kind::unknown;
    bool operator==(const MacModel&) const = default;
};

struct HostCapabilities {
    bool hasBattery = false;
    bool hasBuiltInDisplay = false;
    bool hasKeyboardBacklight = false;
    bool operator==(const HostCapabilities&) const = default;
};

enum class RemoteAccessStatus { off, working, ready, needsRouterSetting, notPossible, noRouter };

struct RemoteAccessInfo {
    using Status = RemoteAccessStatus;
    // Nothing in the struct ties isOn to status; code that fills it in has to set both.
    bool isOn = false;
    Status status = Status::off;
    // Empty means there is no port to tell, which stays distinct from the number 0.
    std::optional<std::uint16_t> port;
    std::optional<std::string> localAddress;
    bool hasTailscale = false;
    bool operator==(const RemoteAccessInfo&) const = default;
};

struct HostInfo {
    std::string hostID;
    std::string name;
    std::int64_t protocolVersion = kProtocolVersion;
    bool canControl = false;
    bool canCaptureScreen = false;
    MacModel model;
    HostCapabilities capabilities;
    std::vector<HostAddress> addresses;
    // An empty value differs from a present record with isOn false: the first says nothing about
    // remote access, the second says that it is off.
    std::optional<RemoteAccessInfo> remoteAccess;
    // The comparison goes member by member, and the address list counts in order: the same
    // addresses in another order make two HostInfo values unequal.
    bool operator==(const HostInfo&) const = default;
};

template <>
struct RecordFields<ClientHello> {
    static constexpr auto fields = std::tuple{field("deviceName", &ClientHello::deviceName),
                                              field("protocolVersion", &ClientHello::protocolVersion),
                                              field("pairingPublicKey", &ClientHello::pairingPublicKey),
                                              field("isQuickAction", &ClientHello::isQuickAction)};
};

// The strings are what travels, not the enumerators' numbers, so reordering the enum leaves the
// JSON unchanged while editing a string changes it. A new enumerator needs its own entry here.
template <>
struct EnumNames<MacModelKind> {
    static constexpr json::EnumName<MacModelKind> names[] = {
        {MacModelKind::laptop, "laptop"}, {MacModelKind::iMac, "iMac"}, {MacModelKind::mini, "mini"},
        {MacModelKind::studio, "studio"}, {MacModelKind::pro, "pro"},   {MacModelKind::unknown, "unknown"}};
};

// A Mac mini named "Desk" is written as {"name":"Desk","kind":"mini"}.
template <>
struct RecordFields<MacModel> {
    static constexpr auto fields = std::tuple{field("name", &MacModel::name), field("kind", &MacModel::kind)};
};

template <>
struct RecordFields<HostCapabilities> {
    static constexpr auto fields =
        std::tuple{field("hasBattery", &HostCapabilities::hasBattery),
                   field("hasBuiltInDisplay", &HostCapabilities::hasBuiltInDisplay),
                   field("hasKeyboardBacklight", &HostCapabilities::hasKeyboardBacklight)};
};

template <>
struct EnumNames<RemoteAccessStatus> {
    static constexpr json::EnumName<RemoteAccessStatus> names[] = {
        {RemoteAccessStatus::off, "off"},
        {RemoteAccessStatus::working, "working"},
        {RemoteAccessStatus::ready, "ready"},
        {RemoteAccessStatus::needsRouterSetting, "needsRouterSetting"},
        {RemoteAccessStatus::notPossible, "notPossible"},
        {RemoteAccessStatus::noRouter, "noRouter"}};
};

// `status` is written as a string through the table above, so {"status":"noRouter"} is the form
// for RemoteAccessStatus::noRouter.
template <>
struct RecordFields<RemoteAccessInfo> {
    static constexpr auto fields = std::tuple{
        field("isOn", &RemoteAccessInfo::isOn), field("status", &RemoteAccessInfo::status),
        field("port", &RemoteAccessInfo::port), field("localAddress", &RemoteAccessInfo::localAddress),
        field("hasTailscale", &RemoteAccessInfo::hasTailscale)};
};

// Nested records such as model and capabilities become objects of their own under these keys, and
// addresses becomes an array of HostAddress objects.
template <>
struct RecordFields<HostInfo> {
    static constexpr auto fields = std::tuple{field("hostID", &HostInfo::hostID),
                                              field("name", &HostInfo::name),
                                              field("protocolVersion", &HostInfo::protocolVersion),
                                              field("canControl", &HostInfo::canControl),
                                              field("canCaptureScreen", &HostInfo::canCaptureScreen),
                                              field("model", &HostInfo::model),
                                              field("capabilities", &HostInfo::capabilities),
                                              field("addresses", &HostInfo::addresses),
                                              field("remoteAccess", &HostInfo::remoteAccess)};
};

}  // namespace kestrune
