#pragma once

#include <QString>

// Facts about the running desktop session. Only X11 lets one program read another's clipboard and active
// window; under Wayland capture is not possible.
namespace Platform {
// WAYLAND_DISPLAY set, or XDG_SESSION_TYPE "wayland".
bool isWaylandSession(const QString& waylandDisplay, const QString& sessionType);
bool isWaylandSession();
} // namespace Platform
