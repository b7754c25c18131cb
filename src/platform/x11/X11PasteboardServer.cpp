#include "platform/x11/X11PasteboardServer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <algorithm>
#include <cstdlib>
#include <cstring>

X11PasteboardServer::X11PasteboardServer() : x(std::make_unique<XcbConnection>()) {
    pool.setMaxThreadCount(1);
    if (!x->isValid()) {
        return;
    }
    incrAtom = x->atom("INCR");
    // The request length counts 4-byte units and includes the request's own header.
    const quint32 maxRequest = xcb_get_maximum_request_length(x->get());
    if (maxRequest > 64) {
        chunkBytes = std::min(maxChunkBytes, maxRequest * 4 - 64);
    }
    if (QCoreApplication* app = QCoreApplication::instance()) {
        app->installNativeEventFilter(this);
    }
}

X11PasteboardServer::~X11PasteboardServer() {
    if (QCoreApplication* app = QCoreApplication::instance()) {
        app->removeNativeEventFilter(this);
    }
    // Requests still queued are refused at once, a transfer under way stops at its next step.
    stopping = true;
    pool.waitForDone();
}

bool X11PasteboardServer::isValid() const {
    return x->isValid();
}

void X11PasteboardServer::setTargets(xcb_atom_t selection, QHash<xcb_atom_t, std::shared_ptr<LazyData>> lazy) {
    selectionAtom = selection;
    targets = std::move(lazy);
}

bool X11PasteboardServer::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (targets.isEmpty() || eventType != "xcb_generic_event_t") {
        return false;
    }
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_SELECTION_REQUEST) {
        return false;
    }
    const auto* request = reinterpret_cast<const xcb_selection_request_event_t*>(event);
    if (request->selection != selectionAtom) {
        return false;
    }
    const auto found = targets.constFind(request->target);
    if (found == targets.constEnd() || !x->isValid()) {
        return false; // Qt answers everything else
    }
    ++queued;
    pool.start([this, copy = *request, lazy = *found] { serve(copy, lazy); });
    return true;
}

void X11PasteboardServer::serve(const xcb_selection_request_event_t& request, const std::shared_ptr<LazyData>& lazy) {
    // A burst of requests for the same value renders it once; the bytes go when the queue runs dry.
    struct Finish {
        X11PasteboardServer& server;
        ~Finish() {
            if (--server.queued == 0) {
                server.madeFor.reset();
                server.made.clear();
            }
        }
    } finish{*this};

    // Requestors from before ICCCM name no property: the target then serves as one.
    const xcb_atom_t property = request.property != XCB_NONE ? request.property : request.target;
    if (stopping) {
        notify(request, XCB_NONE);
        return;
    }
    if (madeFor.lock() != lazy) {
        std::optional<QByteArray> bytes = lazy->get();
        if (!bytes) {
            notify(request, XCB_NONE); // cannot be made, or the write was replaced meanwhile
            return;
        }
        made = std::move(*bytes);
        madeFor = lazy;
    }
    transfer(request, property, made);
}

bool X11PasteboardServer::transfer(const xcb_selection_request_event_t& request, xcb_atom_t property,
                                   const QByteArray& bytes) {
    xcb_connection_t* c = x->get();
    const xcb_window_t requestor = request.requestor;
    if (bytes.size() <= qsizetype(chunkBytes)) {
        xcb_generic_error_t* error =
            xcb_request_check(c, xcb_change_property_checked(c, XCB_PROP_MODE_REPLACE, requestor, property,
                                                             request.target, 8, quint32(bytes.size()),
                                                             bytes.constData()));
        if (error) {
            std::free(error);
            return false; // the requestor's window is gone
        }
        notify(request, property);
        return true;
    }

    // Incremental: announce the size, then a chunk each time the requestor deletes the property, and
    // an empty chunk at the end. Watching the property must start before the announcement.
    const uint32_t watchMask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    if (xcb_generic_error_t* error =
            xcb_request_check(c, xcb_change_window_attributes_checked(c, requestor, XCB_CW_EVENT_MASK, &watchMask))) {
        std::free(error);
        return false;
    }
    const uint32_t size = quint32(std::min<qsizetype>(bytes.size(), 0xffffffff));
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, incrAtom, 32, 1, &size);
    notify(request, property);
    bool complete = false;
    for (qsizetype offset = 0;;) {
        if (!waitForDeletion(requestor, property)) {
            break;
        }
        const qsizetype n = std::min<qsizetype>(chunkBytes, bytes.size() - offset);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, request.target, 8, quint32(n),
                            bytes.constData() + offset);
        xcb_flush(c);
        if (n == 0) {
            complete = true;
            break;
        }
        offset += n;
    }
    const uint32_t noEvents = 0;
    xcb_change_window_attributes(c, requestor, XCB_CW_EVENT_MASK, &noEvents);
    xcb_flush(c);
    return complete;
}

bool X11PasteboardServer::waitForDeletion(xcb_window_t window, xcb_atom_t property) {
    const QDeadlineTimer deadline(stepTimeoutMs);
    bool failed = false;
    bool deleted = false;
    // Short slices, so that shutting down does not wait for a requestor that stopped reading.
    while (!deleted && !failed && !stopping && !deadline.hasExpired()) {
        x->waitFor(
            [&](xcb_generic_event_t* event) {
                if (event->response_type == 0) {
                    failed = true; // an error: the requestor's window went away
                    return true;
                }
                if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) {
                    return false;
                }
                const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(event);
                deleted = change->window == window && change->atom == property &&
                          change->state == XCB_PROPERTY_DELETE;
                return deleted;
            },
            int(std::min<qint64>(100, std::max<qint64>(1, deadline.remainingTime()))));
    }
    return deleted;
}

void X11PasteboardServer::notify(const xcb_selection_request_event_t& request, xcb_atom_t property) {
    xcb_selection_notify_event_t answer = {};
    answer.response_type = XCB_SELECTION_NOTIFY;
    answer.time = request.time;
    answer.requestor = request.requestor;
    answer.selection = request.selection;
    answer.target = request.target;
    answer.property = property;
    char event[32] = {};
    std::memcpy(event, &answer, sizeof answer);
    // No event mask: the event goes to the client that made the window.
    xcb_send_event(x->get(), false, request.requestor, XCB_EVENT_MASK_NO_EVENT, event);
    xcb_flush(x->get());
}
