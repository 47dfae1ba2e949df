/*
 * Models service advertising by lifetime: `advertise` adds the service to `active` and returns a
 * handle whose destructor takes it out again. A test sees what is on offer by reading that list.
 */
#pragma once
#include <algorithm>
#include <memory>
#include <vector>

#include "fakes/call_log.hpp"
#include "platform/dns_sd.hpp"

namespace kestrune::testing {

// Keeps the services advertised now: a registration leaves the list when it is destroyed.
class FakeDnsSdAdvertiser final : public DnsSdAdvertiser, public RecordsCalls {
  public:
    FakeDnsSdAdvertiser() : RecordsCalls("dnsSd") {}
    std::vector<DnsSdService> active;

    std::unique_ptr<DnsSdRegistration> advertise(const DnsSdService& service) override {
        record("advertise " + service.name);
        active.push_back(service);
        return std::make_unique<Registration>(this, service);
    }

  private:
    struct Registration final : DnsSdRegistration {
        Registration(FakeDnsSdAdvertiser* owner, DnsSdService service)
            : owner_(owner), service_(std::move(service)) {}
        ~Registration() override {
            auto& a = owner_->active;
            // Erases the first equal entry, so of two identical registrations one stays listed
            // until its own handle goes.
            a.erase(std::find(a.begin(), a.end(), service_));
        }
        // Not owned: the advertiser must outlive the registrations it hands out.
        FakeDnsSdAdvertiser* owner_;
        DnsSdService service_;
    };
};

}  // namespace kestrune::testing
