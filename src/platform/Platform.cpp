/*
 * Detects a Wayland session from two environment values; the overload without arguments reads
 * them, an unset one as empty.
 */
#include "platform/Platform.h"

namespace Platform {

bool isWaylandSession(const QString& waylandDisplay, const QString& sessionType) {
    return !waylandDisplay.isEmpty() || sessionType.compare(QStringLiteral("wayland"), Qt::CaseInsensitive) == 0;
}

bool isWaylandSession() {
    return isWaylandSession(qEnvironmentVariable("WAYLAND_DISPLAY"), qEnvironmentVariable("XDG_SESSION_TYPE"));
}

} // namespace Platform
