#pragma once

#include "platform/x11/XcbConnection.h"

#include <cstdlib>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

namespace EndToEnd {

// Another X client, standing in for a program that wants the same keys.
class OtherClient {
public:
    OtherClient() : symbols(xcb_key_symbols_alloc(x.get())) {}
    ~OtherClient() { xcb_key_symbols_free(symbols); }

    xcb_keycode_t keycode(xcb_keysym_t sym) {
        xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, sym);
        xcb_keycode_t first = codes ? codes[0] : 0;
        std::free(codes);
        return first;
    }
    // True when the grab succeeded; false on BadAccess (someone else holds it).
    bool grab(xcb_keycode_t kc, uint16_t mods) {
        xcb_generic_error_t* e = xcb_request_check(
            x.get(), xcb_grab_key_checked(x.get(), 0, x.root(), mods, kc, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        std::free(e);
        return e == nullptr;
    }
    void ungrab(xcb_keycode_t kc, uint16_t mods) {
        xcb_ungrab_key(x.get(), kc, x.root(), mods);
        xcb_aux_sync();
    }
    // A free grab is taken back at once, so only a held one answers true.
    bool heldByAnother(xcb_keycode_t kc, uint16_t mods) {
        if (grab(kc, mods)) {
            ungrab(kc, mods);
            return false;
        }
        return true;
    }
    // Gives `kc` the keysyms `syms` (two columns).
    void map(xcb_keycode_t kc, xcb_keysym_t lower, xcb_keysym_t upper) {
        const xcb_keysym_t syms[2] = {lower, upper};
        xcb_change_keyboard_mapping(x.get(), 1, kc, 2, syms);
        xcb_aux_sync();
    }
    // A keycode the keymap leaves empty.
    xcb_keycode_t unusedKeycode() {
        const xcb_setup_t* setup = xcb_get_setup(x.get());
        for (int kc = setup->max_keycode; kc >= setup->min_keycode; --kc) {
            bool empty = true;
            for (int col = 0; col < 4 && empty; ++col) {
                empty = xcb_key_symbols_get_keysym(symbols, static_cast<xcb_keycode_t>(kc), col) == 0;
            }
            if (empty) {
                return static_cast<xcb_keycode_t>(kc);
            }
        }
        // A keymap with every key taken (seen once on a loaded machine): the last key, whatever it holds,
        // serves on this private server.
        return static_cast<xcb_keycode_t>(setup->max_keycode);
    }

private:
    void xcb_aux_sync() { std::free(xcb_get_input_focus_reply(x.get(), xcb_get_input_focus(x.get()), nullptr)); }

    XcbConnection x;
    xcb_key_symbols_t* symbols;
};

} // namespace EndToEnd
