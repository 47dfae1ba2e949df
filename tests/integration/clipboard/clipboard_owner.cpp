// Another program's copy: owns the CLIPBOARD with the text of a file, offering UTF8_STRING and,
// when a marker type is given, that type with the value "secret". Prints "owned" once it owns it.
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Interns the name, creating the atom when the server has none yet (only_if_exists is 0). Each
// call blocks for one round trip; a failed reply gives 0, which is no valid atom.
xcb_atom_t intern(xcb_connection_t* c, const std::string& name) {
    auto* r = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr);
    xcb_atom_t a = r ? r->atom : 0;
    std::free(r);
    return a;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::ifstream in(argv[1], std::ios::binary);
    // Read in binary and later sent with an explicit length, so newlines and NUL bytes reach the
    // reader unchanged. A file that cannot be opened yields an empty text.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) return 1;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_window_t w = xcb_generate_id(c);
    // The window is never mapped. It exists because a selection must belong to a window, whose
    // client then receives the requests.
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    const xcb_atom_t clipboard = intern(c, "CLIPBOARD"), targets = intern(c, "TARGETS"),
                     utf8 = intern(c, "UTF8_STRING");
    const xcb_atom_t marker = argc > 2 ? intern(c, argv[2]) : 0;
    std::vector<xcb_atom_t> offered{targets, utf8};
    if (marker) offered.push_back(marker);

    xcb_set_selection_owner(c, w, clipboard, XCB_CURRENT_TIME);
    // Setting the owner has no reply of its own. Asking back confirms that it took effect, and the
    // round trip means the server has handled it before "owned" is printed.
    auto* owner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard), nullptr);
    if (!owner || owner->owner != w) return 1;
    std::free(owner);
    std::printf("owned\n");
    // Output redirected to a file is block-buffered, so without the flush the line would sit in
    // memory while the loop waits.
    std::fflush(stdout);

    // A null event means the connection broke, which ends the loop as well.
    while (auto* event = xcb_wait_for_event(c)) {
        // The top bit marks events sent by another client; masking it leaves the type.
        if ((event->response_type & 0x7F) == XCB_SELECTION_REQUEST) {
            auto* req = reinterpret_cast<xcb_selection_request_event_t*>(event);
            // A requestor may leave the property empty, in which case the target's name serves as
            // the property.
            xcb_atom_t property = req->property ? req->property : req->target;
            bool ok = true;
            if (req->target == targets) {
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, req->requestor, property, XCB_ATOM_ATOM, 32,
                                    static_cast<std::uint32_t>(offered.size()), offered.data());
            } else if (req->target == utf8) {
                // The whole text goes out in one request, not in INCR pieces.
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, req->requestor, property, utf8, 8,
                                    static_cast<std::uint32_t>(text.size()), text.data());
            } else if (marker && req->target == marker) {
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, req->requestor, property, XCB_ATOM_STRING, 8, 6,
                                    "secret");
            } else {
                ok = false;
            }
            xcb_selection_notify_event_t n{};
            n.response_type = XCB_SELECTION_NOTIFY;
            n.time = req->time;
            n.requestor = req->requestor;
            n.selection = req->selection;
            n.target = req->target;
            // The property was written before this notice, so the requestor can read it on
            // arrival; 0 tells it the target was refused.
            n.property = ok ? property : 0;
            xcb_send_event(c, 0, req->requestor, 0, reinterpret_cast<const char*>(&n));
            xcb_flush(c);
        } else if ((event->response_type & 0x7F) == XCB_SELECTION_CLEAR) {
            // The break skips the free at the end of the loop, so the event is released here.
            std::free(event);
            break;
        }
        std::free(event);
    }
    xcb_disconnect(c);
    return 0;
}
