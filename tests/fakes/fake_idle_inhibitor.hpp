/*
 * Ties the count of active inhibitions to object lifetime: each hold raises `held` when made and
 * lowers it when destroyed. A test reads the count to see whether idling is blocked now, and
 * `requests` to see who asked and why.
 */
#pragma once
// An idle inhibitor that counts the holds alive.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fakes/call_log.hpp"
#include "platform/idle_inhibitor.hpp"

namespace kestrune::testing {

class FakeIdleInhibitor final : public IdleInhibitor, public RecordsCalls {
  public:
    FakeIdleInhibitor() : RecordsCalls("inhibitor") {}

    bool refuses = false;
    int held = 0;
    std::vector<std::string> requests;

    std::unique_ptr<InhibitorHold> inhibitIdle(const std::string& who, const std::string& why) override {
        requests.push_back(who + ": " + why);
        record("inhibitIdle " + who);
        // The request is already noted here, so a refused one shows in `requests` while `held`
        // stays the same.
        if (refuses) return nullptr;
        return std::make_unique<Hold>(held);
    }

  private:
    class Hold final : public InhibitorHold {
      public:
        explicit Hold(int& count) : count_(count) { ++count_; }
        ~Hold() override { --count_; }

      private:
        // Refers to the `held` field of the fake, which must therefore outlive its holds.
        int& count_;
    };
};

}  // namespace kestrune::testing
