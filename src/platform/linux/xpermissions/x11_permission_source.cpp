#include "platform/linux/xpermissions/x11_permission_source.hpp"

#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>
#include <xcb/xtest.h>

#include <cstdlib>

namespace kestrune {

namespace {

bool present(xcb_connection_t* c, xcb_extension_t* extension) {
    const auto* data = xcb_get_extension_data(c, extension);
    return data && data->present;
}

bool fakeInputAccepted(xcb_connection_t* c, xcb_window_t root) {
    if (!present(c, &xcb_test_id)) return false;
    auto* keymap = xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr);
    if (!keymap) return false;
    const xcb_setup_t* setup = xcb_get_setup(c);
    int keycode = 0;
    for (int k = setup->max_keycode; k >= setup->min_keycode; --k) {
        if (!(keymap->keys[k / 8] & (1u << (k % 8)))) {
            keycode = k;
            break;
        }
    }
    std::free(keymap);
    if (keycode == 0) return false;
    auto cookie = xcb_test_fake_input_checked(c, XCB_KEY_RELEASE, static_cast<std::uint8_t>(keycode),
                                              XCB_CURRENT_TIME, root, 0, 0, 0);
    xcb_generic_error_t* error = xcb_request_check(c, cookie);
    std::free(error);
    return error == nullptr;
}

bool rootReadable(xcb_connection_t* c, xcb_window_t root) {
    for (auto* extension : {&xcb_shm_id, &xcb_composite_id, &xcb_damage_id, &xcb_xfixes_id}) {
        if (!present(c, extension)) return false;
    }
    auto* image =
        xcb_get_image_reply(c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, 0, 0, 1, 1, ~0u), nullptr);
    const bool ok = image != nullptr;
    std::free(image);
    return ok;
}

}  // namespace

XPermissionAnswers X11PermissionSource::check(xcb_connection_t* connection) {
    if (!connection || xcb_connection_has_error(connection)) return {};
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (!screen) return {};
    XPermissionAnswers answers;
    answers.accessibility = fakeInputAccepted(connection, screen->root);
    answers.screenCapture = rootReadable(connection, screen->root);
    if (xcb_connection_has_error(connection)) return {};
    return answers;
}

X11PermissionSource::X11PermissionSource(Executor& main, std::string display)
    : main_(main), display_(std::move(display)) {}

X11PermissionSource::~X11PermissionSource() {
    *alive_ = false;
    queue_.sync([this] {
        if (connection_) xcb_disconnect(connection_);
        connection_ = nullptr;
    });
}

void X11PermissionSource::refresh() {
    if (checking_) return;
    checking_ = true;
    queue_.async([this, alive = alive_] {
        if (connection_ && xcb_connection_has_error(connection_)) {
            xcb_disconnect(connection_);
            connection_ = nullptr;
        }
        if (!connection_) connection_ = xcb_connect(display_.empty() ? nullptr : display_.c_str(), nullptr);
        const auto answers = check(connection_);
        main_.post([this, alive, answers] {
            if (!*alive) return;
            checking_ = false;
            if (answers == answers_) return;
            answers_ = answers;
            if (onChange) onChange();
        });
    });
}

}  // namespace kestrune
