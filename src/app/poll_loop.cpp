#include "app/poll_loop.hpp"

namespace kestrune {

std::shared_ptr<PollLoop> PollLoop::create(Executor& main, std::weak_ptr<PollDuties> duties) {
    return std::make_shared<PollLoop>(main, std::move(duties));
}

PollLoop::PollLoop(Executor& main, std::weak_ptr<PollDuties> duties)
    : main_(main), duties_(std::move(duties)) {}

PollLoop::~PollLoop() {
    pollTask_.cancel();
}

void PollLoop::start() {
    if (started_) return;
    started_ = true;
    sleep();
}

void PollLoop::sleep() {
    // Armed only once the tick is over: a slow tick delays the next one instead of piling up.
    std::weak_ptr<PollLoop> weak = shared_from_this();
    pollTask_ = main_.after(kPeriod, [weak] {
        auto self = weak.lock();
        if (!self) return;
        auto duties = self->duties_.lock();
        if (!duties) return;  // the controller is gone: so is the loop
        self->runTick(*duties);
        self->sleep();
    });
}

void PollLoop::runTick() {
    if (auto duties = duties_.lock()) runTick(*duties);
}

void PollLoop::runTick(PollDuties& duties) {
    const std::int64_t t = ++tick_;
    if (onTick) onTick(t);
    if (!duties.allPermissionsGranted() || t % kPermissionTicks == 0) duties.refreshPermissions();
    duties.tickClient();
    if (t % kAddressTicks == 0) {
        duties.refreshTailscaleAddress();
        duties.refreshSharedAddresses(false);
    }
    if (t % kKeepAwakeTicks == 0) duties.updateKeepAwake();
    if (t % kRepublishTicks == 0) duties.refreshSharedAddresses(true);
    if (t % kUpdateTicks == kFirstUpdateTick) duties.checkForUpdateIfDue();
    duties.sampleCPU();
}

}  // namespace kestrune
