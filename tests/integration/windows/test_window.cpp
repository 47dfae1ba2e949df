// A top-level window for the window tests: test_window X Y WIDTH HEIGHT TITLE [TYPES]. It stays until
// its connection closes or it is killed. TYPES is a comma-separated _NET_WM_WINDOW_TYPE list in order
// of preference: short names ("dialog" for _NET_WM_WINDOW_TYPE_DIALOG) or whole atom names; "above"
// among them sets the keep-above state instead. A dock
// reserves its height at the top of the screen.
#include <xcb/xcb.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    auto* reply = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return a;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6 && argc != 7) return 2;
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) return 1;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t w = xcb_generate_id(c);
    const std::uint32_t values[] = {screen->white_pixel, XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, static_cast<std::int16_t>(std::atoi(argv[1])),
                      static_cast<std::int16_t>(std::atoi(argv[2])),
                      static_cast<std::uint16_t>(std::atoi(argv[3])),
                      static_cast<std::uint16_t>(std::atoi(argv[4])), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    const std::string title = argv[5];
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(title.size()), title.data());
    const std::string types = argc == 7 ? argv[6] : "";
    if (!types.empty()) {
        std::vector<xcb_atom_t> atoms;
        for (std::size_t start = 0; start <= types.size();) {
            const std::size_t end = std::min(types.find(',', start), types.size());
            std::string name = types.substr(start, end - start);
            if (name == "above") {
                // Not a type: the keep-above state, set before the map as a client asks for it.
                const xcb_atom_t state = atom(c, "_NET_WM_STATE_ABOVE");
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(c, "_NET_WM_STATE"), XCB_ATOM_ATOM, 32,
                                    1, &state);
                start = end + 1;
                continue;
            }
            if (name[0] != '_') {
                for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
                name = "_NET_WM_WINDOW_TYPE_" + name;
            }
            atoms.push_back(atom(c, name.c_str()));
            start = end + 1;
        }
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(c, "_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32,
                            static_cast<std::uint32_t>(atoms.size()), atoms.data());
    }
    if (types == "dock") {
        // left, right, top, bottom, then the start and end of each: the top edge, full width.
        const std::uint32_t strut[12] = {
            0, 0, static_cast<std::uint32_t>(std::atoi(argv[4])), 0, 0, 0, 0, 0, 0, screen->width_in_pixels,
            0, 0};
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(c, "_NET_WM_STRUT_PARTIAL"), XCB_ATOM_CARDINAL,
                            32, 12, strut);
    }
    xcb_map_window(c, w);
    xcb_flush(c);
    while (xcb_generic_event_t* event = xcb_wait_for_event(c)) std::free(event);
    xcb_disconnect(c);
    return 0;
}
