#pragma once
// Stand-ins for what a session reaches besides its peer: a streamer that records its control chain;
// the clipboard and the layout source are the shared fakes.
#include <functional>
#include <string>
#include <vector>

#include "fakes/fake_clipboard.hpp"
#include "fakes/fake_keyboard_layout_source.hpp"
#include "session/session_streamer.hpp"

namespace kestrune::testing {

class FakeSessionStreamer final : public SessionStreamer {
  public:
    std::vector<std::string> log;  // "start WxH@fps", "stop", "keyframe", "hook set", "hook cleared"
    std::function<void()> onUnexpectedStop;
    std::vector<TimedMediaSink> sinks;
    Rect bounds{0, 0, 1920, 1080};
    std::optional<std::uint32_t> window;

    void setOnUnexpectedStop(std::function<void()> handler) override {
        log.push_back(handler ? "hook set" : "hook cleared");
        onUnexpectedStop = std::move(handler);
    }
    // Starts answer at once unless holdStarts is set; then the test answers them from `starts`.
    bool holdStarts = false;
    bool startsSucceed = true;
    std::vector<std::function<void(bool)>> starts;

    void enqueueStart(const StreamRequest& r, TimedMediaSink sink, std::function<void(bool)> done) override {
        log.push_back("start " + std::to_string(r.maxPixelWidth) + "x" + std::to_string(r.maxPixelHeight) +
                      "@" + std::to_string(r.framesPerSecond));
        sinks.push_back(std::move(sink));
        if (holdStarts)
            starts.push_back(std::move(done));
        else if (done)
            done(startsSucceed);
    }
    void enqueueStop() override { log.push_back("stop"); }
    void requestKeyframe() override { log.push_back("keyframe"); }
    Rect displayBounds() const override { return bounds; }
    void setDisplayBounds(const Rect& b) override { bounds = b; }
    std::optional<std::uint32_t> capturedWindowID() const override { return window; }

    int count(const std::string& entry) const {
        int n = 0;
        for (const auto& e : log) n += e == entry;
        return n;
    }
};

}  // namespace kestrune::testing
