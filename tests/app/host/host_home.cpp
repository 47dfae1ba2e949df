/*
 * Prepares private folders for a run of the host program, can store a pairing in them, and finds
 * the loopback ports a process listens on. The stored pairing has to be written before the program
 * is launched, and the environment then points the program at the same folders. The port search
 * joins two views of /proc: a process's open descriptors give socket inodes, and the kernel's TCP
 * table gives the address and port for each inode.
 */
#include "app/host/host_home.hpp"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "app/settings/host_settings.hpp"
#include "app/settings/json_settings_file.hpp"
#include "base/logger.hpp"
#include "pairing/host_identity.hpp"
#include "platform/linux/secrets/remembered_secret_store.hpp"
#include "support/key_file.hpp"

namespace kestrune::testing {
namespace {

constexpr const char* kHostID = "7A1D6C2E-3B4F-4E5A-9C8D-0F1E2D3C4B5A";
const std::string kSecretHex = "3c557dd2eabe84aea9e476fbe0204ae02813e14bad363a693697252b9e82e86e";

// Returns an empty set when the process is gone or its descriptors cannot be listed.
std::set<unsigned long> socketInodes(pid_t pid) {
    std::set<unsigned long> inodes;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return inodes;
    while (dirent* e = ::readdir(dir)) {
        // readlink adds no terminator, so the zeroed buffer and the size less one keep the text
        // ended for sscanf.
        char target[128] = {};
        const std::string link = folder + "/" + e->d_name;
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        unsigned long inode = 0;
        if (n > 0 && std::sscanf(target, "socket:[%lu]", &inode) == 1) inodes.insert(inode);
    }
    ::closedir(dir);
    return inodes;
}

// Reads the IPv4 table only, so a listener on ::1 is not reported.
std::set<int> loopbackPortsOf(const std::set<unsigned long>& inodes) {
    std::set<int> ports;
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    std::getline(tcp, line);  // the heading
    while (std::getline(tcp, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits;
        unsigned long uid = 0, timeout = 0, inode = 0;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
              timeout >> inode))
            continue;
        // 0A: listening; 0100007F: 127.0.0.1 as the kernel writes it.
        if (state != "0A" || !inodes.count(inode) || local.rfind("0100007F:", 0) != 0) continue;
        // The port follows the nine-character prefix in hexadecimal: "0100007F:CA9E" gives 51870.
        ports.insert(std::stoi(local.substr(9), nullptr, 16));
    }
    return ports;
}

void makeFolder(const std::string& path) {
    ::mkdir(path.c_str(), 0700);
}

}  // namespace

// The paths are built from dir_, so dir_ must stay declared before them in the class.
HostHome::HostHome()
    : home_(dir_.file("home")),
      config_(dir_.file("config")),
      data_(dir_.file("data")),
      runtime_(dir_.file("runtime")) {
    for (const auto& path : {home_, config_, data_, runtime_}) makeFolder(path);
}

bool HostHome::pair() {
    // The store's notice about where it keeps the key is the program's to give, not the test's.
    setLogSink([](const LogRecord&) {});
    // Restores the default log sink on every return, the early failures included.
    struct Restore {
        ~Restore() { setLogSink({}); }
    } restore;
    // The program's own stores, as it will open them: the remembered choice says "file".
    RememberedSecretStore secrets(data_, nullptr);
    Bytes secret;
    if (!fromHex(kSecretHex, secret)) return false;
    if (HostIdentity::save(secrets, kHostID, secret) != kSecretStatusOK) return false;
    {
        JsonSettingsFile settings(config_ + "/" + std::string(kLogSubsystem));
        settings.setValue(settings_key::pairedDeviceCount, 1);
        // Pending writes are finished first, so that the failure count below covers this one.
        settings.drain();
        if (settings.failedWrites() != 0) return false;
    }
    keyFile_ = writeKeyFile(dir_.file("key"), kSecretHex);
    return !keyFile_.empty();
}

// Takes the display's options by value and overrides only these variables, so the rest of its
// environment is kept.
SpawnOptions HostHome::spawnOptions(SpawnOptions display) const {
    display.env["HOME"] = home_;
    display.env["XDG_CONFIG_HOME"] = config_;
    display.env["XDG_DATA_HOME"] = data_;
    display.env["XDG_RUNTIME_DIR"] = runtime_;
    // A bus that is not there: nothing may start one on the test's display either.
    display.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + dir_.file("no-session-bus");
    display.env["PULSE_SERVER"] = "unix:" + dir_.file("no-sound-server");
    return display;
}

std::string HostHome::settingsPath() const {
    return config_ + "/" + std::string(kLogSubsystem) + "/settings.json";
}

std::string HostHome::autostartPath() const {
    return config_ + "/autostart/" + std::string(kLogSubsystem) + ".desktop";
}

std::optional<int> loopbackListeningPort(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Signal 0 delivers nothing and only tests whether the process exists.
        if (::kill(pid, 0) != 0) return std::nullopt;
        // The set is ordered, so the lowest port wins if there are several. The look comes before
        // the deadline check, so even a zero timeout looks once.
        if (const auto ports = loopbackPortsOf(socketInodes(pid)); !ports.empty()) return *ports.begin();
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::set<int> loopbackListeningPorts(pid_t pid) {
    return loopbackPortsOf(socketInodes(pid));
}

}  // namespace kestrune::testing
