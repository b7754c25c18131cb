#pragma once

// Another program's window for the capture benches and end-to-end tests: it owns the CLIPBOARD on its own
// X connection and thread and serves its latest text.
#include "support/XcbHelpers.h"

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <poll.h>
#include <string>
#include <thread>
#include <xcb/xcb.h>

namespace BenchClipboard {

// One window of another program that takes the CLIPBOARD again for every copy and serves only its latest
// text, as an editor does. Notes when the text of each copy is first asked for.
class Owner {
public:
    // `wmClass` names the window's application (its WM_CLASS class).
    explicit Owner(const std::string& wmClass = "BenchEditor") {
        xcb_screen_t* screen = nullptr;
        c = connectToDisplay(screen);
        if (!c) {
            std::fprintf(stderr, "no X display\n");
            std::exit(1);
        }
        w = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        std::string instance = wmClass;
        for (char& ch : instance)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        const std::string classProperty = instance + '\0' + wmClass + '\0';
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, classProperty.size(),
                            classProperty.data());
        clipboard = intern(c, "CLIPBOARD");
        targets = intern(c, "TARGETS");
        utf8 = intern(c, "UTF8_STRING");
        plain = intern(c, "text/plain;charset=utf-8");
        plainAscii = intern(c, "text/plain");
        textAtom = intern(c, "TEXT");
        stringAtom = XCB_ATOM_STRING;
        xcb_flush(c);
        thread = std::thread([this] { run(); });
    }
    ~Owner() {
        stop = true;
        thread.join();
        xcb_disconnect(c);
    }
    // Takes the clipboard with `text`; the moment the server confirmed it.
    std::chrono::steady_clock::time_point copy(const std::string& text) {
        std::unique_lock lock(m);
        pending = text;
        hasPending = true;
        done = false;
        cv.wait(lock, [&] { return done; });
        return owned;
    }
    // When the current copy's text was first asked for, if it was.
    std::optional<std::chrono::steady_clock::time_point> firstRead() {
        std::lock_guard lock(m);
        return read;
    }

private:
    void run() {
        while (!stop) {
            {
                std::lock_guard lock(m);
                if (hasPending) {
                    hasPending = false;
                    text = pending;
                    read.reset();
                    takeSelection(c, w, clipboard);
                    owned = std::chrono::steady_clock::now();
                    done = true;
                    cv.notify_all();
                }
            }
            while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
                if ((ev->response_type & 0x7f) == XCB_SELECTION_REQUEST)
                    serve(reinterpret_cast<xcb_selection_request_event_t*>(ev));
                free(ev);
            }
            pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
            ::poll(&p, 1, 1);
        }
    }
    void serve(const xcb_selection_request_event_t* req) {
        bool served = true;
        if (req->target == targets) {
            replyTargets(c, req, targets, {utf8, plain, plainAscii, textAtom, stringAtom});
        } else if (req->target == utf8 || req->target == plain || req->target == plainAscii ||
                   req->target == textAtom || req->target == stringAtom) {
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, req->requestor, replyProperty(req), req->target, 8,
                                text.size(), text.data());
            std::lock_guard lock(m);
            if (!read)
                read = std::chrono::steady_clock::now();
        } else {
            served = false;
        }
        notifySelection(c, req, served);
    }

    xcb_connection_t* c = nullptr;
    xcb_window_t w = 0;
    xcb_atom_t clipboard, targets, utf8, plain, plainAscii, textAtom, stringAtom;
    std::thread thread;
    std::atomic<bool> stop{false};
    std::mutex m;
    std::condition_variable cv;
    std::string pending, text;
    bool hasPending = false, done = false;
    std::chrono::steady_clock::time_point owned;
    std::optional<std::chrono::steady_clock::time_point> read;
};

} // namespace BenchClipboard
