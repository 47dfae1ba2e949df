#pragma once
// A small X client for input tests: a focused window over the whole screen that records every key,
// button and motion event it receives, with the keysym and text xkbcommon reads from it. It runs on
// its own thread and X connection, like any other program on the display.
#include <xcb/xcb.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrune::testing {

struct RecordedEvent {
    enum class Kind { keyPress, keyRelease, buttonPress, buttonRelease, motion };
    Kind kind;
    std::uint8_t detail = 0;  // keycode or button
    std::uint32_t keysym = 0;
    std::string text;         // UTF-8 the key types in the event's state
    std::uint16_t state = 0;  // modifier and button mask
    int x = 0;
    int y = 0;
    std::chrono::steady_clock::time_point received;
};

class InputRecorder {
  public:
    explicit InputRecorder(const std::string& display);
    ~InputRecorder();
    InputRecorder(const InputRecorder&) = delete;
    InputRecorder& operator=(const InputRecorder&) = delete;

    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }

    std::vector<RecordedEvent> events() const;
    void clear();
    // Waits (real time) until pred holds for the events so far.
    bool waitFor(const std::function<bool(const std::vector<RecordedEvent>&)>& pred,
                 std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    // Waits until `count` events of the kind arrived.
    bool waitForCount(RecordedEvent::Kind kind, std::size_t count,
                      std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    // The text of every key press, in order.
    std::string typedText() const;

  private:
    void run();
    void reloadKeymap();
    void record(const xcb_generic_event_t* event);

    xcb_connection_t* connection_ = nullptr;
    xcb_window_t window_ = 0;
    std::int32_t device_ = -1;
    std::uint8_t xkbFirstEvent_ = 0;
    struct Xkb;
    Xkb* xkb_ = nullptr;
    int wakeFds_[2] = {-1, -1};
    bool ok_ = false;
    std::string error_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<RecordedEvent> events_;
    std::thread thread_;
};

std::size_t countKind(const std::vector<RecordedEvent>& events, RecordedEvent::Kind kind);
// The text of the key presses among the events, in order.
std::string typedText(const std::vector<RecordedEvent>& events);

}  // namespace kestrune::testing
