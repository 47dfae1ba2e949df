#include "platform/linux/mpris/mpris_media_players.hpp"

#include <algorithm>
#include <cstring>

namespace kestrune {
namespace {

constexpr std::string_view kPrefix = "org.mpris.MediaPlayer2.";
constexpr const char* kPath = "/org/mpris/MediaPlayer2";
constexpr const char* kRootInterface = "org.mpris.MediaPlayer2";
constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";

std::optional<std::string> readString(sd_bus_message* m) {
    const char* s = nullptr;
    if (sd_bus_message_read(m, "s", &s) < 0 || !s) return std::nullopt;
    return std::string(s);
}

// xesam:artist is a list of names; they are shown joined.
std::string readArtists(sd_bus_message* m) {
    std::string out;
    if (sd_bus_message_enter_container(m, 'a', "s") < 0) return out;
    const char* s = nullptr;
    while (sd_bus_message_read(m, "s", &s) > 0) {
        if (!out.empty()) out += ", ";
        out += s;
        if (out.size() > 4096) break;
    }
    sd_bus_message_exit_container(m);
    return out;
}

// Metadata: a{sv} inside the property's variant. Entries of an unexpected type are skipped.
void readMetadata(sd_bus_message* m, PlayerTrack& track) {
    if (sd_bus_message_enter_container(m, 'v', "a{sv}") < 0) return;
    if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return;
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
        const char* key = nullptr;
        if (sd_bus_message_read(m, "s", &key) < 0) return;
        char type = 0;
        const char* contents = nullptr;
        if (sd_bus_message_peek_type(m, &type, &contents) < 0) return;
        const std::string_view k = key ? key : "";
        const std::string_view c = contents ? contents : "";
        if (k == "xesam:title" && c == "s") {
            sd_bus_message_enter_container(m, 'v', "s");
            track.title = readString(m).value_or("");
            sd_bus_message_exit_container(m);
        } else if (k == "xesam:artist" && c == "as") {
            sd_bus_message_enter_container(m, 'v', "as");
            track.artist = readArtists(m);
            sd_bus_message_exit_container(m);
        } else if (sd_bus_message_skip(m, "v") < 0) {
            return;
        }
        if (sd_bus_message_exit_container(m) < 0) return;
    }
}

}  // namespace

MprisMediaPlayers::MprisMediaPlayers(std::optional<std::string> busAddress,
                                     std::chrono::milliseconds callTimeout)
    : bus_(BusKind::session, std::move(busAddress), callTimeout) {}

std::vector<std::string> MprisMediaPlayers::running() {
    std::vector<std::string> players;
    BusReply reply(
        bus_.call({"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames"}));
    if (!reply || sd_bus_message_enter_container(reply.message, 'a', "s") < 0) return players;
    const char* name = nullptr;
    while (sd_bus_message_read(reply.message, "s", &name) > 0)
        if (name && std::string_view(name).substr(0, kPrefix.size()) == kPrefix) players.emplace_back(name);
    std::sort(players.begin(), players.end());
    // Each player may cost a time-out: a bus full of them must not hold now playing for long.
    if (players.size() > kMaxPlayers) players.resize(kMaxPlayers);
    return players;
}

sd_bus_message* MprisMediaPlayers::property(const std::string& player, const char* interface,
                                            const char* name) {
    sd_bus_message* m = bus_.newCall({player.c_str(), kPath, "org.freedesktop.DBus.Properties", "Get"});
    if (!m || sd_bus_message_append(m, "ss", interface, name) < 0) {
        sd_bus_message_unref(m);
        return nullptr;
    }
    return bus_.send(m);
}

std::optional<PlayerTrack> MprisMediaPlayers::track(const std::string& player) {
    PlayerTrack track;
    {
        BusReply reply(property(player, kPlayerInterface, "PlaybackStatus"));
        const char* status = nullptr;
        if (!reply || sd_bus_message_read(reply.message, "v", "s", &status) < 0 || !status)
            return std::nullopt;
        const std::string_view s(status);
        track.status = s == "Playing"  ? PlaybackStatus::playing
                       : s == "Paused" ? PlaybackStatus::paused
                                       : PlaybackStatus::stopped;
    }
    if (track.status == PlaybackStatus::stopped) return track;
    {
        BusReply reply(property(player, kPlayerInterface, "Metadata"));
        if (!reply) return std::nullopt;
        readMetadata(reply.message, track);
    }
    BusReply reply(property(player, kRootInterface, "Identity"));
    const char* identity = nullptr;
    if (reply && sd_bus_message_read(reply.message, "v", "s", &identity) >= 0 && identity && *identity)
        track.app = identity;
    else
        track.app = player.substr(kPrefix.size());
    return track;
}

}  // namespace kestrune
