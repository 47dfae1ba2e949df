/*
 * Answers questions about windows and screens over one xcb connection and moves or resizes
 * windows, through the window manager when one is running and directly otherwise. Window queries
 * funnel into describe(), which takes the reader's facts, climbs to the outermost frame and reads
 * its geometry. A move goes from moveResize() to waitForConfigure(), which queues a Settle;
 * drainEvents() and the timers then push its end back or let finish() report it. The pending moves
 * share settles_, one descriptor watch and one poll tick, which start with the first move and stop
 * with the last. Posted and timed callbacks hold alive_ weakly, so they do nothing once the object
 * is gone.
 */
#include "platform/linux/x11windows/x11_window_system.hpp"

#include <sys/socket.h>
#include <unistd.h>
#include <xcb/randr.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/linux/x11windows/xcb_reply.hpp"

namespace kestrune {

namespace {

// After its first configure notification, the manager's burst (frame, then client) has passed once
// the window has been quiet this long.
constexpr auto kQuiet = std::chrono::milliseconds(15);
// Notifications may also be read into xcb's queue by any other request's reply, which the
// descriptor watch never sees: the queue is looked at this often while a move is pending.
constexpr auto kPollInterval = std::chrono::milliseconds(10);

// X11 sizes and positions are 16-bit; anything beyond (or not a number) is clamped, not wrapped.
std::uint32_t toCard(double v) {
    // NaN would pass through clamp unchanged, and casting it to an integer is undefined. The floor
    // is 1 because X rejects a window of zero width or height: 0.4 gives 1, 40000 gives 32767.
    if (!std::isfinite(v)) return 1;
    return static_cast<std::uint32_t>(std::clamp(std::round(v), 1.0, 32767.0));
}
std::int32_t toInt(double v) {
    // Unlike sizes, positions may be negative, as for a window partly off the left edge: -12.6
    // gives -13.
    if (!std::isfinite(v)) return 0;
    return static_cast<std::int32_t>(std::clamp(std::round(v), -32768.0, 32767.0));
}

}  // namespace

std::unique_ptr<X11WindowSystem> X11WindowSystem::connect(Executor& main, const std::string& display) {
    int screen = 0;
    xcb_connection_t* c = xcb_connect(display.empty() ? nullptr : display.c_str(), &screen);
    // xcb_connect returns an object even when it fails, so failure is read from its error state,
    // and the object still has to be released with xcb_disconnect.
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return nullptr;
    }
    // From here the object owns the connection: if init() fails, its destructor disconnects.
    std::unique_ptr<X11WindowSystem> system(new X11WindowSystem(main, c, screen));
    if (!system->init()) return nullptr;
    return system;
}

X11WindowSystem::X11WindowSystem(Executor& main, xcb_connection_t* connection, int screenNumber)
    : main_(main), connection_(connection), screenNumber_(screenNumber) {}

X11WindowSystem::~X11WindowSystem() {
    // Pending moves end unanswered: nothing of this object may run after it.
    eventWatch_.cancel();
    pollTick_.cancel();
    for (auto& settle : settles_) settle->timer.cancel();
    // The reader holds references to the connection and to ewmh_, so it goes before either of them
    // is torn down.
    reader_.reset();
    if (ewmhReady_) xcb_ewmh_connection_wipe(&ewmh_);
    xcb_disconnect(connection_);
}

// Must succeed before any other member is used: it sets screen_, the EWMH atoms and reader_, which
// the queries dereference without checking.
bool X11WindowSystem::init() {
    auto it = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    for (int i = 0; i < screenNumber_ && it.rem; ++i) xcb_screen_next(&it);
    // The display string named a screen number that the server does not have.
    if (!it.rem) return false;
    screen_ = it.data;
    xcb_intern_atom_cookie_t* cookies = xcb_ewmh_init_atoms(connection_, &ewmh_);
    // The reply call consumes the cookies whether or not it succeeds. The flag tells the
    // destructor if there is an atom table to wipe.
    ewmhReady_ = xcb_ewmh_init_atoms_replies(&ewmh_, cookies, nullptr) != 0;
    if (!ewmhReady_) return false;
    reader_ = std::make_unique<X11WindowReader>(connection_, ewmh_);
    return !xcb_connection_has_error(connection_);
}

bool X11WindowSystem::connected() const {
    return xcb_connection_has_error(connection_) == 0;
}

ProcessID X11WindowSystem::currentProcess() const {
    return static_cast<ProcessID>(::getpid());
}

// Asked afresh on each use, at up to two round trips, so a manager that starts or exits between
// calls is noticed.
bool X11WindowSystem::hasWindowManager() {
    // The root names the manager's check window, which names itself. A manager that died leaves the
    // root's property behind, naming a window that is gone.
    xcb_window_t wm = XCB_WINDOW_NONE;
    auto cookie = xcb_ewmh_get_supporting_wm_check(&ewmh_, screen_->root);
    if (!xcb_ewmh_get_supporting_wm_check_reply(&ewmh_, cookie, &wm, nullptr) || wm == XCB_WINDOW_NONE)
        return false;
    xcb_window_t check = XCB_WINDOW_NONE;
    cookie = xcb_ewmh_get_supporting_wm_check(&ewmh_, wm);
    // If the window is gone, the request fails and this yields false. The comparison also rejects
    // an id that has since been reused by a window that does not name itself.
    return xcb_ewmh_get_supporting_wm_check_reply(&ewmh_, cookie, &check, nullptr) && check == wm;
}

// Falls through to the root's children also when a manager runs but its stacking list cannot be
// read.
std::vector<xcb_window_t> X11WindowSystem::clientsBottomToTop() {
    if (hasWindowManager()) {
        xcb_ewmh_get_windows_reply_t list;
        if (xcb_ewmh_get_client_list_stacking_reply(
                &ewmh_, xcb_ewmh_get_client_list_stacking(&ewmh_, screenNumber_), &list, nullptr)) {
            // The list points into the reply's memory, so it is copied before the wipe frees it.
            std::vector<xcb_window_t> out(list.windows, list.windows + list.windows_len);
            xcb_ewmh_get_windows_reply_wipe(&list);
            return out;
        }
    }
    // No manager: the root's children, which the server lists bottom to top.
    auto tree =
        takeReply(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, screen_->root), nullptr));
    if (!tree) return {};
    const auto* children = xcb_query_tree_children(tree.get());
    return {children, children + xcb_query_tree_children_length(tree.get())};
}

// Turns window ids into full descriptions, keeping their order. The result can be shorter than the
// input, because vanished and input-only windows are left out, so callers must not pair the two by
// index. Inside, out, parents, frames and geometry do share one index.
std::vector<WindowInfo> X11WindowSystem::describe(const std::vector<xcb_window_t>& clients) {
    std::vector<WindowInfo> out;
    std::vector<xcb_window_t> parents;
    for (const auto& f : reader_->read(clients)) {
        if (f.inputOnly) continue;
        WindowInfo info;
        info.number = f.id;
        info.onScreen = f.viewable;
        info.ownerPid = f.pid;
        info.layer = f.layer;
        info.alpha = f.opacity;
        info.title = f.name;
        info.resourceName = f.wmInstance;
        info.resourceClass = f.wmClass;
        out.push_back(info);
        parents.push_back(f.parent);
    }

    // Climb to the child of the root: the manager's frame, whose geometry includes the decorations.
    std::vector<xcb_window_t> frames(out.size());
    for (std::size_t i = 0; i < out.size(); ++i) frames[i] = *out[i].number;
    // Each pass sends the parent queries for all windows still climbing before it reads any reply,
    // so a level costs one round trip however many windows there are. For a client C inside W
    // inside F, a child of the root: the first pass sets the frame to W and learns F, the second
    // sets it to F and learns the root, and the third finds nothing to climb. The bound of 8 keeps
    // the loop finite.
    for (int depth = 0; depth < 8; ++depth) {
        std::vector<std::pair<std::size_t, xcb_query_tree_cookie_t>> climbing;
        for (std::size_t i = 0; i < out.size(); ++i) {
            if (parents[i] == screen_->root || parents[i] == XCB_WINDOW_NONE) continue;
            frames[i] = parents[i];
            climbing.emplace_back(i, xcb_query_tree(connection_, parents[i]));
        }
        if (climbing.empty()) break;
        for (auto& [i, cookie] : climbing) {
            auto tree = takeReply(xcb_query_tree_reply(connection_, cookie, nullptr));
            // If the parent vanished meanwhile, the climb ends here and the frame stays at the
            // last window reached.
            parents[i] = tree ? tree->parent : xcb_window_t{XCB_WINDOW_NONE};
        }
    }

    std::vector<xcb_get_geometry_cookie_t> geometry;
    geometry.reserve(out.size());
    // All requests go out before the first reply is awaited, again for a single round trip.
    for (auto frame : frames) geometry.push_back(xcb_get_geometry(connection_, frame));
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i].frameWindow = frames[i];
        auto g = takeReply(xcb_get_geometry_reply(connection_, geometry[i], nullptr));
        // A frame that vanished since leaves the entry in the list with its bounds not filled in.
        if (!g) continue;
        // X reports the size inside the border, while the position is the border's outer corner. A
        // width of 100 with a border of 2 gives 104.
        const double border = 2.0 * g->border_width;
        out[i].bounds = Rect{double(g->x), double(g->y), g->width + border, g->height + border};
    }
    return out;
}

std::optional<ProcessID> X11WindowSystem::pidOf(xcb_window_t window) {
    auto info = describe({window});
    if (info.empty()) return std::nullopt;
    return info.front().ownerPid;
}

// Costs one round trip per level. The root has no parent, so passing the root returns the root
// itself. Gives nothing if a window on the way is gone or the root is not reached within 16
// levels.
std::optional<xcb_window_t> X11WindowSystem::topLevelOf(xcb_window_t window) {
    for (int depth = 0; depth < 16; ++depth) {
        auto tree =
            takeReply(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr));
        if (!tree) return std::nullopt;
        if (tree->parent == screen_->root || tree->parent == XCB_WINDOW_NONE) return window;
        window = tree->parent;
    }
    return std::nullopt;
}

std::optional<ProcessID> X11WindowSystem::frontmostProcess() {
    if (!connected()) return std::nullopt;
    if (hasWindowManager()) {
        xcb_window_t active = XCB_WINDOW_NONE;
        // The manager clears the active window between activations; that reads as none.
        if (!xcb_ewmh_get_active_window_reply(&ewmh_, xcb_ewmh_get_active_window(&ewmh_, screenNumber_),
                                              &active, nullptr) ||
            active == XCB_WINDOW_NONE) {
            return std::nullopt;
        }
        return pidOf(active);
    }
    // Without a manager nobody publishes an active window, so the input focus stands in for it.
    // The None and PointerRoot values are not real windows and must not be looked up.
    auto focus = takeReply(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    if (!focus || focus->focus == XCB_WINDOW_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT ||
        focus->focus == screen_->root) {
        return std::nullopt;
    }
    // The focus may sit on a nested child window, while the client properties that describe()
    // reads belong on the top-level one.
    auto top = topLevelOf(focus->focus);
    if (!top) return std::nullopt;
    return pidOf(*top);
}

std::vector<WindowInfo> X11WindowSystem::allWindows() {
    if (!connected()) return {};
    auto clients = clientsBottomToTop();
    // The client list runs bottom to top and describe() keeps the order, so reversing here puts
    // the frontmost window first.
    std::reverse(clients.begin(), clients.end());
    return describe(clients);
}

// Shuts the socket down without closing it: a blocked read returns and xcb marks the connection as
// failed, yet the descriptor number stays taken until the destructor's xcb_disconnect. The object
// must therefore outlive this call when it comes from another thread.
void X11WindowSystem::interrupt() {
    ::shutdown(xcb_get_file_descriptor(connection_), SHUT_RDWR);
}

std::vector<WindowInfo> X11WindowSystem::onScreenWindows() {
    auto all = allWindows();
    std::erase_if(all, [](const WindowInfo& w) { return !w.onScreen; });
    return all;
}

std::optional<WindowInfo> X11WindowSystem::windowInfo(WindowNumber number) {
    if (!connected()) return std::nullopt;
    auto info = describe({number});
    if (info.empty()) return std::nullopt;
    return info.front();
}

std::vector<Screen> X11WindowSystem::screens() {
    std::vector<Screen> out;
    if (!connected()) return out;  // no display open, no screens
    std::optional<Rect> workArea;
    // Stays 0 if the current desktop cannot be read, which selects the first work area.
    std::uint32_t desktop = 0;
    xcb_ewmh_get_current_desktop_reply(&ewmh_, xcb_ewmh_get_current_desktop(&ewmh_, screenNumber_), &desktop,
                                       nullptr);
    xcb_ewmh_get_workarea_reply_t areas;
    if (xcb_ewmh_get_workarea_reply(&ewmh_, xcb_ewmh_get_workarea(&ewmh_, screenNumber_), &areas, nullptr)) {
        if (areas.workarea_len > 0) {
            // The property holds one area per desktop. An index past its end, such as desktop 3
            // with two areas listed, falls back to the first.
            const auto& a = areas.workarea[desktop < areas.workarea_len ? desktop : 0];
            workArea = Rect{double(a.x), double(a.y), double(a.width), double(a.height)};
        }
        xcb_ewmh_get_workarea_reply_wipe(&areas);
    }
    // The work area covers the whole root, so each monitor gets its overlap with it. An area at
    // (0, 30) sized 3840x1050 and a monitor at (1920, 0) sized 1920x1080 give (1920, 30) sized
    // 1920x1050. With no overlap the full frame is used, so a non-empty monitor does not end up
    // with an empty usable area.
    auto visible = [&](const Rect& frame) {
        if (!workArea) return frame;
        const Rect v = frame.intersection(*workArea);
        return v.area() > 0 ? v : frame;
    };

    // Extension data is null once the connection has failed.
    if (const auto* randr = xcb_get_extension_data(connection_, &xcb_randr_id); randr && randr->present) {
        // The argument 1 asks for active monitors only. A server whose RandR lacks this request
        // returns an error, hence a null reply, and the single-screen fallback below applies.
        auto monitors =
            takeReply(xcb_randr_get_monitors_reply(
                          connection_, xcb_randr_get_monitors(connection_, screen_->root, 1), nullptr),
                      nullptr);
        if (monitors) {
            std::vector<std::pair<xcb_randr_monitor_info_t, xcb_get_atom_name_cookie_t>> list;
            for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem;
                 xcb_randr_monitor_info_next(&it)) {
                // The monitor's fixed fields are copied and its name is requested now but read
                // later, so the names of all monitors share one round trip.
                list.emplace_back(*it.data, xcb_get_atom_name(connection_, it.data->name));
            }
            for (auto& [m, cookie] : list) {
                auto name = takeReply(xcb_get_atom_name_reply(connection_, cookie, nullptr));
                Screen s;
                if (name)
                    s.name.assign(xcb_get_atom_name_name(name.get()),
                                  xcb_get_atom_name_name_length(name.get()));
                s.frame = Rect{double(m.x), double(m.y), double(m.width), double(m.height)};
                s.visibleFrame = visible(s.frame);
                // The primary monitor is the main screen and comes first.
                if (m.primary) {
                    // The others keep the order in which the server listed them.
                    out.insert(out.begin(), s);
                } else {
                    out.push_back(s);
                }
            }
        }
    }
    // No usable monitor list: the whole root counts as one screen, so a live connection yields at
    // least one entry.
    if (out.empty()) {
        Screen s;
        s.name = "screen";
        s.frame = Rect{0, 0, double(screen_->width_in_pixels), double(screen_->height_in_pixels)};
        s.visibleFrame = visible(s.frame);
        out.push_back(s);
    }
    return out;
}

// Nothing means the connection is lost; an empty list means the process has no window on screen.
std::optional<std::vector<WindowElement>> X11WindowSystem::processWindows(ProcessID pid) {
    if (!connected()) return std::nullopt;
    std::vector<WindowElement> out;
    for (const auto& w : onScreenWindows()) {
        // A window whose owner is unknown has an empty ownerPid, which never equals a pid.
        if (w.ownerPid == pid && w.number) out.push_back({*w.number});
    }
    return out;
}

std::optional<Rect> X11WindowSystem::elementFrame(const WindowElement& element) {
    auto info = windowInfo(element.window);
    if (!info) return std::nullopt;
    return info->bounds;
}

// Gives zero on all sides when the extents cannot be read, so the asked size then goes to the
// client unreduced.
X11WindowSystem::Extents X11WindowSystem::frameExtents(xcb_window_t client) {
    xcb_ewmh_get_extents_reply_t e;
    if (!xcb_ewmh_get_frame_extents_reply(&ewmh_, xcb_ewmh_get_frame_extents(&ewmh_, client), &e, nullptr))
        return {};
    return {e.left, e.right, e.top, e.bottom};
}

void X11WindowSystem::setElementSize(const WindowElement& element, double width, double height,
                                     SetCompletion done) {
    // The zeros for the position are placeholders: the flags name only width and height.
    moveResize(element.window, XCB_EWMH_MOVERESIZE_WINDOW_WIDTH | XCB_EWMH_MOVERESIZE_WINDOW_HEIGHT, 0, 0,
               width, height, std::move(done));
}

void X11WindowSystem::setElementPosition(const WindowElement& element, double x, double y,
                                         SetCompletion done) {
    moveResize(element.window, XCB_EWMH_MOVERESIZE_WINDOW_X | XCB_EWMH_MOVERESIZE_WINDOW_Y, x, y, 0, 0,
               std::move(done));
}

void X11WindowSystem::answer(SetCompletion done, bool ok) {
    // Never inside the call: callers chain the next step from the answer.
    std::weak_ptr<bool> alive = alive_;
    // The weak pointer expires when the object is destroyed, so an answer still queued then is
    // dropped and its callback is not called.
    main_.post([alive, done = std::move(done), ok] {
        if (alive.lock() && done) done(ok);
    });
}

// Width and height are outer sizes, decorations or border included, to match the bounds that
// describe() reports. The order matters: check for a no-op, drain old events, subscribe, send the
// request, then wait.
void X11WindowSystem::moveResize(xcb_window_t client, std::uint32_t flags, double x, double y, double width,
                                 double height, SetCompletion done) {
    if (!connected()) return answer(std::move(done), false);
    const auto frame = topLevelOf(client);
    if (!frame) return answer(std::move(done), false);
    // Already there: nothing to ask, and no answer to wait for (managers send none for a no-op).
    if (auto current = elementFrame({client})) {
        // A dimension not named in the flags counts as done. Comparison is against the rounded and
        // clamped value that would be sent: asking for 800.4 when the width is 800 is a no-op.
        const bool sizeDone = !(flags & XCB_EWMH_MOVERESIZE_WINDOW_WIDTH) ||
                              (current->width == toCard(width) && current->height == toCard(height));
        const bool positionDone =
            !(flags & XCB_EWMH_MOVERESIZE_WINDOW_X) || (current->x == toInt(x) && current->y == toInt(y));
        if (sizeDone && positionDone) return answer(std::move(done), true);
    }
    // Notifications left over from earlier requests go to their own waits, not to this one.
    drainEvents();
    const std::uint32_t mask[] = {XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    // Subscribing has to precede the request, or a quick notification would be missed and the wait
    // would run to its deadline. Both windows are watched because a manager may configure the
    // frame, the client or both. The event mask belongs to this connection, so other clients'
    // subscriptions are unaffected.
    xcb_change_window_attributes(connection_, client, XCB_CW_EVENT_MASK, mask);
    if (*frame != client) xcb_change_window_attributes(connection_, *frame, XCB_CW_EVENT_MASK, mask);

    if (hasWindowManager()) {
        // Sizes are the client's, positions the frame's outer corner (north-west gravity), so the
        // decorations come off the asked size.
        const Extents e = frameExtents(client);
        // With borders of 4 left and right, an asked 800 becomes 792 for the client. In a pure
        // move the width is 0 and this goes negative; toCard makes it 1, and the flags tell the
        // manager to ignore it.
        const double clientWidth = width - e.left - e.right;
        const double clientHeight = height - e.top - e.bottom;
        xcb_ewmh_request_moveresize_window(
            &ewmh_, screenNumber_, client, XCB_GRAVITY_NORTH_WEST, XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER,
            static_cast<xcb_ewmh_moveresize_window_opt_flags_t>(flags), static_cast<std::uint32_t>(toInt(x)),
            static_cast<std::uint32_t>(toInt(y)), toCard(clientWidth), toCard(clientHeight));
    } else {
        // The server reads the values in the order of the mask bits, x, y, width, height, so the
        // position must be pushed before the size.
        std::uint16_t valueMask = 0;
        std::vector<std::uint32_t> values;
        if (flags & XCB_EWMH_MOVERESIZE_WINDOW_X) {
            valueMask |= XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y;
            values.push_back(static_cast<std::uint32_t>(toInt(x)));
            values.push_back(static_cast<std::uint32_t>(toInt(y)));
        }
        if (flags & XCB_EWMH_MOVERESIZE_WINDOW_WIDTH) {
            // The window's own size is inside its border, which its bounds include.
            auto g = takeReply(
                xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, client), nullptr));
            // An asked width of 804 with a border of 2 sends 800, the reverse of the sum in
            // describe().
            const double border = g ? 2.0 * g->border_width : 0.0;
            valueMask |= XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT;
            values.push_back(toCard(width - border));
            values.push_back(toCard(height - border));
        }
        xcb_configure_window(connection_, client, valueMask, values.data());
    }
    // xcb buffers requests, and nothing after this waits for a reply that would push them out.
    xcb_flush(connection_);
    waitForConfigure(client, *frame, std::move(done));
}

void X11WindowSystem::waitForConfigure(xcb_window_t client, xcb_window_t frame, SetCompletion done) {
    // The manager answers asynchronously: wait for its first configure notification, then until the
    // burst that follows it has passed, never longer than the settle timeout. The loop goes on.
    auto settle = std::make_shared<Settle>();
    settle->client = client;
    settle->frame = frame;
    settle->deadline = main_.now() + settleTimeout_;
    settle->done = std::move(done);
    settles_.push_back(settle);
    // If no notification arrives at all, this first timer ends the wait at the deadline.
    armTimer(settle, settle->deadline);
    std::weak_ptr<bool> alive = alive_;
    // One watch serves all pending moves, as drainEvents() matches each event against the whole
    // list.
    if (!eventWatch_.pending()) {
        eventWatch_ = main_.watch(xcb_get_file_descriptor(connection_), kFdReadable, [this, alive](unsigned) {
            if (alive.lock()) drainEvents();
        });
    }
    if (!pollTick_.pending()) {
        // The function reschedules itself, so it refers to itself weakly: a strong reference would
        // be a cycle that never frees. The pending timer's callback holds the strong one.
        auto poll = std::make_shared<std::function<void()>>();
        *poll = [this, alive, weakPoll = std::weak_ptr<std::function<void()>>(poll)] {
            if (!alive.lock()) return;
            drainEvents();
            auto again = weakPoll.lock();
            if (!settles_.empty() && again) pollTick_ = main_.after(kPollInterval, [again] { (*again)(); });
        };
        pollTick_ = main_.after(kPollInterval, [poll] { (*poll)(); });
    }
}

// Replaces the wait's end. The generation identifies the latest arming, so a callback from an
// earlier one cannot finish the move. This also covers the callback's own drainEvents(): if that
// reads a new notification, it rearms this same settle, the numbers differ, and the running
// callback leaves it to the new timer.
void X11WindowSystem::armTimer(const std::shared_ptr<Settle>& settle, TimePoint at) {
    settle->timer.cancel();
    const int generation = ++settle->generation;
    std::weak_ptr<Settle> weak = settle;
    std::weak_ptr<bool> alive = alive_;
    // A time already past becomes a zero delay.
    const auto delay = std::max(Duration::zero(), at - main_.now());
    settle->timer = main_.after(delay, [this, alive, weak, generation] {
        if (!alive.lock()) return;
        // A notification may be queued but not yet read: it counts before the wait ends.
        drainEvents();
        // Still this timer's turn: no notification moved the end, and no failure ended it already.
        if (auto s = weak.lock(); s && s->generation == generation && s->done) finish(s);
    });
}

// Reads whatever xcb has queued without blocking. It can run callers' completions through
// finish(), so settles_ may have changed when it returns.
void X11WindowSystem::drainEvents() {
    if (!connected()) {
        // A lost server answers nothing more: every pending move ends now, failed.
        while (!settles_.empty()) finish(settles_.front());  // finish holds its own reference
        return;
    }
    while (auto* event = xcb_poll_for_event(connection_)) {
        // The top bit marks events sent by another client rather than the server. Window managers
        // send such configure notifications to their clients, so the bit is masked off and both
        // kinds count.
        if ((event->response_type & 0x7f) == XCB_CONFIGURE_NOTIFY) {
            const auto* configure = reinterpret_cast<xcb_configure_notify_event_t*>(event);
            // Several moves may wait on the same window, and each is extended. With a deadline 250
            // ms after the start, a notification at 40 sets the end to 55, one at 50 moves it to
            // 65, and one at 245 is capped at 250. armTimer() leaves the list itself alone, so it
            // may be called while iterating.
            for (auto& settle : settles_) {
                if (configure->window == settle->client || configure->window == settle->frame)
                    armTimer(settle, std::min(settle->deadline, main_.now() + kQuiet));
            }
        }
        std::free(event);
    }
    // Polling also returns null when the connection fails, so the loop may have ended for that
    // reason. The repeated call then takes the branch above and fails the pending moves.
    if (!connected()) drainEvents();
}

bool X11WindowSystem::watched(xcb_window_t window) const {
    return std::any_of(settles_.begin(), settles_.end(),
                       [window](const auto& s) { return s->client == window || s->frame == window; });
}

// Ends one move. It leaves the list before watched() is asked, so that only other moves count, and
// the completion runs last because it may start another move.
void X11WindowSystem::finish(std::shared_ptr<Settle> settle) {
    settle->timer.cancel();
    ++settle->generation;
    settles_.remove(settle);
    if (settles_.empty()) {
        eventWatch_.cancel();
        pollTick_.cancel();
    }
    const bool ok = connected();
    if (ok) {
        // Stop listening, or every later move of the window would pile up unread on this connection.
        const std::uint32_t none[] = {XCB_EVENT_MASK_NO_EVENT};
        // A resize and a move of the same window can be pending together. The first to end must
        // not silence the notifications the other still needs.
        if (!watched(settle->client))
            xcb_change_window_attributes(connection_, settle->client, XCB_CW_EVENT_MASK, none);
        if (settle->frame != settle->client && !watched(settle->frame))
            xcb_change_window_attributes(connection_, settle->frame, XCB_CW_EVENT_MASK, none);
        xcb_flush(connection_);
    }
    // True means the connection is still up, not that the window took the asked geometry: a wait
    // that ran out also ends here with true. Callers learn the actual result by reading the frame
    // back.
    if (auto done = std::move(settle->done)) done(ok);
}

}  // namespace kestrune
