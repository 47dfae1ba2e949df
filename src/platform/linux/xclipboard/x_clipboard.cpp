/*
 * Shares text through the X CLIPBOARD selection using two connections, each used for its own
 * direction. The Watcher's thread sleeps until the server or the wake descriptor has something,
 * counts takeovers by other clients, and hands out the stored text when asked. The Reader asks the
 * current owner first for its list of types and then for the text, on a queue so that a slow owner
 * holds up no caller. create() has to start both before the clipboard is usable. The change count
 * is shared: write() raises it for our own text and the Watcher for everyone else's.
 */
#include "platform/linux/xclipboard/x_clipboard.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <array>
#include <map>

#include "base/logger.hpp"
#include "platform/linux/x11windows/xcb_reply.hpp"

namespace kestrune {
namespace {

// The 0 lets the server create a missing atom, so a name such as our own property names works even
// if no client has used it before. The length is passed along, so the name needs no terminator.
xcb_atom_t intern(xcb_connection_t* c, std::string_view name) {
    auto reply = takeReply(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// A connection with a window of its own and the atoms both sides need. The window is what owns the
// selection or receives converted data. Disconnecting makes the server destroy it, and any
// selection it owned is given up with it.
struct Connection {
    xcb_connection_t* c = nullptr;
    xcb_window_t window = XCB_WINDOW_NONE;
    xcb_atom_t clipboard = XCB_ATOM_NONE;
    xcb_atom_t targets = XCB_ATOM_NONE;
    xcb_atom_t utf8 = XCB_ATOM_NONE;
    xcb_atom_t textPlainUtf8 = XCB_ATOM_NONE;
    xcb_atom_t incr = XCB_ATOM_NONE;

    ~Connection() {
        if (c) xcb_disconnect(c);
    }
    bool open(const std::string& display) {
        c = xcb_connect(display.empty() ? nullptr : display.c_str(), nullptr);
        // On failure c still points to an error-state connection, which the destructor releases.
        if (xcb_connection_has_error(c)) return false;
        // Selections belong to the whole server and not to a screen, so the first root will do as
        // the parent.
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        if (!screen) return false;
        window = xcb_generate_id(c);
        // The window is never mapped; it only takes part in selections and holds properties. An
        // input-only window must have border width 0 and depth 0, which is what
        // XCB_COPY_FROM_PARENT stands for here.
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        clipboard = intern(c, "CLIPBOARD");
        targets = intern(c, "TARGETS");
        utf8 = intern(c, "UTF8_STRING");
        textPlainUtf8 = intern(c, "text/plain;charset=utf-8");
        incr = intern(c, "INCR");
        xcb_flush(c);
        return !xcb_connection_has_error(c) && clipboard != XCB_ATOM_NONE;
    }
    bool failed() const { return xcb_connection_has_error(c) != 0; }
};

}  // namespace

// Counts owner changes and serves our own text. Owns its connection and thread.
struct XClipboard::Watcher {
    Connection x;
    // Refers to the clipboard's changes_, which is declared before watcher_ and so outlives this
    // thread.
    std::atomic<std::int64_t>& changes;
    // An eventfd that gets the thread out of its endless poll; -1 until start() has come that far.
    int wake = -1;
    std::atomic<bool> stopping{false};
    std::mutex mutex;
    std::optional<std::string> text;  // what we serve while we own the selection
    std::thread thread;

    explicit Watcher(std::atomic<std::int64_t>& c) : changes(c) {}
    // stopping is set before the write, so the thread sees it once awake. If the write comes
    // before the thread reaches poll, the descriptor is already readable and poll returns at once.
    // The join has to precede closing wake and disconnecting x, because the thread uses both.
    // After a failed start() the checks skip whatever was never made.
    ~Watcher() {
        stopping = true;
        if (wake >= 0) {
            std::uint64_t one = 1;
            (void)!::write(wake, &one, sizeof one);
        }
        if (thread.joinable()) thread.join();
        if (wake >= 0) ::close(wake);
    }

    bool start(const std::string& display) {
        if (!x.open(display)) return false;
        const xcb_query_extension_reply_t* ext = xcb_get_extension_data(x.c, &xcb_xfixes_id);
        if (!ext || !ext->present) return false;
        // XFixes expects the client to state its version before any other XFixes request, so this
        // has to come before selecting the events.
        auto version =
            takeReply(xcb_xfixes_query_version_reply(x.c, xcb_xfixes_query_version(x.c, 5, 0), nullptr));
        if (!version) return false;
        // Besides takeovers, these cover an owner that goes away because its window was destroyed
        // or its client closed.
        xcb_xfixes_select_selection_input(x.c, x.window, x.clipboard,
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
        xcb_flush(x.c);
        wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake < 0) return false;
        // Started last, when everything run() uses is ready. The server assigns extension event
        // numbers at run time, so the first one is passed along.
        thread = std::thread([this, first = ext->first_event] { run(first); });
        return true;
    }

    void own(const std::string& value) {
        {
            std::lock_guard lock(mutex);
            text = value;
        }
        // The text is stored before the selection is claimed, because the watcher thread may be
        // asked for it as soon as the server handles this request.
        xcb_set_selection_owner(x.c, x.window, x.clipboard, XCB_CURRENT_TIME);
        xcb_flush(x.c);
    }

    void run(std::uint8_t xfixesFirstEvent) {
        std::array<pollfd, 2> fds{pollfd{xcb_get_file_descriptor(x.c), POLLIN, 0}, pollfd{wake, POLLIN, 0}};
        while (!stopping) {
            // Events xcb has already read into its own queue no longer make the socket readable,
            // so the queue is drained before sleeping in poll.
            while (auto* raw = xcb_poll_for_event(x.c)) {
                XcbReply<xcb_generic_event_t> event(raw);
                handle(*event, xfixesFirstEvent);
            }
            // A lost connection never recovers and its socket would keep waking poll, so the
            // thread ends here. The counter then stays where it is apart from our own writes.
            if (x.failed()) {
                hostLog().notice("lost the X display for the clipboard");
                return;
            }
            // There is no timeout: only the X socket or wake ends the sleep. An interrupting
            // signal merely starts another round.
            if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
        }
    }

    void handle(const xcb_generic_event_t& event, std::uint8_t xfixesFirstEvent) {
        // The top bit marks events another client sent with SendEvent; without it 0x9E becomes
        // 0x1E, the plain event number.
        const std::uint8_t type = event.response_type & 0x7F;
        if (type == xfixesFirstEvent + XCB_XFIXES_SELECTION_NOTIFY) {
            const auto& notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t&>(event);
            // Our own takeover was counted when we wrote.
            if (notify.owner != x.window) {
                // Another client's text replaces ours, so ours must no longer be served. An owner
                // of none also gets here and counts as a change.
                ++changes;
                std::lock_guard lock(mutex);
                text.reset();
            }
        } else if (type == XCB_SELECTION_REQUEST) {
            serve(reinterpret_cast<const xcb_selection_request_event_t&>(event));
        } else if (type == XCB_SELECTION_CLEAR) {
            std::lock_guard lock(mutex);
            text.reset();
        }
    }

    // Answers another client's read of what we own.
    void serve(const xcb_selection_request_event_t& request) {
        // Older clients may name no property, and by convention the target atom then serves as the
        // property name.
        xcb_atom_t property = request.property == XCB_ATOM_NONE ? request.target : request.property;
        bool answered = false;
        std::optional<std::string> value;
        {
            std::lock_guard lock(mutex);
            // Copied so that the lock is not held while talking to the server, and a write()
            // meanwhile can replace the text without touching this answer.
            value = text;
        }
        if (value && request.selection == x.clipboard) {
            if (request.target == x.targets) {
                // The list of types is sent as 32-bit items counted in atoms, the text further
                // down as 8-bit items counted in bytes.
                const std::array<xcb_atom_t, 3> offered{x.targets, x.utf8, x.textPlainUtf8};
                xcb_change_property(x.c, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_ATOM,
                                    32, offered.size(), offered.data());
                answered = true;
            } else if (request.target == x.utf8 || request.target == x.textPlainUtf8) {
                xcb_change_property(x.c, XCB_PROP_MODE_REPLACE, request.requestor, property, request.target,
                                    8, static_cast<std::uint32_t>(value->size()), value->data());
                answered = true;
            }
        }
        // The requestor is told in every case. A property of none means refusal, sent for an
        // unknown target, another selection or when we hold no text; without it the requestor
        // would wait for nothing.
        xcb_selection_notify_event_t notify{};
        notify.response_type = XCB_SELECTION_NOTIFY;
        notify.time = request.time;
        notify.requestor = request.requestor;
        notify.selection = request.selection;
        notify.target = request.target;
        notify.property = answered ? property : xcb_atom_t{XCB_ATOM_NONE};
        xcb_send_event(x.c, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&notify));
        xcb_flush(x.c);
    }
};

// Reads the selection on the read queue; every wait ends at the read's deadline.
struct XClipboard::Reader {
    Connection x;
    std::array<xcb_atom_t, 4> properties{};  // one per request in turn, so a late answer is not taken
    std::size_t nextProperty = 0;
    // Atom names already looked up, since an atom keeps its name for as long as the server runs
    // and each lookup costs a round trip.
    std::map<xcb_atom_t, std::string> names;

    bool open(const std::string& display) {
        if (!x.open(display)) return false;
        for (std::size_t i = 0; i < properties.size(); ++i)
            properties[i] = intern(x.c, "KESTRUNE_CLIPBOARD_" + std::to_string(i));
        return !x.failed();
    }

    // The property holding the owner's answer, or none when it refused or did not answer in time.
    std::optional<xcb_atom_t> convert(xcb_atom_t target, TimePoint deadline) {
        // Requests 0 to 3 use properties 0 to 3 and request 4 starts over with 0. An answer that
        // arrives after its deadline names an older property, so the comparison below passes over
        // it.
        const xcb_atom_t property = properties[nextProperty++ % properties.size()];
        xcb_convert_selection(x.c, x.window, x.clipboard, target, property, XCB_CURRENT_TIME);
        xcb_flush(x.c);
        pollfd fd{xcb_get_file_descriptor(x.c), POLLIN, 0};
        while (!x.failed()) {
            // Events already queued are looked at before the time is checked, so an answer that
            // has arrived counts even at the deadline.
            while (auto* raw = xcb_poll_for_event(x.c)) {
                XcbReply<xcb_generic_event_t> event(raw);
                if ((event->response_type & 0x7F) != XCB_SELECTION_NOTIFY) continue;
                const auto& notify = reinterpret_cast<const xcb_selection_notify_event_t&>(*event);
                if (notify.target != target) continue;
                if (notify.property == XCB_ATOM_NONE) return std::nullopt;
                if (notify.property == property) return property;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - ContinuousClock::now());
            // Less than a full millisecond is cut to 0 and ends the wait. This also keeps a
            // negative value from poll, which would take it as no timeout at all.
            if (left.count() <= 0) return std::nullopt;
            ::poll(&fd, 1, static_cast<int>(left.count()));
        }
        return std::nullopt;
    }

    std::string atomName(xcb_atom_t atom) {
        if (auto it = names.find(atom); it != names.end()) return it->second;
        auto reply = takeReply(xcb_get_atom_name_reply(x.c, xcb_get_atom_name(x.c, atom), nullptr));
        std::string name =
            reply ? std::string(xcb_get_atom_name_name(reply.get()),
                                static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get())))
                  : std::string();
        names[atom] = name;
        return name;
    }

    // Each stage returns what is known so far: nothing if the owner gives no type list, types
    // alone if the text is skipped or absent, and isTooLong in place of an oversized text.
    ClipboardRead read(const std::vector<std::string>& skipTypes, std::size_t maxBytes, Duration limit) {
        ClipboardRead result;
        if (x.failed()) return result;
        const TimePoint deadline = ContinuousClock::now() + limit;

        auto targetsProperty = convert(x.targets, deadline);
        if (!targetsProperty) return result;
        // The owner has already stored its list, so this waits for the server alone. The 1 deletes
        // the property once it is read to the end. A property of a type other than ATOM comes back
        // without a value and gives an empty list.
        auto targets = takeReply(xcb_get_property_reply(
            x.c, xcb_get_property(x.c, 1, x.window, *targetsProperty, XCB_ATOM_ATOM, 0, 4096), nullptr));
        if (!targets) return result;
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(targets.get()));
        // Bytes to atoms, four each: a 12-byte value holds 3 types.
        const std::size_t count = static_cast<std::size_t>(xcb_get_property_value_length(targets.get())) / 4;
        std::vector<std::string> types;
        bool hasUtf8 = false;
        for (std::size_t i = 0; i < count; ++i) {
            hasUtf8 |= atoms[i] == x.utf8;
            types.push_back(atomName(atoms[i]));
        }
        result.types = types;
        // Concealed content is never even fetched.
        for (const auto& skip : skipTypes)
            for (const auto& type : types)
                if (type == skip) return result;
        // Only UTF8_STRING is ever fetched, so an owner offering just other types is reported by
        // its types without text.
        if (!hasUtf8) return result;

        // Both conversions share one deadline: of a one-second limit, a type list that took 700 ms
        // leaves 300 ms for the text.
        auto textProperty = convert(x.utf8, deadline);
        if (!textProperty) {
            result.types.reset();  // the owner stopped answering
            return result;
        }
        // Asking for one unit more than the limit tells a text over it from one at it.
        const auto units = static_cast<std::uint32_t>(maxBytes / 4 + 1);
        auto value = takeReply(xcb_get_property_reply(
            x.c, xcb_get_property(x.c, 1, x.window, *textProperty, XCB_GET_PROPERTY_TYPE_ANY, 0, units),
            nullptr));
        if (!value) return result;
        if (value->type == x.incr) {
            // Owners send in increments only what is too big for one request: far over our limit.
            xcb_delete_property(x.c, x.window, *textProperty);
            xcb_flush(x.c);
            result.isTooLong = true;
            return result;
        }
        const auto length = static_cast<std::size_t>(xcb_get_property_value_length(value.get()));
        // With maxBytes 100, 26 units or 104 bytes are asked for. A text of 102 bytes arrives
        // whole and is caught by its length; one of 500 leaves 396 in bytes_after.
        if (value->bytes_after > 0 || length > maxBytes) {
            // The server deletes on reading only when nothing remains, so a partly read text has
            // to be removed explicitly or it would stay on our window.
            xcb_delete_property(x.c, x.window, *textProperty);
            xcb_flush(x.c);
            result.isTooLong = true;
            return result;
        }
        result.text = std::string(static_cast<const char*>(xcb_get_property_value(value.get())), length);
        return result;
    }
};

XClipboard::XClipboard(Executor& main, Duration readLimit) : main_(main), readLimit_(readLimit) {}

std::shared_ptr<XClipboard> XClipboard::create(Executor& main, const std::string& display,
                                               Duration readLimit) {
    auto clipboard = std::make_shared<XClipboard>(main, readLimit);
    // The Watcher keeps a reference to changes_, so it is made only once the clipboard object
    // exists.
    clipboard->watcher_ = std::make_unique<Watcher>(clipboard->changes_);
    clipboard->reader_ = std::make_shared<Reader>();
    // If the watcher fails, the reader is not opened. Returning null destroys the half-started
    // clipboard, which also ends a watcher thread that was already running.
    if (!clipboard->watcher_->start(display) || !clipboard->reader_->open(display)) {
        hostLog().notice("no X display with XFixes for the clipboard");
        return nullptr;
    }
    return clipboard;
}

// Defined here because destroying watcher_ needs the full Watcher type, which the header only
// declares.
XClipboard::~XClipboard() = default;

void XClipboard::read(std::vector<std::string> skipTypes, std::size_t maxBytes,
                      std::function<void(ClipboardRead)> done) {
    // Taken before the read starts, so a change during it shows: a result marked 7 while
    // changeCount() says 8 may be out of date.
    const std::int64_t count = changes_.load();
    Executor& main = main_;
    // The job shares ownership of the reader and does not use this. The reader has no lock of its
    // own: once create() is done, only jobs on this queue touch it. main is held by reference and
    // must outlive the job, which posts done to it.
    readQueue_.async([reader = reader_, skipTypes = std::move(skipTypes), maxBytes, limit = readLimit_, count,
                      &main, done = std::move(done)]() mutable {
        ClipboardRead result = reader->read(skipTypes, maxBytes, limit);
        result.changeCount = count;
        main.post(
            [done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); });
    });
}

std::int64_t XClipboard::write(const std::string& text) {
    // Counted here because the watcher ignores our own takeover: from 4, this write gives 5, its
    // notification leaves 5, and another client's copy makes it 6. The caller can compare the
    // returned count to recognise its own change.
    const std::int64_t count = ++changes_;
    watcher_->own(text);
    return count;
}

}  // namespace kestrune
