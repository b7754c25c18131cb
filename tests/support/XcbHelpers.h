#pragma once

// Shared by the small X clients that stand in for other applications.
#include <cstdlib>
#include <cstring>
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
