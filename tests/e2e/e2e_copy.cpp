// Takes the CLIPBOARD with a text and optional extra targets ("NAME=VALUE"), as a password
// manager does with its hint. Prints "ready" once it owns the selection; ends when it loses it.
// With "--mute" it owns the selection but never answers a request (a hung program).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>
#include <xcb/xcb.h>

#include "support/XcbHelpers.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: e2e_copy TEXT [TARGET=VALUE...]\n");
        return 2;
    }
    xcb_screen_t* screen = nullptr;
    xcb_connection_t* c = connectToDisplay(screen);
    if (!c) {
        return 1;
    }
    xcb_window_t w = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);

    const std::string text = argv[1];
    bool mute = false;
    std::vector<std::pair<xcb_atom_t, std::string>> offers = {{intern(c, "UTF8_STRING"), text},
                                                               {intern(c, "text/plain;charset=utf-8"), text}};
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--mute") {
            mute = true;
            continue;
        }
        auto eq = arg.find('=');
        if (eq != std::string::npos) {
            offers.emplace_back(intern(c, arg.substr(0, eq).c_str()), arg.substr(eq + 1));
        }
    }
    const xcb_atom_t clipboard = intern(c, "CLIPBOARD");
    const xcb_atom_t targets = intern(c, "TARGETS");

    xcb_set_selection_owner(c, w, clipboard, XCB_CURRENT_TIME);
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard), nullptr);
    bool owned = owner && owner->owner == w;
    std::free(owner);
    if (!owned) {
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);

    while (xcb_generic_event_t* ev = xcb_wait_for_event(c)) {
        uint8_t type = ev->response_type & 0x7f;
        if (type == XCB_SELECTION_CLEAR) {
            std::free(ev);
            break;
        }
        if (type == XCB_SELECTION_REQUEST && !mute) {
            auto* req = reinterpret_cast<xcb_selection_request_event_t*>(ev);
            xcb_atom_t property = req->property == XCB_NONE ? req->target : req->property;
            bool served = false;
            if (req->target == targets) {
                std::vector<xcb_atom_t> list{targets};
                for (const auto& o : offers) {
                    list.push_back(o.first);
                }
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, req->requestor, property, XCB_ATOM_ATOM, 32,
                                    list.size(), list.data());
                served = true;
            } else {
                for (const auto& o : offers) {
                    if (o.first == req->target) {
                        xcb_change_property(c, XCB_PROP_MODE_REPLACE, req->requestor, property, req->target, 8,
                                            o.second.size(), o.second.data());
                        served = true;
                        break;
                    }
                }
            }
            xcb_selection_notify_event_t notify{};
            notify.response_type = XCB_SELECTION_NOTIFY;
            notify.time = req->time;
            notify.requestor = req->requestor;
            notify.selection = req->selection;
            notify.target = req->target;
            notify.property = served ? property : XCB_NONE;
            xcb_send_event(c, 0, req->requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
            xcb_flush(c);
        }
        std::free(ev);
    }
    xcb_disconnect(c);
    return 0;
}
