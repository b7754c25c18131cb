#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <xcb/xcb.h>

// One private connection to the X server with an atom cache. Each X11 service keeps its own, so a
// slow reply on one never holds up another and Qt's connection is never touched behind its back.
class XcbConnection {
public:
    // Connects to $DISPLAY; check isValid().
    XcbConnection();
    ~XcbConnection();
    XcbConnection(const XcbConnection&) = delete;
    XcbConnection& operator=(const XcbConnection&) = delete;

    bool isValid() const;
    xcb_connection_t* get() const { return conn; }
    xcb_window_t root() const { return rootWindow; }
    // The number of the default screen ($DISPLAY's ".N"), which names per-screen selections.
    int screen() const { return screenNumber; }
    int fd() const;

    xcb_atom_t atom(const char* name);
    QString atomName(xcb_atom_t atom);
    // Names of many atoms with one round trip for the unknown ones.
    QList<QString> atomNames(const QList<xcb_atom_t>& atoms);

    // Reads a property whole (up to maxBytes); absent when missing or larger. With `type` set to
    // XCB_ATOM_ANY any type is accepted; the type found is returned through `actualType`, and the
    // value's whole size (also when it was too large) through `totalBytes`.
    std::optional<QByteArray> property(xcb_window_t window, xcb_atom_t prop, xcb_atom_t type, bool deleteAfter,
                                       xcb_atom_t* actualType = nullptr, quint32 maxBytes = 1u << 20,
                                       quint64* totalBytes = nullptr);

    // Delivers events to `handler` until it returns true (done) or `timeoutMs` pass; false on time-out
    // or a broken connection. The handler sees every event, including those it does not wait for.
    using EventHandler = std::function<bool(xcb_generic_event_t*)>;
    bool waitFor(const EventHandler& handler, int timeoutMs);
    // Handles every event already received, without blocking.
    void drain(const EventHandler& handler);

private:
    xcb_connection_t* conn = nullptr;
    xcb_window_t rootWindow = XCB_NONE;
    int screenNumber = 0;
    QHash<QByteArray, xcb_atom_t> atoms;
    QHash<xcb_atom_t, QString> names;
};
