#include "base/fd_watch_set.hpp"

#include <poll.h>

namespace kestrune {

TaskHandle FdWatchSet::add(int fd, unsigned events, std::function<void(unsigned)> fn) {
    auto cancelled = std::make_shared<bool>(false);
    watches_.emplace(next_++, Watch{fd, events, cancelled,
                                    std::make_shared<std::function<void(unsigned)>>(std::move(fn))});
    return TaskHandle(cancelled);
}

void FdWatchSet::update(const TaskHandle& handle, unsigned events) {
    for (auto& [id, w] : watches_) {
        if (w.cancelled.get() == handle.key()) w.events = events;
    }
}

bool FdWatchSet::empty() const {
    for (const auto& [id, w] : watches_) {
        if (!*w.cancelled) return false;
    }
    return true;
}

std::vector<int> FdWatchSet::pollOnce(int timeoutMs, const std::vector<int>& extraFds) {
    std::erase_if(watches_, [](const auto& entry) { return *entry.second.cancelled; });
    std::vector<pollfd> fds;
    std::vector<std::uint64_t> ids;
    for (int fd : extraFds) fds.push_back({fd, POLLIN, 0});
    for (const auto& [id, w] : watches_) {
        short ev = 0;
        if (w.events & kFdReadable) ev |= POLLIN;
        if (w.events & kFdWritable) ev |= POLLOUT;
        // A watch waiting for nothing is left out: a hung-up descriptor would wake poll at once, forever.
        fds.push_back({ev ? w.fd : -1, ev, 0});
        ids.push_back(id);
    }
    std::vector<int> readyExtra;
    if (::poll(fds.data(), fds.size(), timeoutMs) <= 0) return readyExtra;
    for (std::size_t i = 0; i < extraFds.size(); ++i) {
        if (fds[i].revents) readyExtra.push_back(fds[i].fd);
    }
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const auto& pfd = fds[extraFds.size() + i];
        if (!pfd.revents) continue;
        auto it = watches_.find(ids[i]);
        // An earlier callback in this round may have cancelled this watch.
        if (it == watches_.end() || *it->second.cancelled) continue;
        unsigned events = 0;
        // Errors and hang-ups wake both directions so the owner sees the failure on its next read or write.
        if (pfd.revents & (POLLIN | POLLHUP | POLLERR)) events |= kFdReadable;
        if (pfd.revents & (POLLOUT | POLLHUP | POLLERR)) events |= kFdWritable;
        events &= it->second.events;
        if (!events) continue;
        auto fn = it->second.fn;  // the callback may cancel its own watch
        (*fn)(events);
    }
    return readyExtra;
}

}  // namespace kestrune
