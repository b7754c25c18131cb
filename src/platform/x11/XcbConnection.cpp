/*
 * Owns one xcb connection and wraps the blocking calls made on it: atom lookups, property reads
 * and event waits. Atoms and names are cached in two hashes that the lookups fill as replies
 * arrive. Replies and events are freed here, so callers receive Qt values, and an event handler
 * gets a pointer that is valid only during its call.
 */
#include "platform/x11/XcbConnection.h"

#include <QDeadlineTimer>
#include <cstdlib>
#include <poll.h>

XcbConnection::XcbConnection() {
    conn = xcb_connect(nullptr, &screenNumber);
    // xcb_connect returns an object even when it fails, so the error has to be asked for. The root
    // then stays XCB_NONE, and the destructor still releases the object.
    if (xcb_connection_has_error(conn)) {
        return;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn));
    // The setup lists the screens in order, so the default one is reached by stepping screenNumber
    // times; rem guards against running off the list.
    for (int i = 0; i < screenNumber && it.rem; ++i) {
        xcb_screen_next(&it);
    }
    if (it.rem) {
        rootWindow = it.data->root;
    }
}

XcbConnection::~XcbConnection() {
    if (conn) {
        xcb_disconnect(conn);
    }
}

bool XcbConnection::isValid() const {
    return conn && !xcb_connection_has_error(conn) && rootWindow != XCB_NONE;
}

int XcbConnection::fd() const {
    return xcb_get_file_descriptor(conn);
}

xcb_atom_t XcbConnection::atom(const char* name) {
    QByteArray key(name);
    // An atom keeps its number as long as the server runs, so a cached entry needs no expiry.
    auto it = atoms.constFind(key);
    if (it != atoms.constEnd()) {
        return *it;
    }
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(conn, xcb_intern_atom(conn, 0, static_cast<uint16_t>(key.size()), key.constData()), nullptr);
    xcb_atom_t a = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    // A failed lookup is not cached, so the next call asks the server again.
    if (a != XCB_ATOM_NONE) {
        atoms.insert(key, a);
        names.insert(a, QString::fromLatin1(key));
    }
    return a;
}

QString XcbConnection::atomName(xcb_atom_t a) {
    return atomNames({a}).value(0);
}

// All requests go out before the first reply is awaited, so ten unknown atoms cost about one round
// trip instead of ten. pending[k] is the position in the list that cookie k belongs to.
QList<QString> XcbConnection::atomNames(const QList<xcb_atom_t>& list) {
    QList<xcb_get_atom_name_cookie_t> cookies;
    QList<int> pending;
    for (int i = 0; i < list.size(); ++i) {
        if (!names.contains(list[i])) {
            cookies.append(xcb_get_atom_name(conn, list[i]));
            pending.append(i);
        }
    }
    for (int k = 0; k < cookies.size(); ++k) {
        xcb_get_atom_name_reply_t* reply = xcb_get_atom_name_reply(conn, cookies[k], nullptr);
        if (reply) {
            QString n = QString::fromLatin1(xcb_get_atom_name_name(reply), xcb_get_atom_name_name_length(reply));
            names.insert(list[pending[k]], n);
            std::free(reply);
        }
    }
    QList<QString> out;
    out.reserve(list.size());
    // Keeps the order and length of the list; an atom whose name could not be fetched yields an
    // empty string.
    for (xcb_atom_t a : list) {
        out.append(names.value(a));
    }
    return out;
}

std::optional<QByteArray> XcbConnection::property(xcb_window_t window, xcb_atom_t prop, xcb_atom_t type,
                                                  bool deleteAfter, xcb_atom_t* actualType, quint32 maxBytes,
                                                  quint64* totalBytes) {
    // Length is counted in 32-bit units; one more unit tells us when the value is larger than allowed.
    uint32_t units = maxBytes / 4 + 1;
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(conn, xcb_get_property(conn, deleteAfter, window, prop, type, 0, units), nullptr);
    // On this path actualType and totalBytes are left as the caller set them.
    if (!reply) {
        return std::nullopt;
    }
    std::optional<QByteArray> result;
    if (reply->type != XCB_ATOM_NONE && reply->bytes_after == 0) {
        int len = xcb_get_property_value_length(reply);
        // Needed besides bytes_after, because the extra unit lets slightly larger values arrive
        // whole: with maxBytes 1048576 the request covers 1048580 bytes, so a value of 1048578
        // leaves nothing over and is turned down here.
        if (static_cast<quint32>(len) <= maxBytes) {
            result = QByteArray(static_cast<const char*>(xcb_get_property_value(reply)), len);
        }
    }
    if (actualType) {
        *actualType = reply->type;
    }
    if (totalBytes) {
        *totalBytes = quint64(xcb_get_property_value_length(reply)) + reply->bytes_after;
    }
    std::free(reply);
    return result;
}

// The handler's result is ignored: the queue is emptied whatever it returns.
void XcbConnection::drain(const EventHandler& handler) {
    while (xcb_generic_event_t* ev = xcb_poll_for_event(conn)) {
        handler(ev);
        std::free(ev);
    }
}

bool XcbConnection::waitFor(const EventHandler& handler, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    // Requests still in the output buffer would never reach the server, and the wait would be for
    // answers to them.
    xcb_flush(conn);
    for (;;) {
        // The queue must be emptied before polling: xcb may already have read events off the
        // socket, which would then stay silent. Events behind the one that ends the wait remain
        // queued for the next call.
        while (xcb_generic_event_t* ev = xcb_poll_for_event(conn)) {
            bool done = handler(ev);
            std::free(ev);
            if (done) {
                return true;
            }
        }
        if (xcb_connection_has_error(conn)) {
            return false;
        }
        qint64 left = deadline.remainingTime();
        if (left <= 0) {
            return false;
        }
        // May wake early or for data that holds no event; the loop then polls again with only the
        // time that is left.
        pollfd p{fd(), POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(left));
    }
}
