#pragma once
#include <memory>
#include <vector>

#include "fakes/call_log.hpp"
#include "platform/dns_sd.hpp"

namespace kestrune::testing {

// Keeps the services advertised now: a registration leaves the list when it is destroyed.
class FakeDnsSdAdvertiser final : public DnsSdAdvertiser, public RecordsCalls {
  public:
    FakeDnsSdAdvertiser() : RecordsCalls("dnsSd") {}
    std::shared_ptr<std::vector<DnsSdService>> advertised = std::make_shared<std::vector<DnsSdService>>();

    std::unique_ptr<DnsSdRegistration> advertise(const DnsSdService& service) override {
        record("advertise " + service.name);
        advertised->push_back(service);
        return std::make_unique<Registration>(advertised, service);
    }

  private:
    class Registration final : public DnsSdRegistration {
      public:
        Registration(std::shared_ptr<std::vector<DnsSdService>> list, DnsSdService service)
            : list_(std::move(list)), service_(std::move(service)) {}
        ~Registration() override { std::erase(*list_, service_); }

      private:
        std::shared_ptr<std::vector<DnsSdService>> list_;
        DnsSdService service_;
    };
};

}  // namespace kestrune::testing
