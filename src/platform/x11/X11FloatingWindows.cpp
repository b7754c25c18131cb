/*
 * Keeps a window afloat above others on all desktops, and reads or changes the active window, by
 * speaking EWMH to the window manager over an X connection of its own. The calls that act on a
 * window first wait for the toolkit's connection, then queue their requests and end with a flush;
 * they do not wait to learn whether the window manager complied. Activation has a second path for
 * a server without a window manager, where the window is raised and focused directly. While the
 * private connection is not valid, the public queries answer false or 0 and the actions do
 * nothing.
 */
#include "platform/x11/X11FloatingWindows.h"

#include "platform/x11/XcbConnection.h"

#include <QByteArray>
#include <QGuiApplication>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <xcb/xcb.h>

X11FloatingWindows::X11FloatingWindows() : x(std::make_unique<XcbConnection>()) {}

namespace {
// Waits until the X server has handled what the toolkit asked on its own connection (a window just shown
// is mapped): a request sent on ours could otherwise overtake it, and a window manager ignores a request
// to activate a window it does not manage yet.
void syncToolkitConnection() {
    // On a platform other than X11 the native interface is null, so toolkit stays null and there
    // is nothing to wait for.
    auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    auto* native = gui ? gui->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* toolkit = native ? native->connection() : nullptr;
    // The server handles one connection's requests in order, so the answer to this harmless query
    // proves that the earlier ones are done. The answer itself is of no interest.
    if (toolkit)
        std::free(xcb_get_input_focus_reply(toolkit, xcb_get_input_focus(toolkit), nullptr));
}
} // namespace

X11FloatingWindows::~X11FloatingWindows() = default;

bool X11FloatingWindows::isValid() const {
    return x->isValid();
}

bool X11FloatingWindows::isCompositing() {
    if (!x->isValid())
        return false;
    // The compositing manager of screen 0 owns this selection while it runs.
    xcb_get_selection_owner_reply_t* reply =
        xcb_get_selection_owner_reply(x->get(), xcb_get_selection_owner(x->get(), x->atom("_NET_WM_CM_S0")), nullptr);
    // A failed query counts as no compositing manager.
    const bool owned = reply && reply->owner != XCB_NONE;
    std::free(reply);
    return owned;
}

void X11FloatingWindows::makeFloating(quint64 window) {
    if (!x->isValid() || window == 0)
        return;
    syncToolkitConnection();
    xcb_connection_t* c = x->get();
    const auto w = static_cast<xcb_window_t>(window);
    const xcb_atom_t stateAtom = x->atom("_NET_WM_STATE");
    const xcb_atom_t desktopAtom = x->atom("_NET_WM_DESKTOP");
    const std::vector<xcb_atom_t> states{x->atom("_NET_WM_STATE_STICKY"), x->atom("_NET_WM_STATE_ABOVE"),
                                         x->atom("_NET_WM_STATE_SKIP_TASKBAR"),
                                         x->atom("_NET_WM_STATE_SKIP_PAGER")};
    // EWMH reserves this value for "on all desktops"; it is not a desktop number.
    const uint32_t allDesktops = 0xFFFFFFFF;
    // A window not yet mapped carries its wishes as properties; a mapped one asks the window manager.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, stateAtom, XCB_ATOM_ATOM, 32,
                        static_cast<uint32_t>(states.size()), states.data());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, desktopAtom, XCB_ATOM_CARDINAL, 32, 1, &allDesktops);
    // Sends the message to the root window with the two substructure masks, which is where a
    // window manager listens for such requests. The slot left unset stays 0 because the event
    // starts out zeroed.
    auto ask = [&](xcb_atom_t type, uint32_t a, uint32_t b, uint32_t d) {
        xcb_client_message_event_t ev{};
        ev.response_type = XCB_CLIENT_MESSAGE;
        ev.format = 32;
        ev.window = w;
        ev.type = type;
        ev.data.data32[0] = a;
        ev.data.data32[1] = b;
        ev.data.data32[2] = d;
        ev.data.data32[3] = 2; // source indication: a pager
        xcb_send_event(c, 0, x->root(), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&ev));
    };
    // A _NET_WM_STATE message has room for two states, so the four go out as two pairs: sticky
    // with above, then the two skip hints.
    constexpr uint32_t add = 1;
    ask(stateAtom, add, states[0], states[1]);
    ask(stateAtom, add, states[2], states[3]);
    // This message type carries its source indication in the second slot, hence the 2 here; the
    // one that ask fills in itself is placed for the state messages.
    ask(desktopAtom, allDesktops, 2, 0);
    xcb_flush(c);
}

bool X11FloatingWindows::hasWindowManager() {
    auto check = x->property(x->root(), x->atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW, false, nullptr, 64);
    // One window id takes 4 bytes. Only its presence counts here; the window it names is not
    // looked up.
    return check && check->size() >= 4;
}

void X11FloatingWindows::activate(quint64 window) {
    if (!x->isValid() || window == 0)
        return;
    syncToolkitConnection();
    xcb_connection_t* c = x->get();
    const auto w = static_cast<xcb_window_t>(window);
    if (hasWindowManager()) {
        xcb_client_message_event_t ev{};
        ev.response_type = XCB_CLIENT_MESSAGE;
        ev.format = 32;
        ev.window = w;
        ev.type = x->atom("_NET_ACTIVE_WINDOW");
        ev.data.data32[0] = 2; // source indication: a pager
        ev.data.data32[1] = XCB_CURRENT_TIME;
        ev.data.data32[2] = XCB_NONE;
        xcb_send_event(c, 0, x->root(), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&ev));
    } else {
        const uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(c, w, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, w, XCB_CURRENT_TIME);
    }
    xcb_flush(c);
}

quint64 X11FloatingWindows::activeWindow() {
    if (!x->isValid())
        return 0;
    const auto value = x->property(x->root(), x->atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, false, nullptr, 64);
    if (!value || value->size() < 4)
        return 0;
    // The property holds a 32-bit id, which is copied out as such and then widened. No active
    // window gives 0, the same answer as a missing property.
    quint32 window = 0;
    std::memcpy(&window, value->constData(), sizeof window);
    return window;
}
