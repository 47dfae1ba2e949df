#include "platform/linux/x11windows/x11_window_reader.hpp"

#include <unistd.h>
#include <xcb/res.h>
#include <xcb/xcb_icccm.h>

#include <algorithm>
#include <cstring>

#include "platform/linux/x11windows/xcb_reply.hpp"

namespace kestrune {

namespace {

std::vector<std::uint32_t> items32(const xcb_get_property_reply_t* reply) {
    if (!reply || reply->format != 32) return {};
    const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
    const int n = xcb_get_property_value_length(reply) / 4;
    return {data, data + n};
}

std::string text(const xcb_get_property_reply_t* reply) {
    if (!reply || reply->format != 8) return {};
    return {static_cast<const char*>(xcb_get_property_value(reply)),
            static_cast<std::size_t>(xcb_get_property_value_length(reply))};
}

std::string hostName() {
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) return {};
    return buf;
}

}  // namespace

int windowLayer(const xcb_ewmh_connection_t& e, bool overrideRedirect, const std::vector<xcb_atom_t>& types,
                const std::vector<xcb_atom_t>& states) {
    if (overrideRedirect) return kOtherLayer;
    for (auto s : states)
        if (s == e._NET_WM_STATE_ABOVE) return kOtherLayer;
    const xcb_atom_t otherLayers[] = {
        e._NET_WM_WINDOW_TYPE_DESKTOP,       e._NET_WM_WINDOW_TYPE_DOCK,       e._NET_WM_WINDOW_TYPE_TOOLBAR,
        e._NET_WM_WINDOW_TYPE_MENU,          e._NET_WM_WINDOW_TYPE_UTILITY,    e._NET_WM_WINDOW_TYPE_SPLASH,
        e._NET_WM_WINDOW_TYPE_DROPDOWN_MENU, e._NET_WM_WINDOW_TYPE_POPUP_MENU, e._NET_WM_WINDOW_TYPE_TOOLTIP,
        e._NET_WM_WINDOW_TYPE_NOTIFICATION,  e._NET_WM_WINDOW_TYPE_COMBO,      e._NET_WM_WINDOW_TYPE_DND};
    for (const auto type : types) {
        if (type == XCB_ATOM_NONE) continue;
        if (type == e._NET_WM_WINDOW_TYPE_NORMAL || type == e._NET_WM_WINDOW_TYPE_DIALOG)
            return kOrdinaryLayer;
        if (std::find(std::begin(otherLayers), std::end(otherLayers), type) != std::end(otherLayers))
            return kOtherLayer;
    }
    return kOrdinaryLayer;
}

std::optional<ProcessID> windowPid(std::optional<ProcessID> serverPid,
                                   std::optional<std::uint32_t> claimedPid,
                                   const std::optional<std::string>& clientMachine,
                                   const std::string& hostName) {
    if (serverPid && *serverPid > 0) return serverPid;
    if (!claimedPid || *claimedPid == 0 || *claimedPid > 0x7fffffffu) return std::nullopt;
    if (clientMachine && *clientMachine != hostName) return std::nullopt;
    return static_cast<ProcessID>(*claimedPid);
}

X11WindowReader::X11WindowReader(xcb_connection_t* connection, const xcb_ewmh_connection_t& ewmh)
    : connection_(connection), ewmh_(ewmh), hostName_(hostName()) {
    // A connection in error has no extension data at all.
    const auto* res = xcb_get_extension_data(connection_, &xcb_res_id);
    haveRes_ = res && res->present;
    const char name[] = "_NET_WM_WINDOW_OPACITY";
    auto reply = takeReply(
        xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 0, sizeof name - 1, name), nullptr));
    if (reply) opacity_ = reply->atom;
}

std::vector<X11WindowFacts> X11WindowReader::read(const std::vector<xcb_window_t>& windows) {
    std::vector<X11WindowFacts> out;
    if (xcb_connection_has_error(connection_)) return out;
    // Every request first, then the replies: one round trip instead of one per question.
    struct Pending {
        xcb_window_t window;
        xcb_get_window_attributes_cookie_t attributes;
        xcb_get_geometry_cookie_t geometry;
        xcb_query_tree_cookie_t tree;
        xcb_get_property_cookie_t type, state, opacity, pid, machine, netName, name, wmClass;
        xcb_res_query_client_ids_cookie_t res;
    };
    auto property = [this](xcb_window_t w, xcb_atom_t atom, xcb_atom_t type, std::uint32_t longs) {
        return xcb_get_property(connection_, 0, w, atom, type, 0, longs);
    };
    std::vector<Pending> pending;
    pending.reserve(windows.size());
    for (xcb_window_t w : windows) {
        Pending p{};
        p.window = w;
        p.attributes = xcb_get_window_attributes(connection_, w);
        p.geometry = xcb_get_geometry(connection_, w);
        p.tree = xcb_query_tree(connection_, w);
        p.type = property(w, ewmh_._NET_WM_WINDOW_TYPE, XCB_ATOM_ATOM, 32);
        p.state = property(w, ewmh_._NET_WM_STATE, XCB_ATOM_ATOM, 32);
        p.opacity = property(w, opacity_, XCB_ATOM_CARDINAL, 1);
        p.pid = property(w, ewmh_._NET_WM_PID, XCB_ATOM_CARDINAL, 1);
        p.machine = property(w, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_ANY, 256);
        p.netName = property(w, ewmh_._NET_WM_NAME, ewmh_.UTF8_STRING, 256);
        p.name = property(w, XCB_ATOM_WM_NAME, XCB_ATOM_ANY, 256);
        p.wmClass = property(w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 256);
        if (haveRes_) {
            xcb_res_client_id_spec_t spec{w, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
            p.res = xcb_res_query_client_ids(connection_, 1, &spec);
        }
        pending.push_back(p);
    }
    for (auto& p : pending) {
        auto attributes = takeReply(xcb_get_window_attributes_reply(connection_, p.attributes, nullptr));
        auto geometry = takeReply(xcb_get_geometry_reply(connection_, p.geometry, nullptr));
        auto tree = takeReply(xcb_query_tree_reply(connection_, p.tree, nullptr));
        auto type = takeReply(xcb_get_property_reply(connection_, p.type, nullptr));
        auto state = takeReply(xcb_get_property_reply(connection_, p.state, nullptr));
        auto opacity = takeReply(xcb_get_property_reply(connection_, p.opacity, nullptr));
        auto pid = takeReply(xcb_get_property_reply(connection_, p.pid, nullptr));
        auto machine = takeReply(xcb_get_property_reply(connection_, p.machine, nullptr));
        auto netName = takeReply(xcb_get_property_reply(connection_, p.netName, nullptr));
        auto name = takeReply(xcb_get_property_reply(connection_, p.name, nullptr));
        auto wmClass = takeReply(xcb_get_property_reply(connection_, p.wmClass, nullptr));
        XcbReply<xcb_res_query_client_ids_reply_t> res;
        if (haveRes_) res = takeReply(xcb_res_query_client_ids_reply(connection_, p.res, nullptr));
        if (!attributes || !geometry || !tree) continue;  // the window is gone

        X11WindowFacts f;
        f.id = p.window;
        f.parent = tree->parent;
        f.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        f.inputOnly = attributes->_class == XCB_WINDOW_CLASS_INPUT_ONLY;
        f.overrideRedirect = attributes->override_redirect != 0;
        const double border = 2.0 * geometry->border_width;
        f.geometry = Rect{double(geometry->x), double(geometry->y), geometry->width + border,
                          geometry->height + border};
        for (auto t : items32(type.get())) f.types.push_back(t);
        for (auto s : items32(state.get())) f.states.push_back(s);
        std::optional<ProcessID> serverPid;
        if (res) {
            for (auto it = xcb_res_query_client_ids_ids_iterator(res.get()); it.rem;
                 xcb_res_client_id_value_next(&it)) {
                if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) && it.data->length >= 4)
                    serverPid = static_cast<ProcessID>(*xcb_res_client_id_value_value(it.data));
            }
        }
        std::optional<std::uint32_t> claimed;
        if (auto v = items32(pid.get()); !v.empty()) claimed = v.front();
        std::optional<std::string> clientMachine;
        if (machine && machine->type != XCB_ATOM_NONE && machine->format == 8)
            clientMachine = text(machine.get());
        f.pid = windowPid(serverPid, claimed, clientMachine, hostName_);
        f.name = text(netName.get());
        if (f.name.empty()) f.name = text(name.get());
        if (auto cls = text(wmClass.get()); !cls.empty()) {
            // Two strings, each ending with a NUL: the instance, then the class.
            const auto end = cls.find('\0');
            f.wmInstance = cls.substr(0, end);
            if (end != std::string::npos) f.wmClass = std::string(cls.c_str() + end + 1);
        }
        if (auto v = items32(opacity.get()); !v.empty()) f.opacity = v.front() / 4294967295.0;
        f.layer = windowLayer(ewmh_, f.overrideRedirect, f.types, f.states);
        out.push_back(std::move(f));
    }
    return out;
}

}  // namespace kestrune
