#pragma once

#include <functional>
#include <memory>

class Autostart;
class DataFolder;
class NotificationCenter;
class Workspace;
class SettingsPages;
class SyncControl;
class SyncServerSource;
class UserDefaults;

// The General pane's page, handed what it reaches through app: the settings, the login item, the model's
// relayout and the shell's answer to whether a key opens the panel. Functions are asked at each use, so
// the parts made later in the launch are found.
namespace GeneralSettingsWiring {
struct Parts {
    UserDefaults* defaults = nullptr;
    Autostart* autostart = nullptr;
    std::function<void()> layoutChanged;
    std::function<bool()> hasActivationShortcut;
    SyncControl* sync = nullptr; // null: no keychain, so no sync
    DataFolder* data = nullptr;
    NotificationCenter* notifications = nullptr;
    Workspace* workspace = nullptr;
    SyncServerSource* syncServer = nullptr; // null: no Sync Server… button
};
void registerPage(SettingsPages& pages, Parts parts);
} // namespace GeneralSettingsWiring
