#pragma once
// State the host pushes to the primary phone: the frontmost app and volume, mute, caps lock, lock.
#include <optional>
#include <string>

#include "base/bytes.hpp"
#include "protocol/record_coding.hpp"

namespace kestrune {

struct ActiveApp {
    std::string bundleID;
    std::string name;
    std::optional<Bytes> iconPNG;
    bool operator==(const ActiveApp&) const = default;
};

struct HostState {
    double volume = 0;  // 0 to 1
    bool isMuted = false;
    bool capsLock = false;
    std::optional<bool> isLocked;   // the host always fills it
    std::optional<bool> canUnlock;  // the host always fills it
    bool operator==(const HostState&) const = default;
};

template <>
struct RecordFields<ActiveApp> {
    static constexpr auto fields =
        std::tuple{field("bundleID", &ActiveApp::bundleID), field("name", &ActiveApp::name),
                   field("iconPNG", &ActiveApp::iconPNG)};
};

template <>
struct RecordFields<HostState> {
    static constexpr auto fields =
        std::tuple{field("volume", &HostState::volume), field("isMuted", &HostState::isMuted),
                   field("capsLock", &HostState::capsLock), field("isLocked", &HostState::isLocked),
                   field("canUnlock", &HostState::canUnlock)};
};

}  // namespace kestrune
