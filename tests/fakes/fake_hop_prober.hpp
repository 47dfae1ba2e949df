#pragma once
#include <functional>
#include <string>
#include <vector>

#include "base/executor.hpp"
#include "fakes/call_log.hpp"
#include "platform/hop_prober.hpp"

namespace kestrune::testing {

// Answers every trace with the scripted hops, posted to the executor as the real prober does.
class FakeHopProber final : public HopProber, public RecordsCalls {
  public:
    explicit FakeHopProber(Executor& main) : RecordsCalls("hops"), main_(main) {}
    std::vector<Hop> hops;
    std::vector<std::uint32_t> targets;
    std::vector<HopProbeOptions> options;

    void trace(std::uint32_t target, HopProbeOptions o,
               std::function<void(std::vector<Hop>)> onDone) override {
        targets.push_back(target);
        record("trace " + std::to_string(target));
        options.push_back(o);
        main_.post([onDone = std::move(onDone), h = hops] { onDone(h); });
    }

  private:
    Executor& main_;
};

}  // namespace kestrune::testing
