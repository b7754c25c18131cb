/*
 * Builds the X11 backends behind the platform interfaces and answers a few questions about the X
 * session. Where a backend reports through isValid() that it cannot work, its factory drops it and
 * returns null, so callers must test the pointer. makeServices() gathers the set used at start and
 * passes such nulls on unchanged. The session questions are put to the server itself:
 * x11Available() and canSendKeys() open a connection for each call, while
 * compositingManagerRunning() keeps one between calls.
 */
#include "platform/x11/X11Platform.h"

#include "platform/x11/GioWorkspace.h"
#include "platform/x11/PortalColorSampler.h"
#include "platform/x11/QtKeychainStore.h"
#include "platform/x11/X11ActiveAppTracker.h"
#include "platform/x11/X11FloatingWindows.h"
#include "platform/x11/X11HotKeyRegistrar.h"
#include "platform/x11/X11PasteKeyObserver.h"
#include "platform/x11/X11PasteKeystroke.h"
#include "platform/x11/X11Pasteboard.h"
#include "platform/x11/XcbConnection.h"
#include "platform/x11/XdgAutostart.h"
#include "platform/Platform.h"

#include <QCoreApplication>
#include <cstdlib>

#include <mutex>
#include <xcb/xtest.h>

namespace X11Platform {

bool x11Available() {
    // An unset variable counts as empty too, so no connection is tried without a display name.
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        return false;
    }
    XcbConnection probe;
    return probe.isValid();
}

std::unique_ptr<Pasteboard> makePasteboard() {
    auto board = std::make_unique<X11Pasteboard>();
    if (!board->isValid()) {
        return nullptr;
    }
    return board;
}

std::unique_ptr<ActiveAppTracker> makeActiveAppTracker() {
    auto tracker = std::make_unique<X11ActiveAppTracker>();
    if (!tracker->isValid()) {
        return nullptr;
    }
    return tracker;
}

std::unique_ptr<HotKeyRegistrar> makeHotKeyRegistrar() {
    auto registrar = std::make_unique<X11HotKeyRegistrar>();
    if (!registrar->isValid()) {
        return nullptr;
    }
    return registrar;
}

bool canSendKeys() {
    if (Platform::isWaylandSession() || qEnvironmentVariableIsEmpty("DISPLAY")) {
        return false;
    }
    XcbConnection probe;
    if (!probe.isValid()) {
        return false;
    }
    // xcb caches this reply with the connection and keeps owning it: it must not be freed, and it
    // may be read only while probe lives.
    const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(probe.get(), &xcb_test_id);
    return xtest && xtest->present;
}

bool compositingManagerRunning() {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        return false;
    }
    // Asked on every message shown, so the connection is kept; compositors come and go meanwhile.
    static std::mutex lock;
    static std::unique_ptr<XcbConnection> x;
    // Held to the end, since another thread could otherwise replace the connection while this one
    // waits for its reply.
    std::lock_guard guard(lock);
    // True on the first call and after the kept connection broke. A failed attempt is not
    // remembered as final: the next call tries again.
    if (!x || !x->isValid()) {
        x = std::make_unique<XcbConnection>();
        if (!x->isValid()) {
            return false;
        }
    }
    // The selection is named after the screen number, so screen 0 gives _NET_WM_CM_S0.
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(x->screen());
    xcb_get_selection_owner_reply_t* reply =
        xcb_get_selection_owner_reply(x->get(), xcb_get_selection_owner(x->get(), x->atom(name.constData())), nullptr);
    const bool running = reply && reply->owner != XCB_NONE;
    // The caller owns an xcb reply. It is null when the request failed, which counts as no
    // compositor, and free() accepts null.
    std::free(reply);
    return running;
}

PlatformServices makeServices(const QString& programPath) {
    // The pasteboard, the app tracker and the hot keys may each be null here.
    PlatformServices services;
    services.pasteboard = makePasteboard();
    services.activeApps = makeActiveAppTracker();
    services.hotKeys = makeHotKeyRegistrar();
    services.autostart = std::make_unique<XdgAutostart>(programPath);
    services.workspace = std::make_unique<GioWorkspace>();
    services.keychain = std::make_unique<QtKeychainStore>(KeychainStore::defaultService(),
                                                          KeychainStore::isHeadlessRun(QCoreApplication::arguments()));
    services.sound = canberraSoundOutput();
    // Asked anew at each call rather than settled once at start.
    services.canSendKeys = [] { return canSendKeys(); };
    return services;
}

std::unique_ptr<ColorSampler> makeColorSampler(std::unique_ptr<ColorSampler> fallback) {
    return std::make_unique<PortalColorSampler>(std::move(fallback));
}

std::unique_ptr<PasteKeystroke> makePasteKeystroke() {
    auto keys = std::make_unique<X11PasteKeystroke>(Platform::isWaylandSession());
    if (!keys->isValid()) {
        return nullptr;
    }
    return keys;
}

std::unique_ptr<FloatingWindows> makeFloatingWindows() {
    auto windows = std::make_unique<X11FloatingWindows>();
    if (!windows->isValid()) {
        return nullptr;
    }
    return windows;
}

std::unique_ptr<PasteKeyObserver> makePasteKeyObserver() {
    return std::make_unique<X11PasteKeyObserver>();
}

} // namespace X11Platform
