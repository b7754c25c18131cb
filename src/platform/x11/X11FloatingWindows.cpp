#include "platform/x11/X11FloatingWindows.h"

#include "platform/x11/XcbConnection.h"

#include <QByteArray>
#include <cstdlib>
#include <vector>
#include <xcb/xcb.h>

X11FloatingWindows::X11FloatingWindows() : x(std::make_unique<XcbConnection>()) {}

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
    const bool owned = reply && reply->owner != XCB_NONE;
    std::free(reply);
    return owned;
}

void X11FloatingWindows::makeFloating(quint64 window) {
    if (!x->isValid() || window == 0)
        return;
    xcb_connection_t* c = x->get();
    const auto w = static_cast<xcb_window_t>(window);
    // Read by the window manager when the window is mapped.
    const std::vector<xcb_atom_t> states{x->atom("_NET_WM_STATE_STICKY"), x->atom("_NET_WM_STATE_ABOVE"),
                                         x->atom("_NET_WM_STATE_SKIP_TASKBAR"),
                                         x->atom("_NET_WM_STATE_SKIP_PAGER")};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, x->atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 32,
                        static_cast<uint32_t>(states.size()), states.data());
    const uint32_t allDesktops = 0xFFFFFFFF;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, x->atom("_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL, 32, 1,
                        &allDesktops);
    xcb_flush(c);
}

bool X11FloatingWindows::hasWindowManager() {
    auto check = x->property(x->root(), x->atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW, false, nullptr, 64);
    return check && check->size() >= 4;
}

void X11FloatingWindows::activate(quint64 window) {
    if (!x->isValid() || window == 0)
        return;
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
