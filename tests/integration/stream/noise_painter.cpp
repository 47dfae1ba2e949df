// A window of fresh noise for the pacing tests: noise_painter X Y WIDTH HEIGHT FPS. No motion
// search can predict it, so the encoder spends its whole budget on every frame.
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

// Exits with 2 on a wrong argument count and 1 when the display, taken from DISPLAY, cannot be
// reached. Otherwise it paints until the connection breaks, then returns 0.
int main(int argc, char** argv) {
    if (argc != 6) return 2;
    const int x = std::atoi(argv[1]), y = std::atoi(argv[2]);
    const auto width = static_cast<std::uint16_t>(std::atoi(argv[3]));
    const auto height = static_cast<std::uint16_t>(std::atoi(argv[4]));
    // atoi gives 0 for text that is not a number; the minimum of 1 keeps the interval division
    // below valid.
    const int fps = std::max(1, std::atoi(argv[5]));

    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) return 1;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t w = xcb_generate_id(c);
    const std::uint32_t values[] = {screen->black_pixel, 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, static_cast<std::int16_t>(x),
                      static_cast<std::int16_t>(y), width, height, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c, w);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, w, 0, nullptr);
    xcb_flush(c);
    // Printed after the create and map requests are sent, and flushed because stdout to a pipe is
    // buffered: a program reading the id gets it before painting begins.
    std::printf("%u\n", w);
    std::fflush(stdout);

    constexpr int kStripRows = 32;  // keeps each request well under the server's limit
    // One strip, reused for the whole frame: a width of 1920 takes 1920 * 32 * 4 = 245,760 bytes
    // per request.
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * kStripRows);
    // The seed must not be zero, since the shifts and XORs would then yield zero forever. Being
    // fixed, it gives the same noise on each run.
    std::uint64_t state = 0x9e3779b97f4a7c15ull;
    const auto interval = std::chrono::microseconds(1'000'000 / fps);
    auto next = std::chrono::steady_clock::now();
    while (!xcb_connection_has_error(c)) {
        for (int row = 0; row < height; row += kStripRows) {
            // The last strip may be shorter: a height of 100 is sent as 32, 32, 32 and 4 rows.
            const int rows = std::min(kStripRows, height - row);
            for (auto& p : pixels) {
                state ^= state << 13;
                state ^= state >> 7;
                state ^= state << 17;
                p = static_cast<std::uint32_t>(state) & 0xffffff;
            }
            xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, w, gc, width, static_cast<std::uint16_t>(rows), 0,
                          static_cast<std::int16_t>(row), 0, screen->root_depth,
                          static_cast<std::uint32_t>(width) * rows * 4,
                          reinterpret_cast<const std::uint8_t*>(pixels.data()));
        }
        // Sends the frame; the loop after it frees queued events and errors so they do not pile
        // up.
        xcb_flush(c);
        while (xcb_generic_event_t* e = xcb_poll_for_event(c)) std::free(e);
        // Counting from the previous deadline keeps the painting time out of the period. At 60 fps
        // the step is 16,666 microseconds, and after a late frame the sleep is shorter or skipped.
        next += interval;
        std::this_thread::sleep_until(next);
    }
    return 0;
}
