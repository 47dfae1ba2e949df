#pragma once
// Reads a rectangle of a window or pixmap into memory shared with the X server (MIT-SHM), or with
// a plain GetImage when the server offers no shared memory. 32 bits per pixel only.
#include <xcb/shm.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/linux/xcapture/nv12_converter.hpp"
#include "platform/linux/xcapture/x_connection.hpp"

namespace kestrune {

class ShmGrabber {
  public:
    explicit ShmGrabber(const XConnection& x);
    ~ShmGrabber();
    ShmGrabber(const ShmGrabber&) = delete;
    ShmGrabber& operator=(const ShmGrabber&) = delete;

    bool usesSharedMemory() const { return shmAvailable_; }
    // The pixels, valid until the next grab; none when the server refused (a drawable that is
    // gone, or a rectangle outside it).
    std::optional<BgrxImage> grab(xcb_drawable_t drawable, std::int16_t x, std::int16_t y,
                                  std::uint16_t width, std::uint16_t height);

  private:
    bool ensureSegment(std::size_t bytes);
    void releaseSegment();

    const XConnection& x_;
    bool shmAvailable_ = false;
    xcb_shm_seg_t segment_ = 0;
    std::uint8_t* memory_ = nullptr;
    std::size_t size_ = 0;
    std::vector<std::uint8_t> fallback_;
};

}  // namespace kestrune
