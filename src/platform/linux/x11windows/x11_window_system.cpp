#include "platform/linux/x11windows/x11_window_system.hpp"

#include <poll.h>
#include <unistd.h>
#include <xcb/randr.h>
#include <xcb/res.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/linux/x11windows/xcb_reply.hpp"

namespace kestrune {

namespace {

constexpr int kNormalLayer = 0;
constexpr int kOtherLayer = 1;

xcb_atom_t intern(xcb_connection_t* c, const char* name) {
    auto reply = takeReply(xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

xcb_get_property_cookie_t askProperty(xcb_connection_t* c, xcb_window_t w, xcb_atom_t atom, xcb_atom_t type,
                                      std::uint32_t longs) {
    return xcb_get_property(c, 0, w, atom, type, 0, longs);
}

// The 32-bit items of a property reply (atoms, cardinals, windows).
std::vector<std::uint32_t> items32(const xcb_get_property_reply_t* reply) {
    if (!reply || reply->format != 32) return {};
    const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
    const int n = xcb_get_property_value_length(reply) / 4;
    return {data, data + n};
}

// X11 sizes and positions are 16-bit; anything beyond (or not a number) is clamped, not wrapped.
std::uint32_t toCard(double v) {
    if (!std::isfinite(v)) return 1;
    return static_cast<std::uint32_t>(std::clamp(std::round(v), 1.0, 32767.0));
}
std::int32_t toInt(double v) {
    if (!std::isfinite(v)) return 0;
    return static_cast<std::int32_t>(std::clamp(std::round(v), -32768.0, 32767.0));
}

// Whether a window's types make it an ordinary application window. Types come in order of
// preference and the first one EWMH defines decides; dialogs count as ordinary, and a window that
// names no known type is a normal one.
bool ordinaryWindowType(const xcb_ewmh_connection_t& e, const std::vector<std::uint32_t>& types) {
    const xcb_atom_t otherLayers[] = {
        e._NET_WM_WINDOW_TYPE_DESKTOP,       e._NET_WM_WINDOW_TYPE_DOCK,       e._NET_WM_WINDOW_TYPE_TOOLBAR,
        e._NET_WM_WINDOW_TYPE_MENU,          e._NET_WM_WINDOW_TYPE_UTILITY,    e._NET_WM_WINDOW_TYPE_SPLASH,
        e._NET_WM_WINDOW_TYPE_DROPDOWN_MENU, e._NET_WM_WINDOW_TYPE_POPUP_MENU, e._NET_WM_WINDOW_TYPE_TOOLTIP,
        e._NET_WM_WINDOW_TYPE_NOTIFICATION,  e._NET_WM_WINDOW_TYPE_COMBO,      e._NET_WM_WINDOW_TYPE_DND};
    for (const auto type : types) {
        if (type == e._NET_WM_WINDOW_TYPE_NORMAL || type == e._NET_WM_WINDOW_TYPE_DIALOG) return true;
        if (std::find(std::begin(otherLayers), std::end(otherLayers), type) != std::end(otherLayers))
            return false;
    }
    return true;
}

}  // namespace

std::unique_ptr<X11WindowSystem> X11WindowSystem::connect(const std::string& display) {
    int screen = 0;
    xcb_connection_t* c = xcb_connect(display.empty() ? nullptr : display.c_str(), &screen);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return nullptr;
    }
    std::unique_ptr<X11WindowSystem> system(new X11WindowSystem(c, screen));
    if (!system->init()) return nullptr;
    return system;
}

X11WindowSystem::X11WindowSystem(xcb_connection_t* connection, int screenNumber)
    : connection_(connection), screenNumber_(screenNumber) {}

X11WindowSystem::~X11WindowSystem() {
    if (ewmhReady_) xcb_ewmh_connection_wipe(&ewmh_);
    xcb_disconnect(connection_);
}

bool X11WindowSystem::init() {
    auto it = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    for (int i = 0; i < screenNumber_ && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) return false;
    screen_ = it.data;
    xcb_intern_atom_cookie_t* cookies = xcb_ewmh_init_atoms(connection_, &ewmh_);
    ewmhReady_ = xcb_ewmh_init_atoms_replies(&ewmh_, cookies, nullptr) != 0;
    if (!ewmhReady_) return false;
    opacity_ = intern(connection_, "_NET_WM_WINDOW_OPACITY");
    return true;
}

ProcessID X11WindowSystem::currentProcess() const {
    return static_cast<ProcessID>(::getpid());
}

bool X11WindowSystem::hasWindowManager() {
    // The root names the manager's check window, which names itself. A manager that died leaves the
    // root's property behind, naming a window that is gone.
    xcb_window_t wm = XCB_WINDOW_NONE;
    auto cookie = xcb_ewmh_get_supporting_wm_check(&ewmh_, screen_->root);
    if (!xcb_ewmh_get_supporting_wm_check_reply(&ewmh_, cookie, &wm, nullptr) || wm == XCB_WINDOW_NONE)
        return false;
    xcb_window_t check = XCB_WINDOW_NONE;
    cookie = xcb_ewmh_get_supporting_wm_check(&ewmh_, wm);
    return xcb_ewmh_get_supporting_wm_check_reply(&ewmh_, cookie, &check, nullptr) && check == wm;
}

std::vector<xcb_window_t> X11WindowSystem::clientsBottomToTop() {
    if (hasWindowManager()) {
        xcb_ewmh_get_windows_reply_t list;
        if (xcb_ewmh_get_client_list_stacking_reply(
                &ewmh_, xcb_ewmh_get_client_list_stacking(&ewmh_, screenNumber_), &list, nullptr)) {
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

std::vector<WindowInfo> X11WindowSystem::describe(const std::vector<xcb_window_t>& clients) {
    // Every request first, then the replies: one round trip per stage instead of one per question.
    struct Pending {
        xcb_window_t client;
        xcb_get_window_attributes_cookie_t attributes;
        xcb_get_property_cookie_t type, state, opacity, pid, name, wmClass;
        xcb_res_query_client_ids_cookie_t res;
        xcb_query_tree_cookie_t tree;
    };
    const bool haveRes = xcb_get_extension_data(connection_, &xcb_res_id)->present;
    std::vector<Pending> pending;
    pending.reserve(clients.size());
    for (xcb_window_t w : clients) {
        Pending p{};
        p.client = w;
        p.attributes = xcb_get_window_attributes(connection_, w);
        p.type = askProperty(connection_, w, ewmh_._NET_WM_WINDOW_TYPE, XCB_ATOM_ATOM, 32);
        p.state = askProperty(connection_, w, ewmh_._NET_WM_STATE, XCB_ATOM_ATOM, 32);
        p.opacity = askProperty(connection_, w, opacity_, XCB_ATOM_CARDINAL, 1);
        p.pid = askProperty(connection_, w, ewmh_._NET_WM_PID, XCB_ATOM_CARDINAL, 1);
        p.name = askProperty(connection_, w, ewmh_._NET_WM_NAME, ewmh_.UTF8_STRING, 256);
        p.wmClass = askProperty(connection_, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 64);
        if (haveRes) {
            xcb_res_client_id_spec_t spec{w, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
            p.res = xcb_res_query_client_ids(connection_, 1, &spec);
        }
        p.tree = xcb_query_tree(connection_, w);
        pending.push_back(p);
    }

    std::vector<WindowInfo> out;
    std::vector<xcb_window_t> parents;
    for (auto& p : pending) {
        auto attributes = takeReply(xcb_get_window_attributes_reply(connection_, p.attributes, nullptr));
        auto type = takeReply(xcb_get_property_reply(connection_, p.type, nullptr));
        auto state = takeReply(xcb_get_property_reply(connection_, p.state, nullptr));
        auto opacity = takeReply(xcb_get_property_reply(connection_, p.opacity, nullptr));
        auto wmPid = takeReply(xcb_get_property_reply(connection_, p.pid, nullptr));
        auto name = takeReply(xcb_get_property_reply(connection_, p.name, nullptr));
        auto wmClass = takeReply(xcb_get_property_reply(connection_, p.wmClass, nullptr));
        XcbReply<xcb_res_query_client_ids_reply_t> res;
        if (haveRes) res = takeReply(xcb_res_query_client_ids_reply(connection_, p.res, nullptr));
        auto tree = takeReply(xcb_query_tree_reply(connection_, p.tree, nullptr));
        if (!attributes || !tree || attributes->_class == XCB_WINDOW_CLASS_INPUT_ONLY) continue;

        WindowInfo info;
        info.number = p.client;
        info.onScreen = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        if (res) {
            for (auto it = xcb_res_query_client_ids_ids_iterator(res.get()); it.rem;
                 xcb_res_client_id_value_next(&it)) {
                if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) && it.data->length >= 4) {
                    info.ownerPid = static_cast<ProcessID>(*xcb_res_client_id_value_value(it.data));
                }
            }
        }
        if (!info.ownerPid) {
            // Clients on another machine, or a server without XRes: take the window's own claim.
            if (auto v = items32(wmPid.get()); !v.empty()) info.ownerPid = static_cast<ProcessID>(v.front());
        }
        int layer = attributes->override_redirect ? kOtherLayer : kNormalLayer;
        if (!ordinaryWindowType(ewmh_, items32(type.get()))) layer = kOtherLayer;
        for (auto s : items32(state.get())) {
            if (s == ewmh_._NET_WM_STATE_ABOVE) layer = kOtherLayer;
        }
        info.layer = layer;
        if (auto v = items32(opacity.get()); !v.empty()) info.alpha = v.front() / 4294967295.0;
        if (name && name->format == 8) {
            info.title.assign(static_cast<const char*>(xcb_get_property_value(name.get())),
                              static_cast<std::size_t>(xcb_get_property_value_length(name.get())));
        }
        if (wmClass && wmClass->format == 8) {
            // "instance\0class\0"
            const std::string both(static_cast<const char*>(xcb_get_property_value(wmClass.get())),
                                   static_cast<std::size_t>(xcb_get_property_value_length(wmClass.get())));
            const auto end = both.find('\0');
            info.resourceName = both.substr(0, end);
            if (end != std::string::npos)
                info.resourceClass = both.substr(end + 1, both.find('\0', end + 1) - end - 1);
        }
        out.push_back(info);
        parents.push_back(tree->parent);
    }

    // Climb to the child of the root: the manager's frame, whose geometry includes the decorations.
    std::vector<xcb_window_t> frames(out.size());
    for (std::size_t i = 0; i < out.size(); ++i) frames[i] = *out[i].number;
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
            parents[i] = tree ? tree->parent : xcb_window_t{XCB_WINDOW_NONE};
        }
    }

    std::vector<xcb_get_geometry_cookie_t> geometry;
    geometry.reserve(out.size());
    for (auto frame : frames) geometry.push_back(xcb_get_geometry(connection_, frame));
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i].frameWindow = frames[i];
        auto g = takeReply(xcb_get_geometry_reply(connection_, geometry[i], nullptr));
        if (!g) continue;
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
    auto focus = takeReply(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    if (!focus || focus->focus == XCB_WINDOW_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT ||
        focus->focus == screen_->root) {
        return std::nullopt;
    }
    auto top = topLevelOf(focus->focus);
    if (!top) return std::nullopt;
    return pidOf(*top);
}

std::vector<WindowInfo> X11WindowSystem::onScreenWindows() {
    auto clients = clientsBottomToTop();
    std::reverse(clients.begin(), clients.end());
    auto all = describe(clients);
    std::erase_if(all, [](const WindowInfo& w) { return !w.onScreen; });
    return all;
}

std::optional<WindowInfo> X11WindowSystem::windowInfo(WindowNumber number) {
    auto info = describe({number});
    if (info.empty()) return std::nullopt;
    return info.front();
}

std::vector<Screen> X11WindowSystem::screens() {
    std::vector<Screen> out;
    std::optional<Rect> workArea;
    std::uint32_t desktop = 0;
    xcb_ewmh_get_current_desktop_reply(&ewmh_, xcb_ewmh_get_current_desktop(&ewmh_, screenNumber_), &desktop,
                                       nullptr);
    xcb_ewmh_get_workarea_reply_t areas;
    if (xcb_ewmh_get_workarea_reply(&ewmh_, xcb_ewmh_get_workarea(&ewmh_, screenNumber_), &areas, nullptr)) {
        if (areas.workarea_len > 0) {
            const auto& a = areas.workarea[desktop < areas.workarea_len ? desktop : 0];
            workArea = Rect{double(a.x), double(a.y), double(a.width), double(a.height)};
        }
        xcb_ewmh_get_workarea_reply_wipe(&areas);
    }
    auto visible = [&](const Rect& frame) {
        if (!workArea) return frame;
        const Rect v = frame.intersection(*workArea);
        return v.area() > 0 ? v : frame;
    };

    if (xcb_get_extension_data(connection_, &xcb_randr_id)->present) {
        auto monitors =
            takeReply(xcb_randr_get_monitors_reply(
                          connection_, xcb_randr_get_monitors(connection_, screen_->root, 1), nullptr),
                      nullptr);
        if (monitors) {
            std::vector<std::pair<xcb_randr_monitor_info_t, xcb_get_atom_name_cookie_t>> list;
            for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem;
                 xcb_randr_monitor_info_next(&it)) {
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
                    out.insert(out.begin(), s);
                } else {
                    out.push_back(s);
                }
            }
        }
    }
    if (out.empty()) {
        Screen s;
        s.name = "screen";
        s.frame = Rect{0, 0, double(screen_->width_in_pixels), double(screen_->height_in_pixels)};
        s.visibleFrame = visible(s.frame);
        out.push_back(s);
    }
    return out;
}

std::optional<std::vector<WindowElement>> X11WindowSystem::processWindows(ProcessID pid) {
    if (xcb_connection_has_error(connection_)) return std::nullopt;
    std::vector<WindowElement> out;
    for (const auto& w : onScreenWindows()) {
        if (w.ownerPid == pid && w.number) out.push_back({*w.number});
    }
    return out;
}

std::optional<Rect> X11WindowSystem::elementFrame(const WindowElement& element) {
    auto info = windowInfo(element.window);
    if (!info) return std::nullopt;
    return info->bounds;
}

X11WindowSystem::Extents X11WindowSystem::frameExtents(xcb_window_t client) {
    xcb_ewmh_get_extents_reply_t e;
    if (!xcb_ewmh_get_frame_extents_reply(&ewmh_, xcb_ewmh_get_frame_extents(&ewmh_, client), &e, nullptr))
        return {};
    return {e.left, e.right, e.top, e.bottom};
}

bool X11WindowSystem::setElementSize(const WindowElement& element, double width, double height) {
    return moveResize(element.window, XCB_EWMH_MOVERESIZE_WINDOW_WIDTH | XCB_EWMH_MOVERESIZE_WINDOW_HEIGHT, 0,
                      0, width, height);
}

bool X11WindowSystem::setElementPosition(const WindowElement& element, double x, double y) {
    return moveResize(element.window, XCB_EWMH_MOVERESIZE_WINDOW_X | XCB_EWMH_MOVERESIZE_WINDOW_Y, x, y, 0,
                      0);
}

bool X11WindowSystem::moveResize(xcb_window_t client, std::uint32_t flags, double x, double y, double width,
                                 double height) {
    const auto frame = topLevelOf(client);
    if (!frame) return false;
    // Already there: nothing to ask, and no answer to wait for (managers send none for a no-op).
    if (auto current = elementFrame({client})) {
        const bool sizeDone = !(flags & XCB_EWMH_MOVERESIZE_WINDOW_WIDTH) ||
                              (current->width == toCard(width) && current->height == toCard(height));
        const bool positionDone =
            !(flags & XCB_EWMH_MOVERESIZE_WINDOW_X) || (current->x == toInt(x) && current->y == toInt(y));
        if (sizeDone && positionDone) return true;
    }
    // Drop notifications left over from earlier requests so the wait below sees only this one.
    while (auto* event = xcb_poll_for_event(connection_)) std::free(event);
    const std::uint32_t mask[] = {XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_change_window_attributes(connection_, client, XCB_CW_EVENT_MASK, mask);
    if (*frame != client) xcb_change_window_attributes(connection_, *frame, XCB_CW_EVENT_MASK, mask);

    if (hasWindowManager()) {
        // Sizes are the client's, positions the frame's outer corner (north-west gravity), so the
        // decorations come off the asked size.
        const Extents e = frameExtents(client);
        const double clientWidth = width - e.left - e.right;
        const double clientHeight = height - e.top - e.bottom;
        xcb_ewmh_request_moveresize_window(
            &ewmh_, screenNumber_, client, XCB_GRAVITY_NORTH_WEST, XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER,
            static_cast<xcb_ewmh_moveresize_window_opt_flags_t>(flags), static_cast<std::uint32_t>(toInt(x)),
            static_cast<std::uint32_t>(toInt(y)), toCard(clientWidth), toCard(clientHeight));
    } else {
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
            const double border = g ? 2.0 * g->border_width : 0.0;
            valueMask |= XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT;
            values.push_back(toCard(width - border));
            values.push_back(toCard(height - border));
        }
        xcb_configure_window(connection_, client, valueMask, values.data());
    }
    xcb_flush(connection_);
    waitForConfigure(client, *frame);
    // Stop listening, or every later move of the window would pile up unread on this connection.
    const std::uint32_t none[] = {XCB_EVENT_MASK_NO_EVENT};
    xcb_change_window_attributes(connection_, client, XCB_CW_EVENT_MASK, none);
    if (*frame != client) xcb_change_window_attributes(connection_, *frame, XCB_CW_EVENT_MASK, none);
    xcb_flush(connection_);
    return !xcb_connection_has_error(connection_);
}

void X11WindowSystem::waitForConfigure(xcb_window_t client, xcb_window_t frame) {
    // The manager answers asynchronously. Wait for its first configure notification, then until the
    // burst that follows it (frame, then client) has passed, never longer than the settle timeout.
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + settleTimeout_;
    constexpr auto kQuiet = std::chrono::milliseconds(15);
    bool seen = false;
    auto quietUntil = deadline;
    pollfd p{xcb_get_file_descriptor(connection_), POLLIN, 0};
    while (true) {
        while (auto* event = xcb_poll_for_event(connection_)) {
            if ((event->response_type & 0x7f) == XCB_CONFIGURE_NOTIFY) {
                const auto* configure = reinterpret_cast<xcb_configure_notify_event_t*>(event);
                if (configure->window == client || configure->window == frame) {
                    seen = true;
                    quietUntil = std::min(deadline, Clock::now() + kQuiet);
                }
            }
            std::free(event);
        }
        const auto limit = seen ? quietUntil : deadline;
        const auto now = Clock::now();
        if (now >= limit || xcb_connection_has_error(connection_)) return;
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(limit - now).count();
        ::poll(&p, 1, static_cast<int>(std::max<long long>(1, wait)));
    }
}

}  // namespace kestrune
