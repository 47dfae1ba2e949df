#include "platform/linux/windowlist/async_window_list.hpp"

namespace kestrune {

AsyncWindowList::AsyncWindowList(Executor& main, Connect connect)
    : main_(main), connect_(std::move(connect)) {}

AsyncWindowList::~AsyncWindowList() {
    *alive_ = false;
    queue_.sync([this] { system_.reset(); });
}

void AsyncWindowList::onScreenWindows(std::function<void(std::optional<std::vector<WindowInfo>>)> done) {
    queue_.async([this, alive = alive_, done = std::move(done)] {
        if (!system_ && connect_) system_ = connect_();
        std::optional<std::vector<WindowInfo>> windows;
        if (system_) windows = system_->onScreenWindows();
        main_.post([alive, done, windows = std::move(windows)] {
            if (*alive) done(windows);
        });
    });
}

}  // namespace kestrune
