#pragma once

#include <functional>
#include <memory>

class AppIconCache;
class AppModel;
class CaptureRulesEditor;
class ClipboardMonitor;
class Database;
class DesktopEntries;
class HistoryDeletion;
class MonitorCaptureSwitch;
class NotificationCenter;
class SettingsPages;
class UserDefaults;

// The Privacy pane and what it acts through: the pause over the capture monitor, the history
// deletion, text recognition and the paste history. Made once the services run; goes after the settings
// window that shows its pages and before the model and capture it reaches.
class PrivacyWiring {
public:
    struct Parts {
        SettingsPages* pages = nullptr;
        UserDefaults* defaults = nullptr;
        NotificationCenter* notifications = nullptr;
        ClipboardMonitor* monitor = nullptr; // null without a display: the pause is left out
        Database* database = nullptr;
        AppModel* model = nullptr;
        DesktopEntries* applications = nullptr;
        AppIconCache* icons = nullptr;
        // Text recognition switched on (a pass now) or off (the running pass stops).
        std::function<void(bool on)> recognitionChanged;
    };

    explicit PrivacyWiring(Parts parts);
    ~PrivacyWiring();

private:
    std::unique_ptr<MonitorCaptureSwitch> captureSwitch;
    std::unique_ptr<HistoryDeletion> deletion;
    std::unique_ptr<CaptureRulesEditor> rules;
};
