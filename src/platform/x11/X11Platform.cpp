#include "platform/x11/X11Platform.h"

#include "platform/x11/X11ActiveAppTracker.h"
#include "platform/x11/X11HotKeyRegistrar.h"
#include "platform/x11/X11Pasteboard.h"
#include "platform/x11/XcbConnection.h"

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

} // namespace X11Platform
