/*
 * Frames are built one at a time as callers need them and afterwards recycled through an idle
 * list, so a steady capture soon stops allocating.
 */
#include "platform/linux/xcapture/frame_pool.hpp"

namespace kestrune {

FramePool::FramePool(std::size_t capacity, std::int32_t width, std::int32_t height)
    : shared_(std::make_shared<Shared>()) {
    shared_->capacity = capacity;
    shared_->width = width;
    shared_->height = height;
}

std::shared_ptr<Nv12Frame> FramePool::acquire() {
    std::unique_ptr<Nv12Frame> frame;
    {
        std::lock_guard lock(shared_->mutex);
        if (!shared_->idle.empty()) {
            // A recycled frame still holds its old pixels.
            frame = std::move(shared_->idle.back());
            shared_->idle.pop_back();
        } else if (shared_->made < shared_->capacity) {
            ++shared_->made;
        } else {
            return nullptr;
        }
    }
    // Allocates outside the lock; made was already raised, so two callers cannot share the last
    // place.
    if (!frame) frame = std::make_unique<Nv12Frame>(Nv12Frame::make(shared_->width, shared_->height));
    auto shared = shared_;
    return std::shared_ptr<Nv12Frame>(frame.release(), [shared](Nv12Frame* f) {
        std::lock_guard lock(shared->mutex);
        shared->idle.emplace_back(f);
    });
}

}  // namespace kestrune
