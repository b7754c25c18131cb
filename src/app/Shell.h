#pragma once

#include "app/HotKeyActions.h"
#include "app/StartupSequence.h"
#include "app/UpdatePrompt.h"
#include "model/CommandNeighbours.h"
#include "model/settings/ToolServer.h"
#include "ui/settings/SettingsPane.h"
#include "ui/tray/StatusItem.h"

#include <QStringList>
#include <functional>
#include <memory>

class AppModel;
class Autostart;
class CaptureControl;
class Database;
class HotKeyManager;
class MainMenu;
class PasteService;
class PasteStack;
class RetentionPass;
class UpdateManager;
class UserDefaults;

// The shell around the services: the status item and its menu, the main menu's keys, the daily retention
// pass, the update check, the six hot-key actions and opened pinboard packages. AppStartup makes it and
// hands it the services as they start.
class Shell : public HotKeyTargets, public StatusItemHost {
public:
    // How the panel is reached; until a panel is installed, requests are only written to the log.
    struct PanelAccess {
        std::function<bool()> isShown;
        std::function<void()> show;
        std::function<void(bool restoreFocus)> hide;
        std::function<bool()> hasArrived; // empty: as isShown
    };

    // What the shell acts on; any of these may be null where the service could not start.
    struct Parts {
        UserDefaults* defaults = nullptr;
        Database* database = nullptr;
        AppModel* model = nullptr;
        CaptureControl* capture = nullptr;
        std::function<bool()> isCaptureRunning;
        HotKeyManager* hotKeys = nullptr;
        Autostart* autostart = nullptr;
        PasteService* paste = nullptr;
        PasteStack* stack = nullptr;
        std::function<void()> showGuide;
        // Opens the settings window on a pane.
        std::function<void(SettingsPane)> openSettings;
        std::function<void()> quit;
    };

    explicit Shell(Parts parts);
    ~Shell() override;

    void setPanel(PanelAccess access) { panel = std::move(access); }
    // Filled in by start-up as the services come up.
    Parts& services() { return parts; }
    // Logs an exception that nothing caught before the process ends.
    static void installExceptionLogger();

    void installMainMenu(); // again on a language change
    void startUpdates();
    // False where this build names no usable update feed, or before the updates start.
    bool canCheckForUpdates() const;
    void installHotKeyActions();
    void startStatusItem();
    void startMaintenance();
    void stopMaintenance();
    void refreshStatusItem(); // the visibility; follows the setting
    void openFiles(StartupSequence& sequence, const QStringList& paths);
    // Opened packages are refused until start-up hands in the importer.
    void setPackageImporter(std::unique_ptr<PackageImporter> value) { importer = std::move(value); }

    ToolServer& toolServer() { return *tools; }
    void setToolServer(std::unique_ptr<ToolServer> value) { tools = std::move(value); }
    ShortcutParameters& shortcutParameters() { return *parameters; }
    ClearHistoryConfirmation& clearConfirmation() { return *confirmation; }
    StatusItem* statusItem() const { return status.get(); }

    // HotKeyTargets
    bool isPanelShown() const override;
    bool hasPanelArrived() const override;
    void showPanel() override;
    void hidePanel(bool restoreFocus) override;
    void switchPinboard(int step) override;
    void clearHistory(bool confirmWhenPanelHidden) override;
    QList<ClipItem> selectedClipsInFull() const override;
    void copyAsPlainText(const QList<ClipItem>& clips) override;
    bool isPasteStackActive() const override;
    void beginPasteStack() override;
    void endPasteStack() override;

    // StatusItemHost
    StatusMenu::State menuState() const override;
    bool hasActivationShortcut() const override;
    bool hasWriteFailure() const override;
    bool isCaptureRunning() const override;
    QString captureStatus() const override;
    void perform(StatusMenu::Action action) override;

private:
    Parts parts;
    PanelAccess panel;
    std::unique_ptr<MainMenu> mainMenu;
    std::unique_ptr<UpdatePrompt> prompt;
    std::unique_ptr<UpdateManager> updates;
    std::unique_ptr<StatusItem> status;
    std::unique_ptr<RetentionPass> retention;
    std::unique_ptr<ToolServer> tools;
    std::unique_ptr<ShortcutParameters> parameters;
    std::unique_ptr<PackageImporter> importer;
    std::unique_ptr<ClearHistoryConfirmation> confirmation;
};
