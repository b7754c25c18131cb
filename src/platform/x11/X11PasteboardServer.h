#pragma once

#include "platform/Pasteboard.h"
#include "platform/x11/XcbConnection.h"

#include <QAbstractNativeEventFilter>
#include <QHash>
#include <QThreadPool>
#include <atomic>
#include <memory>

// Answers requests for the representations of our CLIPBOARD write that are made on request (an image's
// TIFF), away from the main thread. Qt serves our selection on the main thread, so a 4K TIFF would stop
// the program twice there: once while it is rendered and once while Qt pushes 25 MB into the X server.
// A native event filter takes such requests before Qt sees them; a worker with its own connection
// renders the bytes and sends them to the requestor itself (INCR for large values). Every request taken
// gets an answer: the bytes, or a refusal when they cannot be made, the requestor goes away, or it stops
// reading for stepTimeoutMs.
class X11PasteboardServer : public QAbstractNativeEventFilter {
public:
    // Installs the filter; needs the application object, on its thread.
    X11PasteboardServer();
    ~X11PasteboardServer() override;
    X11PasteboardServer(const X11PasteboardServer&) = delete;
    X11PasteboardServer& operator=(const X11PasteboardServer&) = delete;

    bool isValid() const;

    // The lazy targets of the write now on the selection, by target atom; empty for a write without.
    void setTargets(xcb_atom_t selection, QHash<xcb_atom_t, std::shared_ptr<LazyData>> lazy);

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

    // A requestor that neither takes a chunk nor deletes the property for this long is given up.
    static constexpr int stepTimeoutMs = 5000;
    // Largest property written at once; larger values go in chunks of this size.
    static constexpr quint32 maxChunkBytes = 256 * 1024;

private:
    void serve(const xcb_selection_request_event_t& request, const std::shared_ptr<LazyData>& lazy);
    bool transfer(const xcb_selection_request_event_t& request, xcb_atom_t property, const QByteArray& bytes);
    bool waitForDeletion(xcb_window_t window, xcb_atom_t property);
    void notify(const xcb_selection_request_event_t& request, xcb_atom_t property);

    // Used by the worker thread only.
    std::unique_ptr<XcbConnection> x;
    xcb_atom_t incrAtom = XCB_NONE;
    quint32 chunkBytes = maxChunkBytes;
    std::weak_ptr<LazyData> madeFor;
    QByteArray made;

    // Main thread.
    xcb_atom_t selectionAtom = XCB_NONE;
    QHash<xcb_atom_t, std::shared_ptr<LazyData>> targets;

    QThreadPool pool;
    std::atomic<int> queued{0};
    std::atomic<bool> stopping{false};
};
