/*
 * Replaces the platform interfaces with plain public fields: a test sets the answers beforehand,
 * runs the service, then compares the recorded lines or counters. Setters leave the answers of
 * later reads alone, except for caps lock, whose new state is kept. The audio fake can also raise
 * a change notice, and the idle fake counts holds by their lifetime. Nothing here locks, so a fake
 * must not be used from two threads at once.
 */
#pragma once
// Desktop stand-ins for the system services: each records what it was asked, as readable lines.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio_output.hpp"
#include "platform/desktop_controls.hpp"
#include "platform/idle_inhibitor.hpp"
#include "platform/power_source.hpp"
#include "platform/session_lock.hpp"

namespace kestrune::testing {

class FakeDesktopControls final : public DesktopControls {
  public:
    std::vector<std::string> log;
    // nullopt plays a keyboard whose state can't be read.
    std::optional<bool> capsLock = false;
    bool hasDesktops = true;

    void tapKey(DesktopKey key) override { log.push_back("key " + std::to_string(int(key))); }
    std::optional<bool> isCapsLockOn() override { return capsLock; }
    void setCapsLock(bool on) override {
        log.push_back(on ? "caps on" : "caps off");
        capsLock = on;
    }
    void wakeDisplay() override { log.push_back("wake"); }
    bool switchDesktop(int step) override {
        log.push_back("desktop " + std::to_string(step));
        return hasDesktops;
    }
    bool toggleShowingDesktop() override {
        log.push_back("show desktop");
        return hasDesktops;
    }
};

class FakeSessionLock final : public SessionLock {
  public:
    std::optional<bool> locked = true;
    std::optional<bool> onConsole = true;
    bool locks = true;
    int reads = 0;
    // Reads count from 1: with 3, the first two reads give locked as it stands, and the third sets
    // it to false for good. The default -1 matches no read.
    int unlocksAtRead = -1;  // the lock goes away at this read (the user typed the rest)
    std::vector<std::string> log;

    std::optional<bool> isLocked() override {
        if (++reads == unlocksAtRead) locked = false;
        return locked;
    }
    std::optional<bool> isOnConsole() override { return onConsole; }
    // Does not change locked; a test that needs the new state sets it itself.
    bool lock() override {
        log.push_back("lock");
        return locks;
    }
};

class FakeAudioOutput final : public AudioOutput {
  public:
    std::optional<AudioOutputState> state = AudioOutputState{"speakers", 0.3, false};
    std::vector<std::string> log;

    std::optional<AudioOutputState> defaultOutput() const override { return state; }
    // std::to_string writes six decimals, so 0.5 is logged as 0.500000. The volume in state stays
    // as it was.
    void setVolume(const std::string& device, double volume) override {
        log.push_back("volume " + device + " " + std::to_string(volume));
    }
    void setMuted(const std::string& device, bool muted) override {
        log.push_back((muted ? "mute " : "unmute ") + device);
    }
    // The state is replaced before the notice, so a handler that reads back sees the new device.
    void change(std::optional<AudioOutputState> s) {
        state = std::move(s);
        if (onChange) onChange();
    }
};

class FakePowerSource final : public PowerSource {
  public:
    bool onAC = true;
    bool isOnACPower() override { return onAC; }
};

class FakeIdleInhibitor final : public IdleInhibitor {
  public:
    bool refuses = false;
    int held = 0;
    std::vector<std::string> requests;

    std::unique_ptr<InhibitorHold> inhibitIdle(const std::string& who, const std::string& why) override {
        // Recorded before the refusal check, so refused requests are listed too.
        requests.push_back(who + ": " + why);
        if (refuses) return nullptr;
        return std::make_unique<Hold>(held);
    }

  private:
    class Hold final : public InhibitorHold {
      public:
        // Counts up while the hold lives and down on destruction, so held is the number of open
        // holds. It keeps a reference to that field, so the inhibitor must outlive its holds.
        explicit Hold(int& count) : count_(count) { ++count_; }
        ~Hold() override { --count_; }

      private:
        int& count_;
    };
};

}  // namespace kestrune::testing
