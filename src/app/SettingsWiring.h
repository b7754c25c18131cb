#pragma once

#include <QString>
#include <functional>
#include <memory>

class DiagnosticsExport;
class KeychainStore;
class SettingsWindowController;
class UserDefaults;
class Workspace;

// Registers the settings window's built pages over the services app holds; unbuilt panes stay
// placeholders.
class SettingsWiring {
public:
    struct Parts {
        SettingsWindowController* controller = nullptr;
        UserDefaults* defaults = nullptr;
        KeychainStore* keychain = nullptr; // null: the report says the keychain is unavailable
        Workspace* workspace = nullptr;
        std::function<void()> checkForUpdates;
        std::function<bool()> canCheckForUpdates;
    };
    explicit SettingsWiring(Parts parts);
    ~SettingsWiring();

    // The third-party notices beside the program, else where the build installs them; the link shows only
    // when the file is there.
    static QString noticesPath();

private:
    std::unique_ptr<DiagnosticsExport> diagnostics;
};
