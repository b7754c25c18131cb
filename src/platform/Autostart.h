#pragma once

#include <QString>
#include <optional>

// Starting Sorvanta when the user logs in.
class Autostart {
public:
    virtual ~Autostart() = default;
    // True when a login entry of ours is in place and not switched off.
    virtual bool isEnabled() const = 0;
    // Puts the login entry in place (true) or removes it (false); the reason when that failed.
    virtual std::optional<QString> setEnabled(bool enabled) = 0;
};

namespace LaunchAtLogin {
// Applies the choice; a failure is logged with the prefix "Sorvanta launch-at-login error: " and its
// reason returned, for a caller that shows it.
std::optional<QString> set(Autostart& autostart, bool enabled);
} // namespace LaunchAtLogin
