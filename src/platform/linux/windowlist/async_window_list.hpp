#pragma once
// The on-screen window list read off the main executor: each request runs the window system's round
// trips on the list's own queue, with a window system of its own, and hands the result back on the
// main executor.
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/executor.hpp"
#include "base/serial_queue.hpp"
#include "platform/window_system.hpp"

namespace kestrune {

class AsyncWindowList {
  public:
    // Makes the queue's window system (X11WindowSystem::connect in the program); none when the
    // display cannot be reached. Called on the queue, again after a failure.
    using Connect = std::function<std::unique_ptr<WindowSystem>()>;

    // main must outlive the list.
    AsyncWindowList(Executor& main, Connect connect);
    ~AsyncWindowList();

    // done gets the windows front to back, or none when the display cannot be reached. Never called
    // after the list is gone.
    void onScreenWindows(std::function<void(std::optional<std::vector<WindowInfo>>)> done);

  private:
    Executor& main_;
    Connect connect_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::unique_ptr<WindowSystem> system_;  // the queue's
    SerialQueue queue_{"window-list"};      // declared last: joined before the rest goes
};

}  // namespace kestrune
