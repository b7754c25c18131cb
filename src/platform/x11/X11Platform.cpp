#include "platform/x11/X11Platform.h"

#include "platform/x11/X11ActiveAppTracker.h"
#include "platform/x11/X11HotKeyRegistrar.h"
#include "platform/x11/X11PasteKeystroke.h"
#include "platform/x11/X11Pasteboard.h"
#include "platform/x11/XcbConnection.h"
#include "platform/x11/XdgAutostart.h"
#include "platform/Platform.h"

#include <xcb/xtest.h>

namespace X11Platform {

bool x11Available() {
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
    const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(probe.get(), &xcb_test_id);
    return xtest && xtest->present;
}

PlatformServices makeServices(const QString& programPath) {
    PlatformServices services;
    services.pasteboard = makePasteboard();
    services.activeApps = makeActiveAppTracker();
    services.hotKeys = makeHotKeyRegistrar();
    services.autostart = std::make_unique<XdgAutostart>(programPath);
    services.sound = canberraSoundOutput();
    services.canSendKeys = [] { return canSendKeys(); };
    return services;
}

std::unique_ptr<PasteKeystroke> makePasteKeystroke() {
    auto keys = std::make_unique<X11PasteKeystroke>(Platform::isWaylandSession());
    if (!keys->isValid()) {
        return nullptr;
    }
    return keys;
}

} // namespace X11Platform
