#pragma once

#include <cstdlib>
#include <initializer_list>
#include <vector>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

// Presses the keys of `chord` in order and lets them go in reverse, as a hand does, through XTest.
inline void pressChord(xcb_connection_t* c, xcb_key_symbols_t* symbols, std::initializer_list<xcb_keysym_t> chord) {
    std::vector<xcb_keycode_t> codes;
    for (xcb_keysym_t sym : chord) {
        xcb_keycode_t* found = xcb_key_symbols_get_keycode(symbols, sym);
        codes.push_back(found ? found[0] : 0);
        std::free(found);
    }
    for (xcb_keycode_t k : codes)
        xcb_test_fake_input(c, XCB_KEY_PRESS, k, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    for (auto it = codes.rbegin(); it != codes.rend(); ++it)
        xcb_test_fake_input(c, XCB_KEY_RELEASE, *it, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_flush(c);
}
