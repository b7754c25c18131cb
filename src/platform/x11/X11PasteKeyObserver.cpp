/*
 * Follows raw key events and runs a callback when PasteKeyRule accepts a press of V together with
 * the modifiers held at that moment. start opens the connection, selects the events and reads
 * which keys are already down; processEvents then hands key presses and releases to keyEvent,
 * which keeps the held map current and asks the rule. stop takes all of this down again, and start
 * calls it first, so there is at most one watch at a time.
 */
#include "platform/x11/X11PasteKeyObserver.h"

#include <QSocketNotifier>
#include <X11/keysym.h>
#include <cstdlib>
#include <xcb/xinput.h>

namespace {

// Raw events that reach the root window whatever the focus: XInput 2.1 or later.
bool hasRawEvents(xcb_connection_t* c, uint8_t* opcode) {
    // This record belongs to xcb's cache for the connection and must not be freed, unlike the
    // version reply below.
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_input_id);
    if (!extension || !extension->present)
        return false;
    // Names the version this client speaks, which XInput 2 expects before its other requests. An
    // answer of 2.0 is refused; 2.1, 2.2 or 3.0 is accepted.
    xcb_input_xi_query_version_reply_t* version =
        xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr);
    if (!version)
        return false;
    const bool ok = version->major_version > 2 || (version->major_version == 2 && version->minor_version >= 1);
    std::free(version);
    if (ok && opcode)
        *opcode = extension->major_opcode;
    return ok;
}

} // namespace

X11PasteKeyObserver::X11PasteKeyObserver() = default;

X11PasteKeyObserver::~X11PasteKeyObserver() {
    stop();
}

bool X11PasteKeyObserver::isAvailable() {
    // A running watch has already passed these checks; otherwise a connection opened just for the
    // question finds out.
    if (x)
        return true;
    XcbConnection probe;
    return probe.isValid() && hasRawEvents(probe.get(), nullptr);
}

bool X11PasteKeyObserver::start(std::function<void()> pressed) {
    // Ends an earlier watch even if the new one then fails. On failure x stays null, so isWatching
    // answers false.
    stop();
    auto connection = std::make_unique<XcbConnection>();
    if (!connection->isValid() || !hasRawEvents(connection->get(), &opcode))
        return false;
    x = std::move(connection);
    symbols = xcb_key_symbols_alloc(x->get());
    callback = std::move(pressed);

    // The request expects the mask words right behind the header, so both sit in one struct and a
    // pointer to the header covers them. mask_len counts words of 4 bytes.
    struct {
        xcb_input_event_mask_t head;
        uint32_t mask;
    } selection{};
    selection.head.deviceid = XCB_INPUT_DEVICE_ALL_MASTER;
    selection.head.mask_len = 1;
    selection.mask = XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE;
    xcb_input_xi_select_events(x->get(), x->root(), 1, &selection.head);
    // Modifiers already down when watching starts (a Ctrl held through the stack's start) count too.
    readHeldKeys();
    xcb_flush(x->get());

    notifier = new QSocketNotifier(x->fd(), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &X11PasteKeyObserver::processEvents);
    // Events that came in with the replies read above would not wake the notifier, so they are
    // handled now.
    processEvents();
    return true;
}

void X11PasteKeyObserver::stop() {
    // The notifier goes first because it watches the connection's descriptor, and symbols are
    // freed while their connection is still open.
    delete notifier;
    notifier = nullptr;
    if (symbols)
        xcb_key_symbols_free(symbols);
    symbols = nullptr;
    x.reset(); // closing the connection ends the selection
    callback = {};
    held.clear();
}

X11PasteKeyObserver::Role X11PasteKeyObserver::roleOf(xcb_keycode_t keycode) {
    // Column 0 is the symbol without Shift, so a key keeps its role whatever modifiers are down.
    switch (xcb_key_symbols_get_keysym(symbols, keycode, 0)) {
    case XK_Control_L:
    case XK_Control_R:
        return Role::ctrl;
    case XK_Shift_L:
    case XK_Shift_R:
        return Role::shift;
    case XK_Alt_L:
    case XK_Alt_R:
    case XK_Meta_L:
    case XK_Meta_R:
        return Role::alt;
    case XK_Super_L:
    case XK_Super_R:
    case XK_Hyper_L:
    case XK_Hyper_R:
        return Role::super;
    case XK_v:
    case XK_V:
        return Role::pasteLetter;
    default:
        return Role::other;
    }
}

void X11PasteKeyObserver::readHeldKeys() {
    xcb_query_keymap_reply_t* keymap = xcb_query_keymap_reply(x->get(), xcb_query_keymap(x->get()), nullptr);
    if (!keymap)
        return;
    // Keycodes start at 8. The keymap has one bit per key: code 37 is byte 4, bit 5.
    for (int code = 8; code < 256; ++code) {
        if (keymap->keys[code / 8] & (1u << (code % 8))) {
            const Role role = roleOf(xcb_keycode_t(code));
            if (role != Role::other)
                held.insert(xcb_keycode_t(code), role);
        }
    }
    std::free(keymap);
}

void X11PasteKeyObserver::keyEvent(xcb_keycode_t keycode, bool press, bool repeatFlag) {
    const Role role = roleOf(keycode);
    if (role == Role::other)
        return; // nothing about other keys is kept
    if (!press) {
        // Entries go by keycode, so letting go of the left Ctrl while the right one is down still
        // leaves ctrl held.
        held.remove(keycode);
        return;
    }
    // A second press with no release between counts as a repeat even without the flag. This has to
    // be asked before the insert below, which would make each press look like one.
    const bool repeat = repeatFlag || held.contains(keycode);
    held.insert(keycode, role);
    if (role != Role::pasteLetter)
        return;
    PasteKeyRule::Held state;
    // The V itself is in held as well but sets none of these flags.
    for (Role r : std::as_const(held)) {
        state.ctrl |= r == Role::ctrl;
        state.shift |= r == Role::shift;
        state.alt |= r == Role::alt;
        state.super |= r == Role::super;
    }
    if (PasteKeyRule::accepts(true, state, repeat) && callback)
        callback();
}

void X11PasteKeyObserver::processEvents() {
    if (!x)
        return;
    // x is tested on each turn because the callback run by keyEvent may have reset it. For the
    // same reason the event is read out and freed before that call.
    while (x && x->isValid()) {
        xcb_generic_event_t* event = xcb_poll_for_event(x->get());
        if (!event)
            break;
        const uint8_t type = event->response_type & 0x7f;
        if (type == XCB_GE_GENERIC) {
            auto* generic = reinterpret_cast<xcb_ge_generic_event_t*>(event);
            // Generic events share one type across extensions, so the opcode must match before
            // event_type means anything.
            if (generic->extension == opcode &&
                (generic->event_type == XCB_INPUT_RAW_KEY_PRESS || generic->event_type == XCB_INPUT_RAW_KEY_RELEASE)) {
                // Raw press and release events have the same layout, so one cast serves both.
                auto* raw = reinterpret_cast<xcb_input_raw_key_press_event_t*>(event);
                const xcb_keycode_t keycode = xcb_keycode_t(raw->detail);
                const bool press = generic->event_type == XCB_INPUT_RAW_KEY_PRESS;
                const bool repeat = raw->flags & XCB_INPUT_KEY_EVENT_FLAGS_KEY_REPEAT;
                std::free(event);
                // The callback may stop watching, which closes the connection.
                keyEvent(keycode, press, repeat);
                continue;
            }
        } else if (type == XCB_MAPPING_NOTIFY && symbols) {
            // Keeps roleOf in step with a layout change, so V is found on its new key.
            xcb_refresh_keyboard_mapping(symbols, reinterpret_cast<xcb_mapping_notify_event_t*>(event));
        }
        std::free(event);
    }
}
