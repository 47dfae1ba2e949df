#include "platform/linux/xkb/xkb_layout_source.hpp"

#define explicit explicit_  // xkb.h names a struct member "explicit"
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbregistry.h>

#include <cstdlib>
#include <cstring>

#include "platform/linux/x11windows/xcb_reply.hpp"
#include "platform/linux/xkb/xkb_key_layout.hpp"

namespace kestrune {

namespace {

// Keeps empty fields, because callers pick fields by position: "us,,de" gives "us", "" and "de".
// Empty input gives one empty string, not an empty list.
std::vector<std::string> split(std::string_view s, char separator) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const auto end = s.find(separator, start);
        out.emplace_back(
            s.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return out;
        start = end + 1;
    }
}

// Lists in the rules names may be shorter than the group number, for instance fewer variants than
// layouts; a field past the end reads as empty.
std::string at(const std::vector<std::string>& v, std::size_t i) {
    return i < v.size() ? v[i] : std::string();
}

// Releases the keymap on each way out of current(). The XkbKeyLayout built from it holds a
// reference of its own.
struct KeymapRef {
    xkb_keymap* keymap = nullptr;
    ~KeymapRef() { xkb_keymap_unref(keymap); }
};

}  // namespace

std::shared_ptr<XkbLayoutSource> XkbLayoutSource::connect(Executor& main, const std::string& display) {
    xcb_connection_t* c = xcb_connect(display.empty() ? nullptr : display.c_str(), nullptr);
    // xcb_connect returns an object even on failure, and that object still has to be disconnected.
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return nullptr;
    }
    // From here the source owns the connection, so a failed init() is cleaned up by the
    // destructor. Watching starts only after this, since weak_from_this() needs a shared_ptr to
    // exist already.
    std::shared_ptr<XkbLayoutSource> source(new XkbLayoutSource(main, c));
    if (!source->init()) return nullptr;
    source->startWatching();
    return source;
}

XkbLayoutSource::XkbLayoutSource(Executor& main, xcb_connection_t* connection)
    : main_(main), connection_(connection) {}

XkbLayoutSource::~XkbLayoutSource() {
    // The watch uses the connection's file descriptor, which xcb_disconnect closes, so it has to
    // go first.
    watch_.cancel();
    if (registry_) rxkb_context_unref(registry_);
    if (context_) xkb_context_unref(context_);
    xcb_disconnect(connection_);
}

bool XkbLayoutSource::init() {
    const auto* setup = xcb_get_setup(connection_);  // none once the connection failed
    if (!setup) return false;
    root_ = xcb_setup_roots_iterator(setup).data->root;
    if (!xkb_x11_setup_xkb_extension(connection_, XKB_X11_MIN_MAJOR_XKB_VERSION,
                                     XKB_X11_MIN_MINOR_XKB_VERSION, XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS,
                                     nullptr, nullptr, &xkbEventBase_, nullptr)) {
        return false;
    }
    device_ = xkb_x11_get_core_keyboard_device_id(connection_);
    context_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (device_ < 0 || !context_) return false;

    constexpr char kRulesNames[] = "_XKB_RULES_NAMES";
    XcbReply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, sizeof kRulesNames - 1, kRulesNames), nullptr));
    if (atom) rulesNames_ = atom->atom;

    // A new keymap, a changed map, a group switch; and the rules names, which setxkbmap writes last.
    constexpr std::uint16_t kEvents = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY |
                                      XCB_XKB_EVENT_TYPE_STATE_NOTIFY;
    constexpr std::uint16_t kMapParts = XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS |
                                        XCB_XKB_MAP_PART_MODIFIER_MAP | XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS |
                                        XCB_XKB_MAP_PART_KEY_ACTIONS | XCB_XKB_MAP_PART_VIRTUAL_MODS |
                                        XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
    xcb_xkb_select_events_details_t details{};
    details.affectNewKeyboard = XCB_XKB_NKN_DETAIL_KEYCODES;
    details.newKeyboardDetails = XCB_XKB_NKN_DETAIL_KEYCODES;
    details.affectState = XCB_XKB_STATE_PART_GROUP_STATE | XCB_XKB_STATE_PART_GROUP_LOCK;
    details.stateDetails = details.affectState;
    xcb_xkb_select_events_aux(connection_, static_cast<xcb_xkb_device_spec_t>(device_), kEvents, 0, 0,
                              kMapParts, kMapParts, &details);
    const std::uint32_t mask[] = {XCB_EVENT_MASK_PROPERTY_CHANGE};
    xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, mask);
    xcb_flush(connection_);
    return !xcb_connection_has_error(connection_);
}

void XkbLayoutSource::startWatching() {
    std::weak_ptr<XkbLayoutSource> weak = weak_from_this();
    // The callback holds a weak pointer, so the watch doesn't keep the source alive. The locked
    // pointer keeps it alive while onChange_ runs, even if the listener drops its last reference.
    watch_ = main_.watch(xcb_get_file_descriptor(connection_), kFdReadable, [weak](unsigned) {
        auto self = weak.lock();
        if (!self) return;
        // Draining comes first in the condition so that the socket is emptied even when no
        // listener is set. However many notices were waiting, the listener is called once.
        if (self->drainEvents(true) && self->onChange_) self->onChange_();
        // The descriptor of a broken connection can stay readable, which would wake the executor
        // over and over.
        if (xcb_connection_has_error(self->connection_)) self->watch_.cancel();
    });
}

void XkbLayoutSource::setOnChange(std::function<void()> onChange) {
    onChange_ = std::move(onChange);
}

bool XkbLayoutSource::drainEvents(bool read) {
    bool changed = false;
    while (xcb_generic_event_t* event =
               read ? xcb_poll_for_event(connection_) : xcb_poll_for_queued_event(connection_)) {
        const std::uint8_t type = event->response_type & 0x7f;
        if (type == xkbEventBase_) {
            // Every XKB event we selected is a layout notice; the subtype sits in the second byte.
            const std::uint8_t xkbType = reinterpret_cast<const std::uint8_t*>(event)[1];
            // A key map change alone is often a program remapping a spare key to type a character.
            const bool switched = xkbType == XCB_XKB_NEW_KEYBOARD_NOTIFY || xkbType == XCB_XKB_STATE_NOTIFY;
            if (switched) ++switchCount_;
            changed |= switched || xkbType == XCB_XKB_MAP_NOTIFY;
        } else if (type == XCB_PROPERTY_NOTIFY &&
                   reinterpret_cast<const xcb_property_notify_event_t*>(event)->atom == rulesNames_) {
            ++switchCount_;
            changed = true;
        }
        std::free(event);
    }
    return changed;
}

std::optional<KeyboardLayoutSnapshot> XkbLayoutSource::current() {
    KeymapRef keymap{
        xkb_x11_keymap_new_from_device(context_, connection_, device_, XKB_KEYMAP_COMPILE_NO_FLAGS)};
    if (!keymap.keymap) return std::nullopt;
    xkb_state* state = xkb_x11_state_new_from_device(keymap.keymap, connection_, device_);
    if (!state) return std::nullopt;
    const xkb_layout_index_t group = xkb_state_serialize_layout(state, XKB_STATE_LAYOUT_EFFECTIVE);
    xkb_state_unref(state);

    KeyboardLayoutSnapshot snapshot;
    if (const char* name = xkb_keymap_layout_get_name(keymap.keymap, group)) snapshot.name = name;
    // Rules, model, layouts, variants, options: NUL-separated, the lists comma-separated by group.
    XcbReply<xcb_get_property_reply_t> names(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, root_, rulesNames_, XCB_ATOM_STRING, 0, 1024),
        nullptr));
    if (names && names->format == 8) {
        const auto fields =
            split(std::string_view(static_cast<const char*>(xcb_get_property_value(names.get())),
                                   static_cast<std::size_t>(xcb_get_property_value_length(names.get()))),
                  '\0');
        snapshot.keyboardModel = at(fields, 1);
        snapshot.layoutCode = at(split(at(fields, 2), ','), group);
        snapshot.languages = languagesOf(snapshot.layoutCode, at(split(at(fields, 3), ','), group));
    }
    snapshot.keyLayout = std::make_shared<XkbKeyLayout>(keymap.keymap, group);

    // Replies may have brought notices along with them; the socket will not wake the watch for those.
    if (drainEvents(false) && onChange_) {
        std::weak_ptr<XkbLayoutSource> weak = weak_from_this();
        main_.post([weak] {
            if (auto self = weak.lock(); self && self->onChange_) self->onChange_();
        });
    }
    snapshot.switchCount = switchCount_;
    return snapshot;
}

std::optional<std::vector<std::string>> XkbLayoutSource::languagesOf(const std::string& layout,
                                                                     const std::string& variant) {
    if (layout.empty()) return std::nullopt;
    // The registry is parsed at the first request, and the flag is set before trying, so a failure
    // is remembered and not repeated.
    if (!registryTried_) {
        registryTried_ = true;
        registry_ = rxkb_context_new(RXKB_CONTEXT_NO_FLAGS);
        if (registry_ && !rxkb_context_parse_default_ruleset(registry_)) {
            rxkb_context_unref(registry_);
            registry_ = nullptr;
        }
    }
    if (!registry_) return std::nullopt;
    auto codesOf = [](rxkb_layout* l) {
        std::vector<std::string> codes;
        for (rxkb_iso639_code* code = rxkb_layout_get_iso639_first(l); code;
             code = rxkb_iso639_code_next(code))
            codes.emplace_back(rxkb_iso639_code_get_code(code));
        return codes;
    };
    std::vector<std::string> ofVariant, ofLayout;
    // Walks the whole list, since a layout and its variants are separate entries with the same
    // layout name. The entry without a variant supplies the fallback; an unknown or empty variant
    // therefore ends up with the layout's languages.
    for (rxkb_layout* l = rxkb_layout_first(registry_); l; l = rxkb_layout_next(l)) {
        const char* name = rxkb_layout_get_name(l);
        if (!name || layout != name) continue;
        const char* v = rxkb_layout_get_variant(l);
        if (!v || !*v) {
            ofLayout = codesOf(l);
        } else if (variant == v) {
            ofVariant = codesOf(l);
        }
    }
    // A variant without languages of its own speaks its layout's.
    if (!ofVariant.empty()) return ofVariant;
    if (!ofLayout.empty()) return ofLayout;
    return std::nullopt;
}

}  // namespace kestrune
