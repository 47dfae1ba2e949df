#include "platform/linux/logind/logind_session_lock.hpp"

#include <cstdlib>

namespace kestrune {
namespace {

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kSessionInterface = "org.freedesktop.login1.Session";

// The name serves as both bus name and interface in the calls below.
struct ScreenSaverService {
    const char* name;
    const char* path;
};
constexpr ScreenSaverService kScreenSavers[] = {
    {"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver"},
    {"org.gnome.ScreenSaver", "/org/gnome/ScreenSaver"},
};

std::string defaultSessionId() {
    const char* id = std::getenv("XDG_SESSION_ID");
    // An empty variable counts as unset.
    return id && *id ? id : "auto";
}

}  // namespace

LogindSessionLock::LogindSessionLock(LogindOptions options)
    : options_(std::move(options)),
      system_(BusKind::system, options_.systemBus, options_.callTimeout),
      session_(BusKind::session, options_.sessionBus, options_.callTimeout) {}

std::optional<std::string> LogindSessionLock::sessionPath() {
    if (sessionPath_) return sessionPath_;
    sd_bus_message* m =
        system_.newCall({kLogind, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "GetSession"});
    const std::string id = options_.sessionId.value_or(defaultSessionId());
    if (!m || sd_bus_message_append(m, "s", id.c_str()) < 0) {
        sd_bus_message_unref(m);
        return std::nullopt;
    }
    BusReply reply(system_.send(m));
    const char* path = nullptr;
    if (!reply || sd_bus_message_read(reply.message, "o", &path) < 0 || !path) return std::nullopt;
    // path points into the reply, so it is copied before the reply goes out of scope.
    sessionPath_ = path;
    return sessionPath_;
}

std::optional<bool> LogindSessionLock::sessionProperty(const char* name) {
    const auto path = sessionPath();
    if (!path) return std::nullopt;
    auto value = system_.boolProperty(kLogind, *path, kSessionInterface, name);
    // logind restarted, or the session went: look it up again next time.
    if (!value) sessionPath_.reset();
    return value;
}

// Lockers that only talk to the screen saver service never set LockedHint, and desktops that set
// LockedHint may run no screen saver service: locked when any of them says so.
std::optional<bool> LogindSessionLock::isLocked() {
    std::optional<bool> locked = sessionProperty("LockedHint");
    if (locked == true) return true;
    for (const auto& saver : kScreenSavers) {
        BusReply reply(session_.call({saver.name, saver.path, saver.name, "GetActive"}));
        int active = 0;
        if (!reply || sd_bus_message_read(reply.message, "b", &active) < 0) continue;
        if (active) return true;
        locked = false;
    }
    return locked;
}

std::optional<bool> LogindSessionLock::isOnConsole() {
    return sessionProperty("Active");
}

bool LogindSessionLock::lock() {
    if (const auto path = sessionPath()) {
        BusReply reply(system_.call({kLogind, *path, kSessionInterface, "Lock"}));
        // A reply only means that the request was accepted; isLocked() tells whether the lock took
        // hold.
        if (reply) return true;
    }
    for (const auto& saver : kScreenSavers) {
        BusReply reply(session_.call({saver.name, saver.path, saver.name, "Lock"}));
        if (reply) return true;
    }
    return false;
}

}  // namespace kestrune
