// Takes the CLIPBOARD with a text and optional extra targets, standing in for another program's copy.
// Prints "ready" once it owns the selection, then "asked TARGET" for every request; ends when it loses
// the selection (after finishing any transfer still running, then printing "sent BYTES").
//
//   e2e_copy TEXT [options] [TARGET=VALUE | TARGET:TYPE=VALUE ...]
//   VALUE "hex:..." gives raw bytes; TYPE is the property type of the reply (default: the target).
//   --only            offer only the listed targets, not TEXT as UTF8_STRING and text/plain
//   --mute            own the selection but never answer (a hung program)
//   --class NAME      give the owner window the WM_CLASS "name", "NAME"
//   --pid             give the owner window our _NET_WM_PID
//   --leader NAME     make a window of class NAME the owner window's WM_CLIENT_LEADER
//   --transient-for NAME  make a window of class NAME the one the owner window is WM_TRANSIENT_FOR
//   --trickle MS      send every answer incrementally, one byte every MS milliseconds
//   --incr-size N     offer UTF8_STRING of N bytes, sent incrementally in 256 KiB chunks
//   --announce N      the size an incremental transfer announces (default: the real size)
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>
#include <xcb/xcb.h>

#include "support/XcbHelpers.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Offer {
    xcb_atom_t target = 0;
    xcb_atom_t type = 0;
    std::string bytes;
    unsigned long long generatedSize = 0; // > 0: that many 'x' bytes, made chunk by chunk
};

struct Transfer {
    xcb_window_t requestor = 0;
    xcb_atom_t property = 0;
    xcb_atom_t type = 0;
    const Offer* offer = nullptr;
    unsigned long long offset = 0;
    unsigned long long size = 0;
    bool waitingForDelete = true;
    Clock::time_point due{};
    bool finished = false;
};

void setClass(xcb_connection_t* c, xcb_window_t w, const std::string& cls) {
    std::string instance = cls;
    for (char& ch : instance) {
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    std::string wmClass = instance + '\0' + cls + '\0';
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, wmClass.size(),
                        wmClass.data());
}

std::string fromHex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<char>(std::strtol(hex.substr(i, 2).c_str(), nullptr, 16)));
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: e2e_copy TEXT [options] [TARGET=VALUE...]\n");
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
    bool only = false;
    long trickleMs = -1;
    unsigned long long incrSize = 0;
    long long announce = -1;
    std::vector<Offer> extra;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--mute") {
            mute = true;
        } else if (arg == "--only") {
            only = true;
        } else if (arg == "--pid") {
            uint32_t pid = static_cast<uint32_t>(getpid());
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, intern(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
        } else if (arg == "--class" && i + 1 < argc) {
            setClass(c, w, argv[++i]);
        } else if ((arg == "--leader" || arg == "--transient-for") && i + 1 < argc) {
            const xcb_window_t named = xcb_generate_id(c);
            xcb_create_window(c, XCB_COPY_FROM_PARENT, named, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                              XCB_COPY_FROM_PARENT, 0, nullptr);
            setClass(c, named, argv[++i]);
            const xcb_atom_t link = arg == "--leader" ? intern(c, "WM_CLIENT_LEADER") : XCB_ATOM_WM_TRANSIENT_FOR;
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, link, XCB_ATOM_WINDOW, 32, 1, &named);
        } else if (arg == "--trickle" && i + 1 < argc) {
            trickleMs = std::atol(argv[++i]);
        } else if (arg == "--incr-size" && i + 1 < argc) {
            incrSize = std::strtoull(argv[++i], nullptr, 10);
        } else if (arg == "--announce" && i + 1 < argc) {
            announce = std::atoll(argv[++i]);
        } else if (auto eq = arg.find('='); eq != std::string::npos) {
            std::string name = arg.substr(0, eq);
            std::string value = arg.substr(eq + 1);
            std::string typeName = name;
            if (auto colon = name.find(':'); colon != std::string::npos) {
                typeName = name.substr(colon + 1);
                name = name.substr(0, colon);
            }
            if (value.rfind("hex:", 0) == 0) {
                value = fromHex(value.substr(4));
            }
            extra.push_back({intern(c, name.c_str()), intern(c, typeName.c_str()), value, 0});
        }
    }
    std::vector<Offer> offers;
    const xcb_atom_t utf8 = intern(c, "UTF8_STRING");
    if (incrSize > 0) {
        offers.push_back({utf8, utf8, std::string(), incrSize});
    } else if (!only) {
        const xcb_atom_t plain = intern(c, "text/plain;charset=utf-8");
        offers.push_back({utf8, utf8, text, 0});
        offers.push_back({plain, plain, text, 0});
    }
    offers.insert(offers.end(), extra.begin(), extra.end());

    const xcb_atom_t clipboard = intern(c, "CLIPBOARD");
    const xcb_atom_t targets = intern(c, "TARGETS");
    const xcb_atom_t incr = intern(c, "INCR");
    constexpr unsigned long long chunkBytes = 256 * 1024;

    if (!takeSelection(c, w, clipboard)) {
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);

    std::vector<Transfer> transfers;
    unsigned long long sent = 0;
    bool cleared = false;
    Clock::time_point lastProgress = Clock::now();
    bool firstTurn = true;

    auto sendChunk = [&](Transfer& t) {
        unsigned long long n = trickleMs >= 0 ? 1 : chunkBytes;
        n = std::min(n, t.size - t.offset);
        std::string chunk;
        if (t.offer->generatedSize > 0) {
            chunk.assign(n, 'x');
        } else {
            chunk = t.offer->bytes.substr(t.offset, n);
        }
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, t.requestor, t.property, t.type, 8, chunk.size(), chunk.data());
        t.offset += n;
        sent += n;
        t.finished = n == 0;
        t.waitingForDelete = true;
        lastProgress = Clock::now();
        xcb_flush(c);
    };

    for (;;) {
        int timeout = -1;
        const auto now = Clock::now();
        for (const Transfer& t : transfers) {
            if (!t.finished && !t.waitingForDelete) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t.due - now).count();
                timeout = timeout < 0 ? int(std::max<long long>(0, left))
                                      : std::min(timeout, int(std::max<long long>(0, left)));
            }
        }
        if (cleared) {
            // Finish what is running; a requestor that stopped asking for chunks ends it after a while.
            bool running = false;
            for (const Transfer& t : transfers) {
                running = running || !t.finished;
            }
            auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(now - lastProgress).count();
            if (!running || idle > 3000) {
                break;
            }
            timeout = timeout < 0 ? 500 : std::min(timeout, 500);
        }
        // A request can arrive while takeSelection() waits for its reply: xcb has it queued already, and the
        // socket would not wake us for it.
        pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
        ::poll(&p, 1, firstTurn ? 0 : timeout);
        firstTurn = false;
        if (xcb_connection_has_error(c)) {
            break;
        }
        while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
            uint8_t type = ev->response_type & 0x7f;
            if (type == XCB_SELECTION_CLEAR) {
                cleared = true;
                lastProgress = Clock::now();
            } else if (type == XCB_PROPERTY_NOTIFY) {
                auto* pn = reinterpret_cast<xcb_property_notify_event_t*>(ev);
                if (pn->state == XCB_PROPERTY_DELETE) {
                    for (Transfer& t : transfers) {
                        if (!t.finished && t.waitingForDelete && t.requestor == pn->window && t.property == pn->atom) {
                            t.waitingForDelete = false;
                            t.due = Clock::now() + std::chrono::milliseconds(std::max(0L, trickleMs));
                        }
                    }
                }
            } else if (type == XCB_SELECTION_REQUEST && !cleared) {
                auto* req = reinterpret_cast<xcb_selection_request_event_t*>(ev);
                xcb_get_atom_name_reply_t* name =
                    xcb_get_atom_name_reply(c, xcb_get_atom_name(c, req->target), nullptr);
                if (name) {
                    std::printf("asked %.*s\n", xcb_get_atom_name_name_length(name), xcb_get_atom_name_name(name));
                    std::fflush(stdout);
                    std::free(name);
                }
                if (mute) {
                    std::free(ev);
                    continue;
                }
                const xcb_atom_t property = replyProperty(req);
                bool served = false;
                if (req->target == targets) {
                    std::vector<xcb_atom_t> list;
                    for (const auto& o : offers) {
                        list.push_back(o.target);
                    }
                    replyTargets(c, req, targets, list);
                    served = true;
                } else {
                    for (const auto& o : offers) {
                        if (o.target != req->target) {
                            continue;
                        }
                        const unsigned long long size = o.generatedSize > 0 ? o.generatedSize : o.bytes.size();
                        if (o.generatedSize > 0 || trickleMs >= 0) {
                            uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
                            xcb_change_window_attributes(c, req->requestor, XCB_CW_EVENT_MASK, &mask);
                            uint32_t announced = static_cast<uint32_t>(announce >= 0 ? announce : (long long)size);
                            xcb_change_property(c, XCB_PROP_MODE_REPLACE, req->requestor, property, incr, 32, 1,
                                                &announced);
                            Transfer t;
                            t.requestor = req->requestor;
                            t.property = property;
                            t.type = o.type;
                            t.offer = &o;
                            t.size = size;
                            transfers.push_back(t);
                        } else {
                            xcb_change_property(c, XCB_PROP_MODE_REPLACE, req->requestor, property, o.type, 8,
                                                o.bytes.size(), o.bytes.data());
                        }
                        served = true;
                        break;
                    }
                }
                notifySelection(c, req, served);
            }
            std::free(ev);
        }
        const auto later = Clock::now();
        for (Transfer& t : transfers) {
            if (!t.finished && !t.waitingForDelete && later >= t.due) {
                sendChunk(t);
            }
        }
    }
    // A round trip first: the server may drop the last requests of a client that closes at once (the
    // final empty chunk of a transfer among them).
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    std::printf("sent %llu\n", sent);
    std::fflush(stdout);
    xcb_disconnect(c);
    return 0;
}
