#pragma once
// Descriptor watches polled with poll(2); used by the executors that are not Qt's.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "base/executor.hpp"

namespace kestrune {

class FdWatchSet {
  public:
    TaskHandle add(int fd, unsigned events, std::function<void(unsigned)> fn);
    void update(const TaskHandle& handle, unsigned events);
    // Waits up to timeoutMs (-1: forever) for a watched descriptor or one of extraFds to be readable,
    // then calls the callbacks of the ready watches. Returns the extra descriptors that were readable.
    std::vector<int> pollOnce(int timeoutMs, const std::vector<int>& extraFds = {});
    bool empty() const;

  private:
    struct Watch {
        int fd;
        unsigned events;
        std::shared_ptr<bool> cancelled;
        std::shared_ptr<std::function<void(unsigned)>> fn;
    };
    std::map<std::uint64_t, Watch> watches_;
    std::uint64_t next_ = 0;
};

}  // namespace kestrune
