/*
 * Looks up the activation id twice in the hot key manager: for an assigned spec and a registration
 * error.
 */
#include "model/settings/ActivationShortcut.h"

#include "platform/HotKeyManager.h"

namespace ActivationShortcut {
bool works(const HotKeyManager& hotKeys) {
    return hotKeys.currentSpec(ShortcutID::activation).has_value() &&
           !hotKeys.registrationErrors().count(ShortcutID::activation);
}
} // namespace ActivationShortcut
