#pragma once
// Stand-ins for what a session reaches besides its peer: a streamer that records its control chain
// and a clipboard whose reads the test completes by hand.
#include <functional>
#include <string>
#include <vector>

#include "platform/clipboard.hpp"
#include "platform/keyboard_layout_source.hpp"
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

class FakeClipboard final : public Clipboard {
  public:
    struct PendingRead {
        std::int64_t changeCount;
        std::vector<std::string> skipTypes;
        std::size_t maxBytes;
        std::function<void(ClipboardRead)> done;
    };

    std::int64_t count = 7;
    std::vector<PendingRead> reads;
    std::vector<std::string> written;

    std::int64_t changeCount() override { return count; }
    void read(std::vector<std::string> skipTypes, std::size_t maxBytes,
              std::function<void(ClipboardRead)> done) override {
        reads.push_back({count, std::move(skipTypes), maxBytes, std::move(done)});
    }
    std::int64_t write(const std::string& text) override {
        written.push_back(text);
        return ++count;
    }

    // Another program copies something.
    void copy() { ++count; }
    // Answers the oldest read as an owner offering these types and text would, honouring the skip
    // list and the byte limit as the real reader does.
    void answer(std::vector<std::string> types, std::optional<std::string> text) {
        PendingRead r = std::move(reads.front());
        reads.erase(reads.begin());
        ClipboardRead result{r.changeCount, types, std::nullopt, false};
        bool skipped = false;
        for (const auto& t : r.skipTypes)
            for (const auto& have : types) skipped |= t == have;
        if (!skipped && text) {
            if (text->size() > r.maxBytes)
                result.isTooLong = true;
            else
                result.text = std::move(text);
        }
        r.done(std::move(result));
    }
};

class FakeLayoutSource final : public KeyboardLayoutSource {
  public:
    std::optional<KeyboardLayoutSnapshot> layout =
        KeyboardLayoutSnapshot{"English (US)", std::vector<std::string>{"eng"}, "pc105", "us", nullptr};
    std::optional<KeyboardLayoutSnapshot> current() override { return layout; }
    void setOnChange(std::function<void()>) override {}
};

}  // namespace kestrune::testing
