#pragma once
// The on-screen window list read off the main executor: each request runs the X round trips on the
// list's own queue and connection and hands the result back on the main executor.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/executor.hpp"
#include "base/serial_queue.hpp"
#include "platform/window_system.hpp"

namespace kestrune {

class AsyncWindowList {
  public:
    // display: ":N"; empty uses $DISPLAY. main must outlive the list.
    explicit AsyncWindowList(Executor& main, std::string display = {});
    ~AsyncWindowList();

    // done gets the windows front to back, or none when the display cannot be reached. Never called
    // after the list is gone.
    void onScreenWindows(std::function<void(std::optional<std::vector<WindowInfo>>)> done);

  private:
    Executor& main_;
    std::string display_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::unique_ptr<WindowSystem> system_;  // the queue's
    SerialQueue queue_{"window-list"};      // declared last: joined before the rest goes
};

}  // namespace kestrune
