#pragma once
// A fixed number of NV12 frames of one size, handed out as shared pointers that come back to the
// pool when the last holder lets go. When all are out, acquire() gives none and the grab is dropped.
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/nv12_frame.hpp"

namespace kestrune {

class FramePool {
  public:
    FramePool(std::size_t capacity, std::int32_t width, std::int32_t height);
    std::shared_ptr<Nv12Frame> acquire();
    std::size_t capacity() const { return shared_->capacity; }

  private:
    struct Shared {
        std::mutex mutex;
        std::vector<std::unique_ptr<Nv12Frame>> idle;
        std::size_t made = 0;
        std::size_t capacity = 0;
        std::int32_t width = 0;
        std::int32_t height = 0;
    };
    // Frames still out keep the shared part alive after the pool is gone.
    std::shared_ptr<Shared> shared_;
};

}  // namespace kestrune
