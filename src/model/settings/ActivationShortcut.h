#pragma once

class HotKeyManager;

namespace ActivationShortcut {
// A key opens the panel: one is assigned and the desktop did not refuse it. Only then may the tray icon
// hide, or nothing would be left to open the panel with.
bool works(const HotKeyManager& hotKeys);
} // namespace ActivationShortcut
