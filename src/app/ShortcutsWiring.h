#pragma once

class HotKeyManager;
class SettingsPages;
class ShortcutRecorderCoordinator;
class UserDefaults;

namespace ShortcutsWiring {
// Registers the Shortcuts pane over the hot keys and the recorders that pause them while a key is recorded.
void registerPage(SettingsPages& pages, HotKeyManager& hotKeys, ShortcutRecorderCoordinator& recorders,
                  UserDefaults& defaults);
} // namespace ShortcutsWiring
