/*
 * Turns replies from the X server into plain monitor, window and pointer values, holding no state
 * between calls. Monitors are read first as a list, and the main-monitor and monitor-at-point
 * lookups then work on that list without touching the server. Windows take two steps: a stacking
 * list from the window manager or the root's children, then attributes, size and position for each
 * entry. Failed replies lead to a fallback, a skipped entry or an empty result, not to an error.
 */
#include "platform/linux/xcapture/x_desktop.hpp"

#include <xcb/randr.h>

namespace kestrune {

std::vector<XMonitor> readMonitors(const XConnection& x) {
    std::vector<XMonitor> out;
    xcb_connection_t* c = x.get();
    XcbReply<xcb_randr_query_version_reply_t> version(
        xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
    // The monitor request arrived in RandR 1.5, so a server that answers 1.4 fails both tests and
    // falls through to the whole-screen entry below.
    if (version && (version->major_version > 1 || version->minor_version >= 5)) {
        // The 1 asks for active monitors only.
        XcbReply<xcb_randr_get_monitors_reply_t> monitors(
            xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, x.root(), 1), nullptr));
        if (monitors) {
            for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem;
                 xcb_randr_monitor_info_next(&it)) {
                const auto* m = it.data;
                if (m->width == 0 || m->height == 0) continue;
                XMonitor mon;
                // The monitor's name atom is unique and stays while the monitor exists.
                mon.display.displayID = m->name;
                mon.display.frame = {double(m->x), double(m->y), double(m->width), double(m->height)};
                mon.display.pixelWidth = m->width;
                mon.display.pixelHeight = m->height;
                mon.primary = m->primary != 0;
                out.push_back(mon);
            }
        }
    }
    // A lost server has no monitors, not one whole screen of the size it last had.
    if (out.empty() && !x.hasError()) {
        // This entry has a fixed ID, not an atom from the server. It keeps callers supplied with
        // one display when RandR is too old or lists no usable monitor.
        XMonitor whole;
        whole.display.displayID = 1;
        whole.display.frame = {0, 0, double(x.screen()->width_in_pixels),
                               double(x.screen()->height_in_pixels)};
        whole.display.pixelWidth = x.screen()->width_in_pixels;
        whole.display.pixelHeight = x.screen()->height_in_pixels;
        whole.primary = true;
        out.push_back(whole);
    }
    return out;
}

std::optional<std::uint32_t> mainMonitorID(const std::vector<XMonitor>& monitors) {
    // If several monitors are marked primary the first one wins; if none is, the first in server
    // order stands for the main display.
    for (const auto& m : monitors)
        if (m.primary) return m.display.displayID;
    if (monitors.empty()) return std::nullopt;
    return monitors.front().display.displayID;
}

std::optional<std::uint32_t> monitorAt(const std::vector<XMonitor>& monitors, double x, double y) {
    // Monitors may overlap, as when mirrored, and then the earlier one in the list is chosen. A
    // point in a gap between monitors gives none.
    for (const auto& m : monitors)
        if (containsPoint(m.display.frame, x, y)) return m.display.displayID;
    return std::nullopt;
}

std::optional<PointerPosition> queryPointer(const XConnection& x) {
    XcbReply<xcb_query_pointer_reply_t> r(
        xcb_query_pointer_reply(x.get(), xcb_query_pointer(x.get(), x.root()), nullptr));
    // With the pointer on another screen, the coordinates would be relative to that screen's root
    // and not to ours.
    if (!r || !r->same_screen) return std::nullopt;
    return PointerPosition{r->root_x, r->root_y};
}

namespace {

std::vector<xcb_window_t> stackingList(const XConnection& x) {
    xcb_connection_t* c = x.get();
    const xcb_atom_t list = x.atom("_NET_CLIENT_LIST_STACKING");
    std::vector<xcb_window_t> windows;
    if (list != XCB_ATOM_NONE) {
        // The length is counted in 32-bit units, so this reads at most 4096 windows.
        XcbReply<xcb_get_property_reply_t> r(xcb_get_property_reply(
            c, xcb_get_property(c, 0, x.root(), list, XCB_ATOM_WINDOW, 0, 4096), nullptr));
        if (r && r->format == 32 && r->type == XCB_ATOM_WINDOW) {
            const auto* w = static_cast<const xcb_window_t*>(xcb_get_property_value(r.get()));
            // The value length is in bytes and a window ID takes four of them: 12 bytes are 3
            // windows.
            windows.assign(w, w + xcb_get_property_value_length(r.get()) / 4);
        }
    }
    // Reached when the atom does not exist, the property is missing or of the wrong type, or the
    // list is empty. The server also lists children bottom to top, so both sources share one
    // order.
    if (windows.empty()) {
        XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, x.root()), nullptr));
        if (tree) {
            const auto* w = xcb_query_tree_children(tree.get());
            windows.assign(w, w + xcb_query_tree_children_length(tree.get()));
        }
    }
    return windows;  // bottom to top
}

}  // namespace

std::vector<CaptureWindow> readTopLevelWindows(const XConnection& x) {
    xcb_connection_t* c = x.get();
    const auto windows = stackingList(x);
    // Every request first, then the replies: one round trip for the lot.
    std::vector<xcb_get_window_attributes_cookie_t> attrs;
    std::vector<xcb_get_geometry_cookie_t> geoms;
    std::vector<xcb_translate_coordinates_cookie_t> origins;
    for (auto w : windows) {
        attrs.push_back(xcb_get_window_attributes(c, w));
        geoms.push_back(xcb_get_geometry(c, w));
        // The geometry reply gives a position relative to the parent, which is often a window
        // manager's frame. Translating the window's own 0,0 corner gives its place in the root
        // instead.
        origins.push_back(xcb_translate_coordinates(c, w, x.root(), 0, 0));
    }
    std::vector<CaptureWindow> out;
    for (std::size_t i = 0; i < windows.size(); ++i) {
        XcbReply<xcb_get_window_attributes_reply_t> a(xcb_get_window_attributes_reply(c, attrs[i], nullptr));
        XcbReply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, geoms[i], nullptr));
        XcbReply<xcb_translate_coordinates_reply_t> o(
            xcb_translate_coordinates_reply(c, origins[i], nullptr));
        // A window can vanish between the listing and these requests, and then its replies are
        // null and it is skipped. All three replies are collected before this test, so none is
        // left behind in the connection.
        if (!a || !g || !o || a->map_state != XCB_MAP_STATE_VIEWABLE ||
            a->_class == XCB_WINDOW_CLASS_INPUT_ONLY)
            continue;
        out.push_back(
            {windows[i], {double(o->dst_x), double(o->dst_y), double(g->width), double(g->height)}});
    }
    // Turns bottom-to-top into front-to-back: windows 1, 2, 3 with 3 on top come out as 3, 2, 1.
    return {out.rbegin(), out.rend()};
}

}  // namespace kestrune
