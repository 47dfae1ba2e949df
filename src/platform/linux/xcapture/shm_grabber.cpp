/*
 * Copies a rectangle of a drawable into memory the grabber owns, as 32-bit pixels without row
 * padding. grab asks ensureSegment for a large enough shared segment and has the server write into
 * it; if none can be set up, that call uses a plain GetImage and the next one tries again. The
 * connection is held by reference and must outlive the grabber, whose destructor still uses it.
 */
#include "platform/linux/xcapture/shm_grabber.hpp"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstring>

namespace kestrune {

ShmGrabber::ShmGrabber(const XConnection& x) : x_(x) {
    XcbReply<xcb_shm_query_version_reply_t> v(
        xcb_shm_query_version_reply(x.get(), xcb_shm_query_version(x.get()), nullptr));
    // A reply shows only that the server knows the extension; attaching can still fail, as with a
    // remote display.
    shmAvailable_ = v != nullptr;
}

ShmGrabber::~ShmGrabber() {
    releaseSegment();
}

void ShmGrabber::releaseSegment() {
    if (!memory_) return;
    // On a lost connection only the local mapping is left to release.
    if (!x_.hasError()) {
        xcb_shm_detach(x_.get(), segment_);
        xcb_flush(x_.get());
    }
    ::shmdt(memory_);
    memory_ = nullptr;
    size_ = 0;
}

bool ShmGrabber::ensureSegment(std::size_t bytes) {
    // The segment only grows: one made for 1920x1080 (8294400 bytes) also serves 1280x720.
    if (memory_ && size_ >= bytes) return true;
    releaseSegment();
    const int id = ::shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) return false;
    void* mem = ::shmat(id, nullptr, 0);
    if (mem == reinterpret_cast<void*>(-1)) {
        ::shmctl(id, IPC_RMID, nullptr);
        return false;
    }
    segment_ = xcb_generate_id(x_.get());
    // Waiting for the result here keeps the removal mark below from overtaking the server's
    // attach.
    XcbReply<xcb_generic_error_t> err(xcb_request_check(
        x_.get(), xcb_shm_attach_checked(x_.get(), segment_, static_cast<std::uint32_t>(id), 0)));
    // Marked for removal now: it goes away with the last detach, also if this process dies.
    ::shmctl(id, IPC_RMID, nullptr);
    if (err) {
        ::shmdt(mem);
        return false;
    }
    memory_ = static_cast<std::uint8_t*>(mem);
    size_ = bytes;
    return true;
}

std::optional<BgrxImage> ShmGrabber::grab(xcb_drawable_t drawable, std::int16_t x, std::int16_t y,
                                          std::uint16_t width, std::uint16_t height) {
    if (width == 0 || height == 0) return std::nullopt;
    // Widened first, since 65535 x 65535 would overflow an int.
    const std::size_t bytes = std::size_t(width) * height * 4;
    xcb_connection_t* c = x_.get();
    if (shmAvailable_ && ensureSegment(bytes)) {
        XcbReply<xcb_shm_get_image_reply_t> r(xcb_shm_get_image_reply(
            c,
            xcb_shm_get_image(c, drawable, x, y, width, height, ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment_, 0),
            nullptr));
        // A refused grab ends here without trying GetImage.
        if (!r || r->size < bytes) return std::nullopt;
        return BgrxImage{memory_, width, height, std::int32_t(width) * 4};
    }
    XcbReply<xcb_get_image_reply_t> r(xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, x, y, width, height, ~0u), nullptr));
    if (!r || std::size_t(xcb_get_image_data_length(r.get())) < bytes) return std::nullopt;
    // Copied because the reply's data goes away with r.
    fallback_.assign(xcb_get_image_data(r.get()), xcb_get_image_data(r.get()) + bytes);
    return BgrxImage{fallback_.data(), width, height, std::int32_t(width) * 4};
}

}  // namespace kestrune
