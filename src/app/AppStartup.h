#pragma once

#include "app/StartupSequence.h"
#include "model/ModelNeighbours.h"
#include "platform/PlatformServices.h"
#include "ui/settings/SettingsPane.h"

#include <QObject>

#include <QStringList>
#include <memory>
#include <optional>

class ActionsWiring;
class ActiveAppTracker;
class AppIconCache;
class AppModel;
class ColorSampler;
class CopiedHUD;
class DataFolder;
class CaptureHandler;
class EditorWiring;
class ClipboardMonitor;
class HotKeyManager;
class HotKeyRegistrar;
class HttpTransport;
class ImageHostService;
class OnboardingController;
class DesktopEntries;
class PackageFileDialogs;
class PanelWiring;
class PrivacyWiring;
class ImageHostPaneSource;
class ToolServerHost;
class ToolServerSource;
class PinboardPackageCommands;
class PinboardPackageFiles;
class Pasteboard;
class PasteKeystroke;
class PasteService;
class PasteKeyObserver;
class PasteStack;
class PasteStackPanel;
class FloatingWindows;
class SettingsWindowController;
class SettingsWiring;
class Shell;
class ShortcutRecorderCoordinator;
class SingleInstance;
class SyncWiring;

// The launch: platform checks, one instance per user, the main menu, then every service once in the
// order of StartupSequence; pinboard packages opened with the program come after.
class AppStartup : private StartupSteps {
public:
    AppStartup();
    ~AppStartup() override;

    // Before QApplication exists: prefer the X11 platform plugin where an X display is offered, so
    // the clipboard we write is the one X programs read.
    static void preparePlatform();

    // Runs the launch; an exit code when this process should end now (another instance runs).
    std::optional<int> launch(const QStringList& arguments);
    // Stops capture before the application quits.
    void shutdown();

    // Null until launch() built them.
    AppModel* model() const { return appModel.get(); }
    PasteService* pasteService() const { return paste.get(); }
    CopiedHUD* messages() const { return hud.get(); }

    Shell* shell() const { return shellParts.get(); }

    static constexpr const char* waylandMessage =
        "Sorvanta can only capture the clipboard in an X11 session. Under Wayland other "
        "applications' copies and the active window cannot be read, so nothing is captured.";

private:
    // StartupSteps
    void registerDefaults() override;
    void observeNotifications() override;
    void createModel() override;
    void openStore() override;
    void emptyTrash() override;
    void loadFirstSnapshot() override;
    void startUpdates() override;
    void startCapture() override;
    void startTextRecognition() override;
    void startHotKeys() override;
    void startPasteStack() override;
    void applyToolServerSettings() override;
    void updateShortcutParameters() override;
    void startStatusItem() override;
    void startSync() override;
    void startMaintenance() override;
    bool hasCompletedOnboarding() override;
    void scheduleGuide(int delayMs) override;

    void makeGuide();
    void startIconCache();
    void startPasting();
    void startModel();
    void startPanel();
    // The one way every part of the program opens the settings window.
    void openSettings(SettingsPane pane);
    void registerSettingsPanes();

    std::unique_ptr<StartupSequence> sequence;
    std::unique_ptr<Shell> shellParts;
    QObject observers; // context of the notification observers
    std::unique_ptr<SingleInstance> instance;
    PlatformServices platform;
    std::unique_ptr<CaptureHandler> handler;
    std::unique_ptr<ClipboardMonitor> monitor;
    std::unique_ptr<HotKeyManager> hotKeys;
    std::unique_ptr<ShortcutRecorderCoordinator> recorders; // outlives the guide, goes before the hot keys
    std::unique_ptr<DesktopEntries> iconEntries;
    std::unique_ptr<AppIconCache> iconCache;
    std::unique_ptr<OnboardingController> guide;
    std::unique_ptr<FloatingWindows> settingsWindows;
    std::unique_ptr<DataFolder> historyFolder; // the General pane's; outlives the settings window
    std::unique_ptr<SettingsWindowController> settings;
    std::unique_ptr<SettingsWiring> settingsPages;
    std::unique_ptr<PrivacyWiring> privacyPanes; // after the settings window that shows its pages
    ToolServerHost* toolServer = nullptr;        // the shell owns it
    std::unique_ptr<ToolServerSource> toolSource; // the AI Tools pane's; goes before the shell's server
    std::unique_ptr<PasteKeystroke> pasteKeys;
    std::unique_ptr<CopiedHUD> hud;
    std::unique_ptr<PasteService> paste;
    std::unique_ptr<ColorSampler> colorSampler;
    std::unique_ptr<PinboardPackageFiles> packageFiles;
    std::unique_ptr<PackageFileDialogs> packageDialogs;
    std::unique_ptr<HttpTransport> hostTransport;
    std::unique_ptr<ImageHostService> imageHost; // outlives the model that asks it
    std::unique_ptr<ImageHostPaneSource> imageHostSource; // the Image Hosting pane's
    std::unique_ptr<SyncWiring> sync;            // the engine outlives the model and capture that ask it
    PreviewAnchor previewAnchor; // the card strip writes it, the preview reads it; outlives both
    std::unique_ptr<EditorWiring> editor; // opened by the model, so made before it
    std::unique_ptr<AppModel> appModel;
    std::unique_ptr<PinboardPackageCommands> packageCommands;
    std::unique_ptr<PanelWiring> panel;
    std::unique_ptr<ActionsWiring> actions;
    std::unique_ptr<PasteKeyObserver> pasteKeyObserver;
    std::unique_ptr<FloatingWindows> stackWindows;
    std::unique_ptr<PasteStack> stack;
    std::unique_ptr<PasteStackPanel> stackPanel;
};
