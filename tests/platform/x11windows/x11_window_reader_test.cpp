// The one rule by which X windows are ordinary or not, and whose process they are, as tables.
#include "platform/linux/x11windows/x11_window_reader.hpp"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

// Atoms as the server would number them; only their identity matters to the rule.
xcb_ewmh_connection_t atoms() {
    // Value-initialised, so an atom left out of the list below stays 0. Two such atoms would
    // compare equal and blur the rule, so an atom that a table row or the rule starts to use
    // belongs in the list too.
    xcb_ewmh_connection_t e{};
    // The 17 atoms listed get 100 to 116, all different, which leaves 999 free for the unknown
    // type in the layer table.
    xcb_atom_t next = 100;
    for (xcb_atom_t* a :
         {&e._NET_WM_WINDOW_TYPE_DESKTOP, &e._NET_WM_WINDOW_TYPE_DOCK, &e._NET_WM_WINDOW_TYPE_TOOLBAR,
          &e._NET_WM_WINDOW_TYPE_MENU, &e._NET_WM_WINDOW_TYPE_UTILITY, &e._NET_WM_WINDOW_TYPE_SPLASH,
          &e._NET_WM_WINDOW_TYPE_DIALOG, &e._NET_WM_WINDOW_TYPE_DROPDOWN_MENU,
          &e._NET_WM_WINDOW_TYPE_POPUP_MENU, &e._NET_WM_WINDOW_TYPE_TOOLTIP,
          &e._NET_WM_WINDOW_TYPE_NOTIFICATION, &e._NET_WM_WINDOW_TYPE_COMBO, &e._NET_WM_WINDOW_TYPE_DND,
          &e._NET_WM_WINDOW_TYPE_NORMAL, &e._NET_WM_STATE_ABOVE, &e._NET_WM_STATE_HIDDEN,
          &e._NET_WM_STATE_SKIP_TASKBAR})
        *a = next++;
    return e;
}

// The rows pin the order in which the rule decides. Override-redirect or the above state takes a
// window out of the ordinary layer even when its type is normal. Otherwise the first type the rule
// knows decides: {999, toolbar} skips 999 and is not ordinary, {toolbar, normal} stops at toolbar,
// and a list with no known type counts as ordinary.
TEST(X11WindowRule, LayerTable) {
    const auto e = atoms();
    const xcb_atom_t unknown = 999;  // a type of some other desktop's own
    struct Case {
        const char* name;
        bool overrideRedirect;
        std::vector<xcb_atom_t> types;
        std::vector<xcb_atom_t> states;
        bool ordinary;
    };
    const Case cases[] = {
        {"no type at all", false, {}, {}, true},
        {"normal", false, {e._NET_WM_WINDOW_TYPE_NORMAL}, {}, true},
        {"dialog", false, {e._NET_WM_WINDOW_TYPE_DIALOG}, {}, true},
        {"dock", false, {e._NET_WM_WINDOW_TYPE_DOCK}, {}, false},
        {"desktop", false, {e._NET_WM_WINDOW_TYPE_DESKTOP}, {}, false},
        {"utility", false, {e._NET_WM_WINDOW_TYPE_UTILITY}, {}, false},
        {"notification", false, {e._NET_WM_WINDOW_TYPE_NOTIFICATION}, {}, false},
        {"an unknown type first, then normal", false, {unknown, e._NET_WM_WINDOW_TYPE_NORMAL}, {}, true},
        {"an unknown type first, then toolbar", false, {unknown, e._NET_WM_WINDOW_TYPE_TOOLBAR}, {}, false},
        {"only unknown types", false, {unknown}, {}, true},
        {"toolbar preferred over normal",
         false,
         {e._NET_WM_WINDOW_TYPE_TOOLBAR, e._NET_WM_WINDOW_TYPE_NORMAL},
         {},
         false},
        {"always on top", false, {e._NET_WM_WINDOW_TYPE_NORMAL}, {e._NET_WM_STATE_ABOVE}, false},
        {"always on top without a type",
         false,
         {},
         {e._NET_WM_STATE_SKIP_TASKBAR, e._NET_WM_STATE_ABOVE},
         false},
        {"hidden stays ordinary", false, {}, {e._NET_WM_STATE_HIDDEN}, true},
        {"override-redirect", true, {e._NET_WM_WINDOW_TYPE_NORMAL}, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only ordinary or not is compared, so a row marked false accepts whichever other layer
        // the function returns.
        EXPECT_EQ(windowLayer(e, c.overrideRedirect, c.types, c.states) == kOrdinaryLayer, c.ordinary);
    }
}

// The server's own answer wins even over a claim from another machine: 41 is taken, not 42.
// Without it, the claimed number counts only if the machine is absent or is the local one, and
// only if it can be a pid: 0 is refused, and so is 0x80000000, one above the largest signed 32-bit
// value.
TEST(X11WindowRule, PidTable) {
    struct Case {
        const char* name;
        std::optional<ProcessID> server;
        std::optional<std::uint32_t> claimed;
        std::optional<std::string> machine;
        std::optional<ProcessID> pid;
    };
    const Case cases[] = {
        {"the server knows it", 41, 42, std::string("elsewhere"), 41},
        {"a local claim", std::nullopt, 42, std::string("here"), 42},
        {"a claim naming no machine", std::nullopt, 42, std::nullopt, 42},
        {"a claim of another machine", std::nullopt, 42, std::string("elsewhere"), std::nullopt},
        {"no claim", std::nullopt, std::nullopt, std::string("here"), std::nullopt},
        {"a zero claim", std::nullopt, 0u, std::string("here"), std::nullopt},
        {"a claim beyond any pid", std::nullopt, 0x80000000u, std::string("here"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The last argument is the local machine's name, so "here" in a row means a local claim
        // and "elsewhere" a foreign one.
        EXPECT_EQ(windowPid(c.server, c.claimed, c.machine, "here"), c.pid);
    }
}

}  // namespace
}  // namespace kestrune
