#pragma once

#include "platform/ActiveAppTracker.h"
#include "platform/HotKeyRegistrar.h"
#include "platform/Pasteboard.h"

#include <QString>
#include <memory>

// Picks the backends for the running desktop. Only X11 lets one program read another's clipboard
// and active window; under Wayland capture is not possible.
namespace Platform {
// WAYLAND_DISPLAY set, or XDG_SESSION_TYPE "wayland".
bool isWaylandSession(const QString& waylandDisplay, const QString& sessionType);
bool isWaylandSession();
// An X server answers on $DISPLAY (also through XWayland).
bool x11Available();

// The X11 backends; null when no X server answers or a needed extension is missing.
std::unique_ptr<Pasteboard> makePasteboard();
std::unique_ptr<ActiveAppTracker> makeActiveAppTracker();
std::unique_ptr<HotKeyRegistrar> makeHotKeyRegistrar();
} // namespace Platform
