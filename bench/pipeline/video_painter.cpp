// A window that plays something like a video: video_painter X Y WIDTH HEIGHT FPS. A smooth,
// detailed picture pans across the window and a light grain changes every frame, so the encoder
// finds motion to predict but still needs a few megabits a second at 1080p60, unlike noise, which no
// rate can carry, or flat colours, which cost almost nothing.
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 6) return 2;
    const int x = std::atoi(argv[1]), y = std::atoi(argv[2]);
    const int width = std::atoi(argv[3]), height = std::atoi(argv[4]);
    const int fps = std::max(1, std::atoi(argv[5]));
    if (width <= 0 || height <= 0 || width > 4096 || height > 4096) return 2;

    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) return 1;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t w = xcb_generate_id(c);
    const std::uint32_t values[] = {screen->black_pixel, 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, std::int16_t(x), std::int16_t(y),
                      std::uint16_t(width), std::uint16_t(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c, w);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, w, 0, nullptr);
    xcb_flush(c);
    std::printf("%u\n", w);
    std::fflush(stdout);

    // The scene: twice the window each way, soft shapes of several sizes in colour.
    const int sw = width * 2, sh = height * 2;
    std::vector<std::uint32_t> scene(std::size_t(sw) * sh);
    for (int j = 0; j < sh; ++j)
        for (int i = 0; i < sw; ++i) {
            const double u = i / 97.0, v = j / 71.0;
            const double a = std::sin(u) * std::cos(v * 1.3) + 0.5 * std::sin(u * 3.1 + v * 2.3) +
                             0.25 * std::sin(u * 9.7 - v * 7.9) + 0.2 * std::sin(u * 31.0 + v * 17.0);
            const double b = std::cos(u * 0.7 + v) + 0.3 * std::sin(v * 5.3 + u * 0.2);
            const auto channel = [](double s) {
                return std::uint32_t(std::clamp(128.0 + 40.0 * s, 0.0, 255.0));
            };
            scene[std::size_t(j) * sw + i] = (channel(a) << 16) | (channel(b) << 8) | channel((a - b) * 0.7);
        }

    constexpr int kStripRows = 32;  // keeps each request well under the server's limit
    std::vector<std::uint32_t> pixels(std::size_t(width) * kStripRows);
    std::uint64_t state = 0x9e3779b97f4a7c15ull;
    const auto interval = std::chrono::microseconds(1'000'000 / fps);
    auto next = std::chrono::steady_clock::now();
    for (int frame = 0; !xcb_connection_has_error(c); ++frame) {
        // A slow pan that turns around at the scene's edges.
        const double t = frame / double(fps);
        const int ox = int((0.5 - 0.5 * std::cos(t * 0.35)) * (sw - width));
        const int oy = int((0.5 - 0.5 * std::cos(t * 0.23)) * (sh - height));
        for (int row = 0; row < height; row += kStripRows) {
            const int rows = std::min(kStripRows, height - row);
            for (int r = 0; r < rows; ++r) {
                const std::uint32_t* from = &scene[std::size_t(oy + row + r) * sw + ox];
                std::uint32_t* to = &pixels[std::size_t(r) * width];
                for (int i = 0; i < width; ++i) {
                    state ^= state << 13;
                    state ^= state >> 7;
                    state ^= state << 17;
                    // 0...23 on each channel; none passes 255, the scene stays within 37...219.
                    const std::uint32_t grain = std::uint32_t(state % 24) * 0x010101u;
                    to[i] = from[i] + grain;
                }
            }
            xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, w, gc, std::uint16_t(width), std::uint16_t(rows), 0,
                          std::int16_t(row), 0, screen->root_depth, std::uint32_t(width) * rows * 4,
                          reinterpret_cast<const std::uint8_t*>(pixels.data()));
        }
        xcb_flush(c);
        while (xcb_generic_event_t* e = xcb_poll_for_event(c)) std::free(e);
        next += interval;
        std::this_thread::sleep_until(next);
    }
    return 0;
}
