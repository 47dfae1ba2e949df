#pragma once
// DNS-SD through avahi-daemon (Avahi client on the system bus). When the daemon is absent or goes
// away, the services wait and are registered again once it is back; a name collision picks the
// next alternative name ("Office Mac #2").
#include <memory>

#include "base/executor.hpp"
#include "platform/dns_sd.hpp"

namespace kestrune {

class AvahiAdvertiser final : public DnsSdAdvertiser {
  public:
    explicit AvahiAdvertiser(Executor& executor);
    ~AvahiAdvertiser() override;
    AvahiAdvertiser(const AvahiAdvertiser&) = delete;
    AvahiAdvertiser& operator=(const AvahiAdvertiser&) = delete;

    std::unique_ptr<DnsSdRegistration> advertise(const DnsSdService& service) override;

    // Instance names are at most 63 bytes; longer ones are cut at a character boundary.
    static std::string validName(const std::string& name);

    class Core;

  private:
    std::shared_ptr<Core> core_;
};

}  // namespace kestrune
