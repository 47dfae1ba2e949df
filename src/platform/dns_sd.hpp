#pragma once
// DNS-SD (Bonjour) advertising of the host's listeners. Advertising is best effort: the listeners
// work without it, the phone also learns the host's addresses in other ways.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kestrune {

struct DnsSdService {
    std::string name;  // instance name; the advertiser renames it after a collision
    std::string type;  // "_quorvale._tcp"
    std::uint16_t port = 0;
    std::vector<std::pair<std::string, std::string>> txt;

    bool operator==(const DnsSdService&) const = default;
};

// One advertised service; it is withdrawn when the registration is destroyed.
class DnsSdRegistration {
  public:
    virtual ~DnsSdRegistration() = default;
};

class DnsSdAdvertiser {
  public:
    virtual ~DnsSdAdvertiser() = default;
    // Executor thread only. Keeps the service advertised (again after a daemon restart) until the
    // registration goes away.
    virtual std::unique_ptr<DnsSdRegistration> advertise(const DnsSdService& service) = 0;
};

}  // namespace kestrune
