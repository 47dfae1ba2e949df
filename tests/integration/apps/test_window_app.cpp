// A small X client for the app tests: one window per "new window" (Ctrl+N), a window class from the
// command line, the usual ICCCM/EWMH identification, and an exit when its last window is closed.
// With --record FILE it first writes its arguments and how it was started; --no-window stops there.
#include <dirent.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

// Handles the options in order, then either stops or opens a first window and serves X events
// until no window is left. Recording happens while options are parsed, before connecting, so it
// needs no display. The set of open windows decides the lifetime: opening adds to it, a close
// request removes from it, and an empty set ends the loop. Atoms, class string and key code are
// looked up once and shared by all windows.
void record(const std::string& path, int argc, char** argv) {
    // Descriptors first, before this function opens any of its own.
    std::set<int> fds;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (dirent* e = readdir(dir)) {
            int fd = std::atoi(e->d_name);
            // The listing also shows the descriptor that reads it, which is left out. The dot
            // entries must be skipped because atoi would turn them into 0 and fake an open
            // standard input.
            if (e->d_name[0] != '.' && fd != dirfd(dir)) fds.insert(fd);
        }
        closedir(dir);
    }
    char target[256] = {};
    // readlink adds no terminator, so the text is cut by the returned length; a failure gives -1
    // and is recorded as "?".
    ssize_t n = readlink("/proc/self/fd/0", target, sizeof target - 1);
    std::string procPath = path + ".proc";
    std::ofstream proc(procPath + ".tmp");
    proc << "fds:";
    for (int fd : fds) proc << " " << fd;
    proc << "\nstdin: " << (n > 0 ? std::string(target, static_cast<std::size_t>(n)) : "?") << "\n";
    proc << "session: " << getsid(0) << "\n";
    proc.close();
    std::ofstream args(path + ".tmp", std::ios::binary);
    // An argument cannot contain a NUL, so spaces, quotes and newlines inside one survive the
    // round trip.
    for (int i = 0; i < argc; ++i) args << argv[i] << '\0';
    args.close();
    // Renaming shows readers only finished files. The .proc file goes first, so whoever sees the
    // main file can read both.
    std::rename((procPath + ".tmp").c_str(), procPath.c_str());
    std::rename((path + ".tmp").c_str(), path.c_str());
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    // The 0 asks the server to create the name if it is new. A failed request gives no reply and
    // ends as XCB_NONE.
    auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name),
                                    nullptr);
    xcb_atom_t a = r ? r->atom : XCB_NONE;
    std::free(r);
    return a;
}

}  // namespace

int main(int argc, char** argv) {
    std::string cls = "TestApp";
    bool window = true;
    bool icon = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // An option that lacks its value is ignored, as are unknown ones.
        if (a == "--class" && i + 1 < argc)
            cls = argv[++i];
        else if (a == "--record" && i + 1 < argc)
            record(argv[++i], argc, argv);
        else if (a == "--no-window")
            window = false;
    }
    if (!window) return 0;

    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) return 1;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_atom_t protocols = atom(c, "WM_PROTOCOLS"), deleteWindow = atom(c, "WM_DELETE_WINDOW");
    xcb_atom_t pidAtom = atom(c, "_NET_WM_PID");
    xcb_atom_t iconAtom = atom(c, "_NET_WM_ICON");
    std::vector<uint32_t> iconData = {16, 16};
    // Width and height come first, then one ARGB value per pixel: 2 + 256 = 258 values. resize
    // keeps the first two and fills the rest.
    iconData.resize(2 + 16 * 16, 0xff20a040);

    std::string instance;
    for (char ch : cls) instance += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // WM_CLASS holds two NUL-terminated strings, instance then class: AlphaApp gives
    // "alphaapp\0AlphaApp\0", 18 bytes.
    std::string classProp = instance + '\0' + cls + '\0';
    char host[256] = {};
    gethostname(host, sizeof host - 1);

    // Where 'n' is on the keyboard, for Ctrl+N.
    const xcb_setup_t* setup = xcb_get_setup(c);
    // Stays 0 if no key yields 'n'; X keycodes start at 8, so Ctrl+N then matches nothing.
    xcb_keycode_t nKey = 0;
    auto* map = xcb_get_keyboard_mapping_reply(
        c,
        xcb_get_keyboard_mapping(c, setup->min_keycode,
                                 static_cast<uint8_t>(setup->max_keycode - setup->min_keycode + 1)),
        nullptr);
    if (map) {
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
        int total = xcb_get_keyboard_mapping_keysyms_length(map);
        for (int i = 0; i < total && map->keysyms_per_keycode; ++i)
            if (syms[i] == 'n') {
                // The table lists a fixed number of symbols per key. With 7 per key and a lowest
                // code of 8, index 343 is key 8 + 49 = 57.
                nKey = static_cast<xcb_keycode_t>(setup->min_keycode + i / map->keysyms_per_keycode);
                break;
            }
        std::free(map);
    }

    std::set<xcb_window_t> windows;
    auto open = [&] {
        xcb_window_t w = xcb_generate_id(c);
        // The values must follow the bit order of the mask: background pixel before event mask.
        uint32_t values[] = {screen->white_pixel, XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 10, 10, 320, 240, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
        // Numbered by the windows now open, so a title can repeat after one was closed.
        std::string title = cls + " " + std::to_string(windows.size() + 1);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            static_cast<uint32_t>(title.size()), title.data());
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                            static_cast<uint32_t>(classProp.size()), classProp.data());
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, 8,
                            static_cast<uint32_t>(std::strlen(host)), host);
        uint32_t pid = static_cast<uint32_t>(getpid());
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, pidAtom, XCB_ATOM_CARDINAL, 32, 1, &pid);
        // Announces that the window takes close requests as messages; without it a window manager
        // may cut the whole connection instead.
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, protocols, XCB_ATOM_ATOM, 32, 1, &deleteWindow);
        if (icon)
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, iconAtom, XCB_ATOM_CARDINAL, 32,
                                static_cast<uint32_t>(iconData.size()), iconData.data());
        // Mapped after the properties are set, so the window manager finds them when it takes the
        // window over.
        xcb_map_window(c, w);
        xcb_flush(c);
        windows.insert(w);
    };
    open();
    // A lost connection returns null and also ends the loop.
    while (xcb_generic_event_t* e = xcb_wait_for_event(c)) {
        // The top bit marks events sent by another client, as close requests are: 161 becomes 33,
        // XCB_CLIENT_MESSAGE.
        uint8_t type = e->response_type & 0x7f;
        if (type == XCB_CLIENT_MESSAGE) {
            auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
            if (m->type == protocols && m->data.data32[0] == deleteWindow) {
                xcb_destroy_window(c, m->window);
                xcb_flush(c);
                windows.erase(m->window);
                if (windows.empty()) {
                    // The break skips the free at the end of the loop.
                    std::free(e);
                    break;
                }
            }
        } else if (type == XCB_KEY_PRESS) {
            auto* k = reinterpret_cast<xcb_key_press_event_t*>(e);
            // Only Control is tested, so Num Lock or Shift held as well does not matter.
            if ((k->state & XCB_MOD_MASK_CONTROL) && k->detail == nKey) open();
        }
        std::free(e);
    }
    xcb_disconnect(c);
    return 0;
}
