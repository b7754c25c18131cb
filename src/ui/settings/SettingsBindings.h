#pragma once

#include "core/Settings.h"

#include <functional>

class SettingsToggle;
class UserDefaults;

// Ties a control to its settings key, the way every pane does: the control shows the key's value now and
// after every change of it (another window, an edited settings file), and the user's change is written at
// once. A stored value of the wrong type shows what the program obeys (the key's fallback) and stays in the
// file until the user changes the control.
namespace SettingsBindings {
// `afterWrite` runs after each write made by the user (a service told of the change).
void bindToggle(SettingsToggle* toggle, UserDefaults& defaults, const Settings::Key<bool>& key,
                std::function<void(bool)> afterWrite = {});
} // namespace SettingsBindings
