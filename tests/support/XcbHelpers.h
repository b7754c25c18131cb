#pragma once

// Shared by the small X clients that stand in for other applications.
#include <cstdlib>
#include <cstring>
#include <vector>
#include <xcb/xcb.h>

inline xcb_atom_t intern(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
    xcb_atom_t a = r ? r->atom : 0;
    std::free(r);
    return a;
}

// Connects to the display named by DISPLAY and finds its default screen; nullptr when that fails.
inline xcb_connection_t* connectToDisplay(xcb_screen_t*& screen) {
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(c)) {
        return nullptr;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber; ++i) {
        xcb_screen_next(&it);
    }
    screen = it.data;
    return c;
}

// Makes `window` the owner of `selection` and asks the server back, so the change is in effect.
inline bool takeSelection(xcb_connection_t* c, xcb_window_t window, xcb_atom_t selection) {
    xcb_set_selection_owner(c, window, selection, XCB_CURRENT_TIME);
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
    const bool owned = owner && owner->owner == window;
    std::free(owner);
    return owned;
}

// The property a selection request is answered in (old requestors leave it unset).
inline xcb_atom_t replyProperty(const xcb_selection_request_event_t* req) {
    return req->property == XCB_NONE ? req->target : req->property;
}

// Answers a TARGETS request with `targets` (TARGETS itself first).
inline void replyTargets(xcb_connection_t* c, const xcb_selection_request_event_t* req, xcb_atom_t targetsAtom,
                         const std::vector<xcb_atom_t>& targets) {
    std::vector<xcb_atom_t> list{targetsAtom};
    list.insert(list.end(), targets.begin(), targets.end());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, req->requestor, replyProperty(req), XCB_ATOM_ATOM, 32,
                        static_cast<uint32_t>(list.size()), list.data());
}

// Tells the requestor the answer is in place, or that there is none.
inline void notifySelection(xcb_connection_t* c, const xcb_selection_request_event_t* req, bool served) {
    xcb_selection_notify_event_t n{};
    n.response_type = XCB_SELECTION_NOTIFY;
    n.time = req->time;
    n.requestor = req->requestor;
    n.selection = req->selection;
    n.target = req->target;
    n.property = served ? replyProperty(req) : XCB_NONE;
    xcb_send_event(c, 0, req->requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&n));
    xcb_flush(c);
}

// Asks the window to close, as the window manager's close button does (WM_DELETE_WINDOW). Checked, so the
// server has handled it before the connection goes: a request still unread when its client hangs up can be dropped.
inline bool askToClose(xcb_window_t window) {
    xcb_screen_t* screen = nullptr;
    xcb_connection_t* c = connectToDisplay(screen);
    if (!c)
        return false;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = intern(c, "WM_PROTOCOLS");
    event.data.data32[0] = intern(c, "WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_generic_error_t* error = xcb_request_check(
        c, xcb_send_event_checked(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event)));
    const bool sent = error == nullptr;
    std::free(error);
    xcb_disconnect(c);
    return sent;
}
