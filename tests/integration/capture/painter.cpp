// A window that paints for the capture tests: painter X Y WIDTH HEIGHT RRGGBB FPS.
// It fills itself with the colour and moves a white bar across it FPS times a second; SIGUSR1 makes
// it hold still, SIGUSR2 moves it again. It prints its window id (decimal) once it is mapped.
#include <signal.h>
#include <xcb/xcb.h>
#include <xcb/xcb_icccm.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

std::atomic<bool> still{false};

void onSignal(int sig) {
    still = sig == SIGUSR1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 7) return 2;
    const int x = std::atoi(argv[1]), y = std::atoi(argv[2]);
    const auto width = static_cast<std::uint16_t>(std::atoi(argv[3]));
    const auto height = static_cast<std::uint16_t>(std::atoi(argv[4]));
    const auto colour = static_cast<std::uint32_t>(std::strtoul(argv[5], nullptr, 16));
    const int fps = std::max(1, std::atoi(argv[6]));
    signal(SIGUSR1, onSignal);
    signal(SIGUSR2, onSignal);

    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) return 1;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t w = xcb_generate_id(c);
    const std::uint32_t values[] = {colour, XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, static_cast<std::int16_t>(x),
                      static_cast<std::int16_t>(y), width, height, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    // Asked-for position and size, so that a window manager keeps them.
    xcb_size_hints_t hints{};
    xcb_icccm_size_hints_set_position(&hints, 1, x, y);
    xcb_icccm_size_hints_set_size(&hints, 1, width, height);
    xcb_icccm_set_wm_normal_hints(c, w, &hints);
    xcb_icccm_set_wm_name(c, w, XCB_ATOM_STRING, 8, 7, "painter");
    xcb_map_window(c, w);

    const xcb_gcontext_t background = xcb_generate_id(c);
    const xcb_gcontext_t bar = xcb_generate_id(c);
    xcb_create_gc(c, background, w, XCB_GC_FOREGROUND, &colour);
    const std::uint32_t white = 0xffffff;
    xcb_create_gc(c, bar, w, XCB_GC_FOREGROUND, &white);
    xcb_flush(c);

    bool announced = false;
    int position = 0;
    const auto interval = std::chrono::microseconds(1'000'000 / fps);
    auto next = std::chrono::steady_clock::now();
    bool drawn = false;
    while (!xcb_connection_has_error(c)) {
        while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
            const auto type = e->response_type & 0x7f;
            if (type == XCB_EXPOSE) drawn = false;
            if (type == XCB_MAP_NOTIFY && !announced) {
                std::printf("%u\n", w);
                std::fflush(stdout);
                announced = true;
            }
            std::free(e);
        }
        if (!still || !drawn) {
            const std::int16_t barWidth = 16;
            xcb_rectangle_t all{0, 0, width, height};
            xcb_poly_fill_rectangle(c, w, background, 1, &all);
            if (!still) position = (position + 8) % std::max(1, width - barWidth);
            xcb_rectangle_t r{static_cast<std::int16_t>(position), 0, static_cast<std::uint16_t>(barWidth),
                              height};
            xcb_poly_fill_rectangle(c, w, bar, 1, &r);
            xcb_flush(c);
            drawn = true;
        }
        next += interval;
        std::this_thread::sleep_until(next);
    }
    return 0;
}
