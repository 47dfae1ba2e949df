/*
 * Implements Avahi's poll interface with executor watches and timers. Avahi calls the functions in
 * the api_ table, and each one finds its executor through the AvahiExecutorPoll stored as
 * userdata. Watches and timeouts are heap objects that belong to Avahi until it calls the matching
 * free function, which cancels the executor handle before deleting, since the pending callback
 * holds a raw pointer.
 */
#include "platform/linux/avahi/avahi_executor_poll.hpp"

#include "base/timeval_delay.hpp"

// Avahi declares these opaque; the poll implementation defines them.
struct AvahiWatch {
    kestrune::AvahiExecutorPoll* poll;
    int fd;
    AvahiWatchEvent events;
    AvahiWatchEvent happened;
    AvahiWatchCallback callback;
    void* userdata;
    kestrune::TaskHandle handle;
};

struct AvahiTimeout {
    kestrune::AvahiExecutorPoll* poll;
    AvahiTimeoutCallback callback;
    void* userdata;
    kestrune::TaskHandle handle;
};

namespace kestrune {
namespace {

AvahiExecutorPoll* owner(const AvahiPoll* api) {
    return static_cast<AvahiExecutorPoll*>(api->userdata);
}

unsigned toExecutor(AvahiWatchEvent events) {
    unsigned out = 0;
    // Error and hangup interest is watched as readability, and is later reported as
    // AVAHI_WATCH_IN. A watch for AVAHI_WATCH_HUP alone therefore becomes kFdReadable.
    if (events & (AVAHI_WATCH_IN | AVAHI_WATCH_ERR | AVAHI_WATCH_HUP)) out |= kFdReadable;
    if (events & AVAHI_WATCH_OUT) out |= kFdWritable;
    return out;
}

void armWatch(AvahiWatch* w) {
    w->handle.cancel();
    w->handle = w->poll->executor().watch(w->fd, toExecutor(w->events), [w](unsigned ready) {
        int happened = 0;
        if (ready & kFdReadable) happened |= AVAHI_WATCH_IN;
        if (ready & kFdWritable) happened |= AVAHI_WATCH_OUT;
        // Stored before the callback runs so that watchGetEvents() returns the current events when
        // Avahi asks from inside it.
        w->happened = static_cast<AvahiWatchEvent>(happened);
        // The callback may free the watch: touch nothing after it.
        w->callback(w, w->fd, w->happened, w->userdata);
    });
}

AvahiWatch* watchNew(const AvahiPoll* api, int fd, AvahiWatchEvent events, AvahiWatchCallback callback,
                     void* userdata) {
    auto* w = new AvahiWatch{owner(api), fd, events, static_cast<AvahiWatchEvent>(0), callback, userdata, {}};
    armWatch(w);
    return w;
}

void watchUpdate(AvahiWatch* w, AvahiWatchEvent events) {
    w->events = events;
    w->poll->executor().updateWatch(w->handle, toExecutor(events));
}

AvahiWatchEvent watchGetEvents(AvahiWatch* w) {
    return w->happened;
}

void watchFree(AvahiWatch* w) {
    w->handle.cancel();
    delete w;
}

void armTimeout(AvahiTimeout* t, const struct timeval* tv) {
    // Cancelled before tv is examined, so an update with a null time also stops a timer that is
    // already pending.
    t->handle.cancel();
    t->handle = {};
    if (!tv) return;  // disabled until updated
    t->handle = t->poll->executor().after(delayUntilWallTime(*tv), [t] {
        // The callback may free or re-arm the timeout.
        t->callback(t, t->userdata);
    });
}

AvahiTimeout* timeoutNew(const AvahiPoll* api, const struct timeval* tv, AvahiTimeoutCallback callback,
                         void* userdata) {
    auto* t = new AvahiTimeout{owner(api), callback, userdata, {}};
    armTimeout(t, tv);
    return t;
}

void timeoutUpdate(AvahiTimeout* t, const struct timeval* tv) {
    armTimeout(t, tv);
}

void timeoutFree(AvahiTimeout* t) {
    t->handle.cancel();
    delete t;
}

}  // namespace

AvahiExecutorPoll::AvahiExecutorPoll(Executor& executor) : executor_(executor) {
    // The table carries this object's address, so the object must stay in place for as long as an
    // Avahi client uses it.
    api_.userdata = this;
    api_.watch_new = watchNew;
    api_.watch_update = watchUpdate;
    api_.watch_get_events = watchGetEvents;
    api_.watch_free = watchFree;
    api_.timeout_new = timeoutNew;
    api_.timeout_update = timeoutUpdate;
    api_.timeout_free = timeoutFree;
}

}  // namespace kestrune
