// A small top-level window with a chosen WM_CLASS, standing in for another application.
// Prints its window id, then stays until killed or the display goes away.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <xcb/xcb.h>

#include "support/XcbHelpers.h"

// Sets the window up completely, then prints its id and blocks on the event loop. Both arguments
// are required; any other count exits with 2, and a failed display connection with 1.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: e2e_window INSTANCE CLASS\n");
        return 2;
    }
    xcb_screen_t* screen = nullptr;
    xcb_connection_t* c = connectToDisplay(screen);
    if (!c) {
        return 1;
    }
    xcb_window_t w = xcb_generate_id(c);
    uint32_t values[] = {screen->white_pixel, XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 10, 10, 240, 120, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    // WM_CLASS is two strings, each ended by NUL, so the length passed must count both
    // terminators: "term" and "Term" make 10 bytes.
    std::string wmClass = std::string(argv[1]) + '\0' + argv[2] + '\0';
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, wmClass.size(),
                        wmClass.data());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, std::strlen(argv[2]),
                        argv[2]);
    uint32_t pid = static_cast<uint32_t>(getpid());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, intern(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
    xcb_map_window(c, w);
    // xcb buffers requests, so they are flushed before the id is printed; otherwise a reader could
    // look for a window the server has not mapped yet.
    xcb_flush(c);
    std::printf("%u\n", w);
    std::fflush(stdout);
    // Returns null once the connection breaks, which ends the loop; each event is malloc'ed and
    // freed here.
    while (xcb_generic_event_t* ev = xcb_wait_for_event(c)) {
        std::free(ev);
    }
    xcb_disconnect(c);
    return 0;
}
