#include "platform/Autostart.h"

#include "core/Diagnostics.h"

#include <QDebug>

namespace LaunchAtLogin {
void set(Autostart& autostart, bool enabled) {
    if (auto error = autostart.setEnabled(enabled)) {
        const QString line = QStringLiteral("Sorvanta launch-at-login error: ") + *error;
        Diagnostics::log(line);
        qWarning().noquote() << line;
    }
}
} // namespace LaunchAtLogin
