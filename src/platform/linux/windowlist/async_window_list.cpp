#include "platform/linux/windowlist/async_window_list.hpp"

#include "platform/linux/x11windows/x11_window_system.hpp"

namespace kestrune {

AsyncWindowList::AsyncWindowList(Executor& main, std::string display)
    : main_(main), display_(std::move(display)) {}

AsyncWindowList::~AsyncWindowList() {
    *alive_ = false;
    queue_.sync([this] { system_.reset(); });
}

void AsyncWindowList::onScreenWindows(std::function<void(std::optional<std::vector<WindowInfo>>)> done) {
    queue_.async([this, alive = alive_, done = std::move(done)] {
        if (!system_) system_ = X11WindowSystem::connect(display_);
        std::optional<std::vector<WindowInfo>> windows;
        if (system_) windows = system_->onScreenWindows();
        main_.post([alive, done, windows = std::move(windows)] {
            if (*alive) done(windows);
        });
    });
}

}  // namespace kestrune
