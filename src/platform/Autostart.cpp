/*
 * Hands the choice to the given Autostart; a failure goes to the diagnostics log and Qt's warning
 * output, and without the prefix to the caller.
 */
#include "platform/Autostart.h"

#include "core/Diagnostics.h"

#include <QDebug>

namespace LaunchAtLogin {
std::optional<QString> set(Autostart& autostart, bool enabled) {
    std::optional<QString> error = autostart.setEnabled(enabled);
    if (error) {
        const QString line = QStringLiteral("Sorvanta launch-at-login error: ") + *error;
        Diagnostics::log(line);
        qWarning().noquote() << line;
    }
    return error;
}
} // namespace LaunchAtLogin
