#pragma once

#include "platform/PlatformServices.h"

#include <QStringList>
#include <memory>
#include <optional>

class ActiveAppTracker;
class AppIconCache;
class AppModel;
class CopiedHUD;
class CaptureHandler;
class ClipboardMonitor;
class HotKeyManager;
class HotKeyRegistrar;
class OnboardingController;
class DesktopEntries;
class Pasteboard;
class PasteKeystroke;
class PasteService;
class SingleInstance;

// The launch sequence: platform checks, one instance per user, setting defaults, the store, capture,
// the paste service with its message window, and the application model.
class AppStartup {
public:
    AppStartup();
    ~AppStartup();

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

    // The first-run guide opens this long after the services started.
    static constexpr int guideDelayMs = 600;

    static constexpr const char* waylandMessage =
        "Sorvanta can only capture the clipboard in an X11 session. Under Wayland other "
        "applications' copies and the active window cannot be read, so nothing is captured.";

private:
    void startServices();
    void startHotKeys();
    void startIconCache();
    void startPasting();
    void startModel();
    void startGuide();

    bool started = false;
    std::unique_ptr<SingleInstance> instance;
    PlatformServices platform;
    std::unique_ptr<CaptureHandler> handler;
    std::unique_ptr<ClipboardMonitor> monitor;
    std::unique_ptr<HotKeyManager> hotKeys;
    std::unique_ptr<DesktopEntries> iconEntries;
    std::unique_ptr<AppIconCache> iconCache;
    std::unique_ptr<OnboardingController> guide;
    std::unique_ptr<PasteKeystroke> pasteKeys;
    std::unique_ptr<CopiedHUD> hud;
    std::unique_ptr<PasteService> paste;
    std::unique_ptr<AppModel> appModel;
};
