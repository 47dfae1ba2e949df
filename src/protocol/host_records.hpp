/*
 * Defines the plain value records that tell the phone about the host, with their JSON names and,
 * for two of them, hashes. The records compare by value, so a holder can detect a change by
 * comparing an old copy with a new one. MacApp and MacAppIcon belong together through the bundle
 * identifier and the icon version. As elsewhere, the enum tables and field lists must follow any
 * change to the types they describe.
 */
#pragma once
// Records that describe the host to the phone: where it is, its apps and icons, and its live status.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/bytes.hpp"
#include "base/date.hpp"
#include "protocol/record_coding.hpp"

namespace kestrune {

// How an address reaches the host. The host never produces `manual` (the phone's typed addresses).
enum class HostAddressKind { lan, vpn, internet, manual };

struct HostAddress {
    using Kind = HostAddressKind;
    std::string host;  // dotted IPv4 or textual IPv6
    // The type limits the port to 0 to 65535; 0 is the value before one has been set.
    std::uint16_t port = 0;
    Kind kind = Kind::lan;
    bool operator==(const HostAddress&) const = default;
};

struct MacApp {
    std::string bundleID;  // identity in lists
    std::string name;
    bool isRunning = false;
    bool isActive = false;
    bool isHidden = false;
    std::int64_t windowCount = 0;
    std::string iconVersion;  // changes whenever the icon would change
    // Equality covers every field: a new window count makes the list differ.
    bool operator==(const MacApp&) const = default;
    // Returns a reference into this object, so it must not outlive the app or be kept across a
    // change to bundleID.
    const std::string& id() const { return bundleID; }
};

// Identifier and version together tell which look of the app the image shows: if the version
// differs from the app's current iconVersion, the image belongs to another icon.
struct MacAppIcon {
    std::string bundleID;
    std::string version;  // the iconVersion this icon belongs to
    Bytes png;            // 96x96 PNG
    bool operator==(const MacAppIcon&) const = default;
};

enum class AppAction { open, newWindow, hide, quit };

struct NowPlaying {
    std::string title;
    std::string artist;
    std::string app;
    bool isPlaying = false;
    bool operator==(const NowPlaying&) const = default;
};

struct MacStatus {
    using NowPlaying = kestrune::NowPlaying;
    std::optional<double> battery;  // absent without an internal battery
    bool isCharging = false;
    double cpu = 0;
    double memory = 0;
    std::optional<std::string> frontmostApp;
    std::optional<NowPlaying> nowPlaying;
    // The time takes part in equality, so two statuses with identical readings taken at different
    // moments are unequal. Code that wants to know whether the readings changed has to leave the
    // date out of its comparison.
    Date date{};  // when the status was taken
    bool operator==(const MacStatus&) const = default;
};

template <>
struct EnumNames<HostAddressKind> {
    static constexpr json::EnumName<HostAddressKind> names[] = {{HostAddressKind::lan, "lan"},
                                                                {HostAddressKind::vpn, "vpn"},
                                                                {HostAddressKind::internet, "internet"},
                                                                {HostAddressKind::manual, "manual"}};
};

// These strings are the "action" values of the appAction control case, so AppAction::quit travels
// as "quit".
template <>
struct EnumNames<AppAction> {
    static constexpr json::EnumName<AppAction> names[] = {{AppAction::open, "open"},
                                                          {AppAction::newWindow, "newWindow"},
                                                          {AppAction::hide, "hide"},
                                                          {AppAction::quit, "quit"}};
};

template <>
struct RecordFields<HostAddress> {
    static constexpr auto fields =
        std::tuple{field("host", &HostAddress::host), field("port", &HostAddress::port),
                   field("kind", &HostAddress::kind)};
};

template <>
struct RecordFields<MacApp> {
    static constexpr auto fields =
        std::tuple{field("bundleID", &MacApp::bundleID),      field("name", &MacApp::name),
                   field("isRunning", &MacApp::isRunning),    field("isActive", &MacApp::isActive),
                   field("isHidden", &MacApp::isHidden),      field("windowCount", &MacApp::windowCount),
                   field("iconVersion", &MacApp::iconVersion)};
};

template <>
struct RecordFields<MacAppIcon> {
    static constexpr auto fields =
        std::tuple{field("bundleID", &MacAppIcon::bundleID), field("version", &MacAppIcon::version),
                   field("png", &MacAppIcon::png)};
};

template <>
struct RecordFields<NowPlaying> {
    static constexpr auto fields =
        std::tuple{field("title", &NowPlaying::title), field("artist", &NowPlaying::artist),
                   field("app", &NowPlaying::app), field("isPlaying", &NowPlaying::isPlaying)};
};

template <>
struct RecordFields<MacStatus> {
    static constexpr auto fields = std::tuple{field("battery", &MacStatus::battery),
                                              field("isCharging", &MacStatus::isCharging),
                                              field("cpu", &MacStatus::cpu),
                                              field("memory", &MacStatus::memory),
                                              field("frontmostApp", &MacStatus::frontmostApp),
                                              field("nowPlaying", &MacStatus::nowPlaying),
                                              field("date", &MacStatus::date)};
};

}  // namespace kestrune

// Specialized outside kestrune because a std template cannot be specialized from within an
// unrelated namespace. The hash uses the same three members as operator==, so equal addresses hash
// alike; one host and port listed as both lan and vpn makes two separate keys.
template <>
struct std::hash<kestrune::HostAddress> {
    std::size_t operator()(const kestrune::HostAddress& a) const noexcept {
        return kestrune::hashValues(a.host, a.port, a.kind);
    }
};

// Covers the same members as operator==, live state included. An app whose windowCount goes from 1
// to 2 is therefore a different key in a hashed container; to find an app whatever its state, key
// by id() instead. Any member hashed here must also take part in equality, or equal apps could get
// different hashes.
template <>
struct std::hash<kestrune::MacApp> {
    std::size_t operator()(const kestrune::MacApp& a) const noexcept {
        return kestrune::hashValues(a.bundleID, a.name, a.isRunning, a.isActive, a.isHidden, a.windowCount,
                                    a.iconVersion);
    }
};
