// A window that shows the time: stamp_painter WIDTH HEIGHT FPS. Each frame draws the monotonic
// clock's milliseconds (low 32 bits) as 32 blocks of 32x32 pixels in the top row, most significant
// first, white for 1 and black for 0, over a grey field. A phone that reads the blocks back from
// its decoded picture knows how old the picture is.
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>

namespace {

std::uint32_t nowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const auto width = static_cast<std::uint16_t>(std::atoi(argv[1]));
    const auto height = static_cast<std::uint16_t>(std::atoi(argv[2]));
    const int fps = std::max(1, std::atoi(argv[3]));
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) return 1;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t w = xcb_generate_id(c);
    const std::uint32_t values[] = {0x808080, 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, width, height, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c, w);
    const xcb_gcontext_t white = xcb_generate_id(c), black = xcb_generate_id(c);
    const std::uint32_t whitePixel = 0xffffff, blackPixel = 0;
    xcb_create_gc(c, white, w, XCB_GC_FOREGROUND, &whitePixel);
    xcb_create_gc(c, black, w, XCB_GC_FOREGROUND, &blackPixel);
    xcb_flush(c);
    std::printf("%u\n", w);
    std::fflush(stdout);
    const auto interval = std::chrono::microseconds(1'000'000 / fps);
    auto next = std::chrono::steady_clock::now();
    while (!xcb_connection_has_error(c)) {
        const std::uint32_t stamp = nowMs();
        for (int bit = 0; bit < 32; ++bit) {
            xcb_rectangle_t r{static_cast<std::int16_t>(bit * 32), 0, 32, 32};
            xcb_poly_fill_rectangle(c, w, (stamp >> (31 - bit)) & 1 ? white : black, 1, &r);
        }
        xcb_flush(c);
        while (xcb_generic_event_t* e = xcb_poll_for_event(c)) std::free(e);
        next += interval;
        std::this_thread::sleep_until(next);
    }
    return 0;
}
