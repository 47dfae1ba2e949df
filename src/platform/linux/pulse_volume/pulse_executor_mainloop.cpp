/*
 * Implements PulseAudio's main loop callbacks on top of an Executor. The constructor fills api_
 * with the functions here, and PulseAudio then calls them to create, change and free events; a new
 * event finds its loop through api->userdata. I/O and time events hold the TaskHandle of their
 * current watch or timer, and arming them again cancels that one first. Deferred events have no
 * handle: their posted tasks look through a shared pointer that deferFree sets to null. Either
 * way, freeing an event cuts off its pending task before the memory goes.
 */
#include "platform/linux/pulse_volume/pulse_executor_mainloop.hpp"

#include <memory>

#include "base/timeval_delay.hpp"

// PulseAudio declares these opaque; the main loop implementation defines them.
struct pa_io_event {
    kestrune::PulseExecutorMainloop* loop;
    int fd;
    pa_io_event_flags_t events;
    pa_io_event_cb_t callback;
    void* userdata;
    pa_io_event_destroy_cb_t destroy = nullptr;
    kestrune::TaskHandle handle;
};

// The member when keeps the requested time, clock bit included, because the callback receives a
// pointer to it.
struct pa_time_event {
    kestrune::PulseExecutorMainloop* loop;
    pa_time_event_cb_t callback;
    void* userdata;
    pa_time_event_destroy_cb_t destroy = nullptr;
    struct timeval when {};
    kestrune::TaskHandle handle;
};

struct pa_defer_event {
    kestrune::PulseExecutorMainloop* loop;
    pa_defer_event_cb_t callback;
    void* userdata;
    pa_defer_event_destroy_cb_t destroy = nullptr;
    bool enabled = true;
    // True while a task for this event is queued, so enabling it twice does not queue two.
    bool posted = false;
    // Posted tasks find the event through this; null once it is freed.
    std::shared_ptr<pa_defer_event*> self;
};

namespace kestrune {
namespace {

// PulseAudio marks a time on its monotonic clock with this bit in tv_usec.
constexpr long kRealtimeClockBit = 1L << 30;

PulseExecutorMainloop* owner(pa_mainloop_api* api) {
    return static_cast<PulseExecutorMainloop*>(api->userdata);
}

// Replaces the watch to match e->events. Hang-up and error are watched as readability, so HANGUP |
// OUTPUT gives kFdReadable | kFdWritable, and readiness to read is passed on as INPUT.
void armIo(pa_io_event* e) {
    e->handle.cancel();
    e->handle = {};
    unsigned events = 0;
    if (e->events & (PA_IO_EVENT_INPUT | PA_IO_EVENT_HANGUP | PA_IO_EVENT_ERROR)) events |= kFdReadable;
    if (e->events & PA_IO_EVENT_OUTPUT) events |= kFdWritable;
    // A disabled watch is dropped rather than kept with no events, which some pollers spin on.
    if (!events) return;
    e->handle = e->loop->executor().watch(e->fd, events, [e](unsigned ready) {
        int flags = 0;
        if (ready & kFdReadable) flags |= PA_IO_EVENT_INPUT;
        if (ready & kFdWritable) flags |= PA_IO_EVENT_OUTPUT;
        // The callback may free the event: touch nothing after it.
        e->callback(e->loop->api(), e, e->fd, static_cast<pa_io_event_flags_t>(flags), e->userdata);
    });
}

pa_io_event* ioNew(pa_mainloop_api* api, int fd, pa_io_event_flags_t events, pa_io_event_cb_t cb,
                   void* userdata) {
    auto* e = new pa_io_event{owner(api), fd, events, cb, userdata, nullptr, {}};
    armIo(e);
    return e;
}

void ioEnable(pa_io_event* e, pa_io_event_flags_t events) {
    if (e->events == events) return;
    e->events = events;
    armIo(e);
}

// The watch captures e itself, so it is cancelled before the delete. The destroy callback still
// receives a whole event.
void ioFree(pa_io_event* e) {
    e->handle.cancel();
    if (e->destroy) e->destroy(e->loop->api(), e, e->userdata);
    delete e;
}

void ioSetDestroy(pa_io_event* e, pa_io_event_destroy_cb_t cb) {
    e->destroy = cb;
}

// The bit picks the clock and is cleared before the conversion, which needs plain microseconds:
// 250 with the bit set arrives as 1073742074 and becomes 250 again.
Duration delayUntil(struct timeval tv) {
    if (!(tv.tv_usec & kRealtimeClockBit)) return delayUntilWallTime(tv);
    tv.tv_usec &= ~kRealtimeClockBit;
    return delayUntilMonotonicTime(tv);
}

void armTime(pa_time_event* e, const struct timeval* tv) {
    e->handle.cancel();
    e->handle = {};
    if (!tv) return;  // disabled until restarted
    e->when = *tv;
    e->handle = e->loop->executor().after(delayUntil(*tv), [e] {
        // Cleared before the callback, which may restart the event and store a new handle;
        // clearing afterwards would lose that one.
        e->handle = {};
        // The callback may free or restart the event.
        e->callback(e->loop->api(), e, &e->when, e->userdata);
    });
}

pa_time_event* timeNew(pa_mainloop_api* api, const struct timeval* tv, pa_time_event_cb_t cb,
                       void* userdata) {
    auto* e = new pa_time_event{owner(api), cb, userdata, nullptr, {}, {}};
    armTime(e, tv);
    return e;
}

void timeRestart(pa_time_event* e, const struct timeval* tv) {
    armTime(e, tv);
}

void timeFree(pa_time_event* e) {
    e->handle.cancel();
    if (e->destroy) e->destroy(e->loop->api(), e, e->userdata);
    delete e;
}

void timeSetDestroy(pa_time_event* e, pa_time_event_destroy_cb_t cb) {
    e->destroy = cb;
}

// Queues one run of the callback. An event disabled while queued has its task clear posted and
// end, so a later enable queues it afresh. Disabling and enabling again before the task runs still
// gives one task and one call.
void postDefer(pa_defer_event* e) {
    if (!e->enabled || e->posted) return;
    e->posted = true;
    e->loop->executor().post([self = e->self] {
        pa_defer_event* event = *self;
        if (!event) return;
        event->posted = false;
        if (!event->enabled) return;
        event->callback(event->loop->api(), event, event->userdata);
        // Deferred events run once per loop pass for as long as they stay enabled.
        if (*self) postDefer(*self);
    });
}

pa_defer_event* deferNew(pa_mainloop_api* api, pa_defer_event_cb_t cb, void* userdata) {
    auto* e = new pa_defer_event{owner(api), cb, userdata, nullptr, true, false, {}};
    // Set before postDefer, whose task copies this pointer and may outlive e.
    e->self = std::make_shared<pa_defer_event*>(e);
    postDefer(e);
    return e;
}

void deferEnable(pa_defer_event* e, int enable) {
    e->enabled = enable != 0;
    postDefer(e);
}

void deferFree(pa_defer_event* e) {
    *e->self = nullptr;
    if (e->destroy) e->destroy(e->loop->api(), e, e->userdata);
    delete e;
}

void deferSetDestroy(pa_defer_event* e, pa_defer_event_destroy_cb_t cb) {
    e->destroy = cb;
}

void quit(pa_mainloop_api*, int) {}  // the executor's owner decides when it ends

}  // namespace

PulseExecutorMainloop::PulseExecutorMainloop(Executor& executor) : executor_(executor) {
    api_.userdata = this;
    api_.io_new = ioNew;
    api_.io_enable = ioEnable;
    api_.io_free = ioFree;
    api_.io_set_destroy = ioSetDestroy;
    api_.time_new = timeNew;
    api_.time_restart = timeRestart;
    api_.time_free = timeFree;
    api_.time_set_destroy = timeSetDestroy;
    api_.defer_new = deferNew;
    api_.defer_enable = deferEnable;
    api_.defer_free = deferFree;
    api_.defer_set_destroy = deferSetDestroy;
    api_.quit = quit;
}

}  // namespace kestrune
