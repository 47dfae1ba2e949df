#pragma once
// The host's one-second loop: every periodic duty of the controller runs from here, on the main
// executor. It sleeps first and works after, so the period is one second plus the tick's own time.
// Every duty must read caches or make bounded calls: a tick that waited would stall the whole host.
#include <cstdint>
#include <functional>
#include <memory>

#include "base/executor.hpp"

namespace kestrune {

// What the loop asks of its owner (the host controller), duty by duty.
class PollDuties {
  public:
    virtual ~PollDuties() = default;

    virtual bool allPermissionsGranted() const = 0;
    virtual void refreshPermissions() = 0;
    // The client's once-a-second duties (ClientSession::tick): its host state, and when it is
    // primary its followed window, clipboard and app list. Nothing when there is no client; other
    // sessions get nothing.
    virtual void tickClient() = 0;
    // Reads the Tailscale address and stores it when it differs.
    virtual void refreshTailscaleAddress() = 0;
    virtual void refreshSharedAddresses(bool force) = 0;
    // Keep-awake's power test and the plugged-in reading.
    virtual void updateKeepAwake() = 0;
    virtual void checkForUpdateIfDue() = 0;
    // Moves the CPU meter's window so the status reports about the last second; the value is unused.
    virtual void sampleCPU() = 0;
};

class PollLoop final : public std::enable_shared_from_this<PollLoop> {
  public:
    static constexpr Duration kPeriod = std::chrono::seconds(1);
    static constexpr std::int64_t kPermissionTicks = 20;  // while all are granted; else every tick
    static constexpr std::int64_t kAddressTicks = 5;
    static constexpr std::int64_t kKeepAwakeTicks = 10;
    static constexpr std::int64_t kRepublishTicks = 1800;
    static constexpr std::int64_t kUpdateTicks = 3600;
    static constexpr std::int64_t kFirstUpdateTick = 60;

    // The loop holds its duties weakly and ends once they are gone.
    static std::shared_ptr<PollLoop> create(Executor& main, std::weak_ptr<PollDuties> duties);
    ~PollLoop();
    PollLoop(const PollLoop&) = delete;
    PollLoop& operator=(const PollLoop&) = delete;

    // Starts the sleep before the first tick; a second call does nothing.
    void start();
    // One tick now, as the loop runs it after each sleep.
    void runTick();

    // Ticks since start-up; the first one comes about a second after start().
    std::int64_t tick() const { return tick_; }
    // After every increment, before the tick's duties.
    std::function<void(std::int64_t tick)> onTick;

    PollLoop(Executor& main, std::weak_ptr<PollDuties> duties);  // use create()

  private:
    void sleep();
    void runTick(PollDuties& duties);

    Executor& main_;
    std::weak_ptr<PollDuties> duties_;
    std::int64_t tick_ = 0;
    bool started_ = false;
    TaskHandle pollTask_;
};

}  // namespace kestrune
