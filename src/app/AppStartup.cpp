#include "app/AppStartup.h"

#include "app/ActionsWiring.h"
#include "app/AIToolsWiring.h"
#include "app/GeneralSettingsWiring.h"
#include "app/ImageHostWiring.h"
#include "app/EditorWiring.h"
#include "app/ModelPackageImporter.h"
#include "app/PanelWiring.h"
#include "app/PrivacyWiring.h"
#include "app/SettingsWiring.h"
#include "app/Shell.h"
#include "app/ShortcutsWiring.h"
#include "app/SingleInstance.h"
#include "app/SyncWiring.h"
#include "capture/ClipboardCapture.h"
#include "capture/ClipboardMonitor.h"
#include "capture/linkpreview/LinkMetadataFetcher.h"
#include "capture/linkpreview/LinkPreview.h"
#include "capture/ocr/TextRecognitionQueue.h"
#include "core/Diagnostics.h"
#include "core/Clock.h"
#include "core/L10n.h"
#include "core/NotificationCenter.h"
#include "core/Settings.h"
#include "core/Paths.h"
#include "core/Scheduler.h"
#include "core/UserDefaults.h"
#include "core/store/Database.h"
#include "model/AppModel.h"
#include "model/ClipTrash.h"
#include "model/PasteService.h"
#include "model/PinboardPackageCommands.h"
#include "model/PasteStack.h"
#include "model/settings/DataFolder.h"
#include "model/settings/ImageHostPaneSource.h"
#include "model/settings/ToolServerHost.h"
#include "model/settings/ToolServerSource.h"
#include "platform/DesktopEntries.h"
#include "platform/HotKeyManager.h"
#include "platform/Platform.h"
#include "platform/SoundPlayer.h"
#include "platform/x11/X11Platform.h"
#include "services/hosting/ImageHostService.h"
#include "services/hosting/NetworkTransport.h"
#include "services/interchange/PinboardPackageFiles.h"
#include "services/sync/SyncEngine.h"
#include "ui/guide/OnboardingController.h"
#include "ui/settings/SettingsWindowController.h"
#include "ui/shared/AppIconCache.h"
#include "ui/shared/CopiedHUD.h"
#include "ui/shared/PackageDialogs.h"
#include "ui/shared/ScreenColorPicker.h"
#include "ui/shared/ShortcutRecorderCoordinator.h"
#include "ui/stack/PasteStackPanel.h"

#include <QCoreApplication>
#include <QSysInfo>
#include <QTimer>
#include <cstdio>

AppStartup::AppStartup() = default;

AppStartup::~AppStartup() {
    shutdown();
}

void AppStartup::preparePlatform() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
}

namespace {

// After the first history is in: the settings window's warm-up waits this long.
constexpr double settingsWarmUpSeconds = 0.5;

// Made at first use and never destroyed, like the store: a fetch or a recognition pass still running at quit is not
// waited for.
LinkMetadataFetcher& linkFetcher() {
    static auto* fetcher = new LinkMetadataFetcher();
    return *fetcher;
}

TextRecognitionQueue& textRecognition() {
    static auto* queue =
        new TextRecognitionQueue(Database::shared(), UserDefaults::standard(), NotificationCenter::defaultCenter());
    return *queue;
}

// The files among the arguments: everything that is not an option.
QStringList fileArguments(const QStringList& arguments) {
    QStringList files;
    for (const QString& argument : arguments) {
        if (!argument.startsWith(u'-'))
            files << argument;
    }
    return files;
}

} // namespace

std::optional<int> AppStartup::launch(const QStringList& arguments) {
    const QStringList files = fileArguments(arguments);
    instance = std::make_unique<SingleInstance>(Paths::dataRoot());
    switch (instance->acquire()) {
    case SingleInstance::Role::secondary:
        // Another Sorvanta runs for this user: it shows its panel, or opens the files, instead.
        return instance->forward(files) ? 0 : 1;
    case SingleInstance::Role::failed:
        std::fprintf(stderr, "Sorvanta: cannot use the data folder %s\n", qPrintable(Paths::dataRoot()));
        return 1;
    case SingleInstance::Role::primary:
        break;
    }

    const QString version = QCoreApplication::applicationVersion();
    Diagnostics::log(QStringLiteral("Launch %1 (%2) on %3")
                         .arg(version.isEmpty() ? QStringLiteral("?") : version,
                              version.isEmpty() ? QStringLiteral("?") : version, QSysInfo::prettyProductName()));
    Shell::installExceptionLogger();
    if (Platform::isWaylandSession()) {
        // Said once per run, where the user and the log both see it.
        Diagnostics::log(QString::fromLatin1(waylandMessage));
        std::fprintf(stderr, "%s\n", waylandMessage);
    }
    platform = X11Platform::makeServices(QCoreApplication::applicationFilePath());
    Shell::Parts parts;
    parts.defaults = &UserDefaults::standard();
    parts.autostart = platform.autostart.get();
    parts.quit = [] { QCoreApplication::quit(); };
    parts.showGuide = [this] {
        if (guide)
            guide->show();
    };
    parts.isCaptureRunning = [this] { return monitor && monitor->isRunning(); };
    parts.openSettings = [this](SettingsPane pane) { openSettings(pane); };
    // Raised as a pager would ask, so xfwm4's focus-stealing rule cannot leave it behind.
    settingsWindows = X11Platform::makeFloatingWindows();
    settings = std::make_unique<SettingsWindowController>([windows = settingsWindows.get()](QWidget* window) {
        if (windows)
            windows->activate(window->winId());
        else
            window->activateWindow();
    });
    settings->follow(UserDefaults::standard());
    settingsPages = std::make_unique<SettingsWiring>(SettingsWiring::Parts{
        settings.get(), &UserDefaults::standard(), platform.keychain.get(), platform.workspace.get(),
        [this] { shellParts->perform(StatusMenu::Action::checkForUpdates); },
        [this] { return shellParts->canCheckForUpdates(); }});
    QObject::connect(&settings->model(), &SettingsModel::paneChanged, &observers, [](SettingsPane pane) {
        Diagnostics::log(QStringLiteral("Settings pane ") + SettingsPanes::rawValue(pane));
    });
    shellParts = std::make_unique<Shell>(std::move(parts));
    sequence = std::make_unique<StartupSequence>(static_cast<StartupSteps&>(*this));

    QObject::connect(instance.get(), &SingleInstance::showPanelRequested, &observers, [this] {
        Diagnostics::log(QStringLiteral("Another start asked for the panel"));
        shellParts->showPanel();
    });
    QObject::connect(instance.get(), &SingleInstance::openRequested, &observers,
                     [this](const QStringList& paths) { shellParts->openFiles(*sequence, paths); });

    shellParts->installMainMenu();
    sequence->startServices();
    registerSettingsPanes();
    if (!files.isEmpty())
        shellParts->openFiles(*sequence, files);
    return std::nullopt;
}

void AppStartup::registerDefaults() {
    SettingsDefaults::registerDefaults(UserDefaults::standard());
}

void AppStartup::observeNotifications() {
    NotificationCenter& center = NotificationCenter::defaultCenter();
    center.observe(Notifications::languageChanged, &observers, [this](const QVariant&) { shellParts->installMainMenu(); });
}

void AppStartup::createModel() {
    startIconCache();
    startPasting();
    startModel();
    startPanel();
    Shell::Parts& parts = shellParts->services();
    parts.model = appModel.get();
    parts.paste = paste.get();
    historyFolder = std::make_unique<StoreDataFolder>(Database::shared(), QCoreApplication::applicationVersion());
    GeneralSettingsWiring::registerPage(
        settings->pages(), {&UserDefaults::standard(), platform.autostart.get(),
                            [model = appModel.get()] { model->notifyLayoutChanged(); },
                            [shell = shellParts.get()] { return shell->hasActivationShortcut(); },
                            sync ? &sync->control() : nullptr, historyFolder.get(),
                            &NotificationCenter::defaultCenter(), platform.workspace.get(),
                            sync ? &sync->server() : nullptr});
}

void AppStartup::startPanel() {
    Shell* shell = shellParts.get();
    PanelMenuCommands menu;
    menu.openSettings = [this](SettingsPane pane) { openSettings(pane); };
    menu.showWelcomeGuide = [shell] { shell->perform(StatusMenu::Action::showOnboarding); };
    menu.checkForUpdates = [shell] { shell->perform(StatusMenu::Action::checkForUpdates); };
    menu.quit = [shell] { shell->perform(StatusMenu::Action::quit); };
    menu.importPinboard = [commands = packageCommands.get()] { commands->importPinboard(); };
    menu.exportPinboard = [commands = packageCommands.get()](const Pinboard& pinboard) {
        commands->exportPinboard(pinboard);
    };
    panel = std::make_unique<PanelWiring>(PanelWiring::Parts{appModel.get(), &UserDefaults::standard(), paste.get(),
                                                             pasteKeys.get(), platform.activeApps.get(), hud.get(),
                                                             menu, [] { textRecognition().schedule(0); },
                                                             iconCache.get(),
                                                             [this] { return settings && settings->isVisible(); }});
    PanelController* controller = &panel->controller();
    shellParts->setPanel({[controller] { return controller->isShown(); }, [controller] { controller->show(); },
                          [controller](bool restoreFocus) { controller->hide(restoreFocus); },
                          [controller] { return controller->hasArrived(); }});
}

void AppStartup::openSettings(SettingsPane pane) {
    if (!settings)
        return;
    Diagnostics::log(QStringLiteral("Opening the settings on ") + SettingsPanes::rawValue(pane));
    settings->show(pane);
}

void AppStartup::registerSettingsPanes() {
    if (hotKeys && recorders)
        ShortcutsWiring::registerPage(settings->pages(), *hotKeys, *recorders, UserDefaults::standard());
    PrivacyWiring::Parts parts;
    parts.pages = &settings->pages();
    parts.defaults = &UserDefaults::standard();
    parts.notifications = &NotificationCenter::defaultCenter();
    parts.monitor = monitor.get();
    parts.database = &Database::shared();
    parts.model = appModel.get();
    parts.applications = iconEntries.get();
    parts.icons = iconCache.get();
    if (monitor)
        parts.recognitionChanged = [](bool on) {
            if (on)
                textRecognition().schedule(0);
            else
                textRecognition().cancel();
        };
    privacyPanes = std::make_unique<PrivacyWiring>(std::move(parts));
    imageHostSource = std::make_unique<ImageHostPaneSource>(imageHost.get());
    ImageHostWiring::registerPage(settings->pages(), *imageHostSource);
    if (toolServer) {
        toolSource = std::make_unique<ToolServerSource>(*toolServer);
        AIToolsWiring::registerPage(settings->pages(), *toolSource, UserDefaults::standard(),
                                    [model = appModel.get()] { return model ? model->pinboards() : QList<Pinboard>(); });
    }
}

void AppStartup::openStore() {
    shellParts->services().database = &Database::shared();
}

void AppStartup::emptyTrash() {
    ClipTrash::empty(Database::shared());
}

void AppStartup::loadFirstSnapshot() {
    // Once the first history is in, the panel draws its cards off screen, so the first hot key only maps it.
    // The settings window warms up a little later, in short steps: not in the burst of the start, when the
    // first hot key is likeliest, nor while the panel is up.
    auto once = std::make_shared<QMetaObject::Connection>();
    *once = QObject::connect(appModel.get(), &AppModel::snapshotApplied, appModel.get(), [this, once] {
        QObject::disconnect(*once);
        QTimer::singleShot(0, &panel->controller(), &PanelController::prepare);
        Scheduler::main().schedule(settingsWarmUpSeconds, [this] {
            if (!settings || !panel)
                return;
            PanelController* controller = &panel->controller();
            settings->prepareInIdleTurns(
                [controller] { return controller->state() != PanelController::State::hidden; });
        });
    });
    appModel->refresh(false, 0);
}

void AppStartup::startUpdates() {
    shellParts->startUpdates();
}

void AppStartup::startCapture() {
    SoundPlayer::setOutput(platform.sound);
    if (!platform.pasteboard) {
        Diagnostics::log(QStringLiteral("No X11 display answers; clipboard capture is off"));
        return;
    }
    Database& database = Database::shared();
    auto capture = std::make_unique<ClipboardCapture>(database);
    LinkPreview::Services previews;
    previews.database = &database;
    previews.fetcher = &linkFetcher();
    previews.notifications = &NotificationCenter::defaultCenter();
    // Sync starts after capture, so the engine is looked up at every request.
    previews.requestSync = [this](double delaySeconds) {
        if (sync)
            sync->engine().scheduleSync(delaySeconds);
    };
    capture->setPreviewFetcher(
        [previews](qint64 id, const QString& uuid, const QUrl& url, const QString& expectedText) {
            LinkPreview::fetchPreview(previews, id, uuid, url, expectedText);
        });
    handler = std::move(capture);
    monitor =
        std::make_unique<ClipboardMonitor>(*platform.pasteboard, UserDefaults::standard(),
                                           NotificationCenter::defaultCenter(), &database, platform.activeApps.get());
    monitor->setCaptureHandler(handler.get());
    // Captures nothing until the first-run guide was completed; the guide's close starts it then.
    monitor->start();
    if (monitor->isRunning()) {
        Diagnostics::log(monitor->isEventDriven() ? QStringLiteral("Capture started: copies are read as they are made")
                                                  : QStringLiteral("Capture started: the clipboard is polled"));
    }
    shellParts->services().capture = monitor.get();
}

void AppStartup::startTextRecognition() {
    if (monitor)
        textRecognition().start();
}

void AppStartup::startPasteStack() {
    PasteStack::Services services;
    services.paste = paste.get();
    services.database = &Database::shared();
    services.defaults = &UserDefaults::standard();
    services.scheduler = &Scheduler::main();
    services.clock = &Clock::system();
    services.status = hud.get();
    // Under Wayland other applications' keys cannot be seen: the stack then moves on by its own commands.
    if (platform.pasteboard && !Platform::isWaylandSession())
        pasteKeyObserver = X11Platform::makePasteKeyObserver();
    services.keys = pasteKeyObserver.get();
    services.capture = monitor.get();
    stack = std::make_unique<PasteStack>(services);
    stackWindows = X11Platform::makeFloatingWindows();
    stackPanel = std::make_unique<PasteStackPanel>(
        *stack, UserDefaults::standard(), stackWindows.get(), [] { return X11Platform::compositingManagerRunning(); },
        iconCache.get());
    stack->start();
    shellParts->services().stack = stack.get();
    if (panel)
        panel->cardCommands().setPasteStack(stack.get());
}

void AppStartup::applyToolServerSettings() {
    ToolServerHost::Parts parts{&UserDefaults::standard(), &Database::shared(), platform.keychain.get(), paste.get(),
                                QCoreApplication::applicationVersion(),
                                ToolServerHost::bridgePathBeside(QCoreApplication::applicationDirPath()),
                                &NotificationCenter::defaultCenter()};
    auto host = std::make_unique<ToolServerHost>(std::move(parts));
    toolServer = host.get();
    shellParts->setToolServer(std::move(host));
    shellParts->toolServer().applySettings();
}

void AppStartup::updateShortcutParameters() {
    // Other programs and the desktop entry's actions reach the application's actions over the session bus.
    actions = std::make_unique<ActionsWiring>(*shellParts, UserDefaults::standard());
    actions->start();
    shellParts->shortcutParameters().update();
}

void AppStartup::startStatusItem() {
    shellParts->startStatusItem();
}

void AppStartup::startSync() {
    if (sync)
        sync->start();
}

void AppStartup::startMaintenance() {
    shellParts->startMaintenance();
}

bool AppStartup::hasCompletedOnboarding() {
    return Settings::boolValue(UserDefaults::standard(), Settings::Keys::hasCompletedOnboarding);
}

void AppStartup::scheduleGuide(int delayMs) {
    if (guide)
        QTimer::singleShot(delayMs, guide.get(), &OnboardingController::show);
}

void AppStartup::startPasting() {
    hud = std::make_unique<CopiedHUD>(UserDefaults::standard());
    hud->setCompositingProbe([] { return X11Platform::compositingManagerRunning(); });
    if (!platform.pasteboard) {
        return; // nothing to write to: the model pastes nowhere
    }
    // Without XTest (or under Wayland) there is no keystroke: pastes are copies with a hint to paste by hand.
    pasteKeys = X11Platform::makePasteKeystroke();
    PasteService::Feedback feedback;
    feedback.messages = hud.get();
    feedback.ignoreOwnChange = [this] {
        if (monitor) {
            monitor->ignoreNextChange();
        }
    };
    paste = std::make_unique<PasteService>(*platform.pasteboard, UserDefaults::standard(), &Database::shared(),
                                           pasteKeys.get(), platform.activeApps.get(), std::move(feedback));
}

void AppStartup::startModel() {
    AppModel::Services services;
    services.defaults = &UserDefaults::standard();
    services.clock = &Clock::system();
    services.scheduler = &Scheduler::main();
    services.paste = paste.get();
    services.status = hud.get();
    services.clearConfirmation = &shellParts->clearConfirmation();
    services.scheduleTextRecognition = [](double seconds) { textRecognition().schedule(seconds); };
    services.workspace = platform.workspace.get();
    services.previewAnchor = &previewAnchor;
    services.removeFromPasteStack = [this](const QSet<qint64>& ids) {
        if (stack)
            stack->remove(ids);
    };
    colorSampler = X11Platform::makeColorSampler(std::make_unique<ScreenColorPicker>());
    services.colorSampler = colorSampler.get();
    // The image host's configuration and the sync server's password live in the keychain; without one
    // neither runs.
    if (platform.keychain) {
        hostTransport = std::make_unique<NetworkTransport>();
        imageHost = std::make_unique<ImageHostService>(Database::shared(), *platform.keychain,
                                                       UserDefaults::standard(), *hostTransport);
        services.imageHost = imageHost.get();
        // Made now, started in its turn: the model asks it for runs from the first command on.
        sync = std::make_unique<SyncWiring>(*platform.keychain);
        services.sync = &sync->engine();
    }
    services.showImageHostSettings = [this] { openSettings(SettingsPane::imageHost); };
    editor = std::make_unique<EditorWiring>(
        EditorWiring::Parts{[this] { return appModel.get(); }, [this] { return panel ? &panel->controller() : nullptr; },
                            hud.get(), platform.pasteboard.get()});
    services.editor = &editor->controller();
    appModel = std::make_unique<AppModel>(Database::shared(), std::move(services));
    packageFiles = std::make_unique<InterchangePackageFiles>();
    packageDialogs = std::make_unique<PackageDialogs>();
    packageCommands =
        std::make_unique<PinboardPackageCommands>(*appModel, Database::shared(), *packageFiles, packageDialogs.get());
    shellParts->setPackageImporter(std::make_unique<ModelPackageImporter>(*packageCommands, Database::shared()));
}

void AppStartup::makeGuide() {
    OnboardingServices services;
    services.hotKeys = hotKeys.get();
    services.autostart = platform.autostart.get();
    services.canSendKeys = platform.canSendKeys;
    // Closing the guide records its completion, then starts capture (unless the user paused it).
    guide = std::make_unique<OnboardingController>(UserDefaults::standard(), *recorders, services, [this] {
        if (monitor && !monitor->isRunning()) {
            monitor->start();
            if (monitor->isRunning()) {
                Diagnostics::log(monitor->isEventDriven() ? QStringLiteral("Capture started: copies are read as they are made")
                                                  : QStringLiteral("Capture started: the clipboard is polled"));
            }
        }
    });
    guide->setActivation([windows = settingsWindows.get()](QWidget* window) {
        if (windows)
            windows->activate(window->winId());
        else
            window->activateWindow();
    });
}

void AppStartup::startHotKeys() {
    if (!platform.hotKeys) {
        Diagnostics::log(QStringLiteral("No X11 display answers; global hot keys are off"));
    }
    // Built and drawn before the hot keys answer, so a press the moment they are held only maps the panel.
    if (panel)
        panel->controller().prepare();
    hotKeys = std::make_unique<HotKeyManager>(UserDefaults::standard(), platform.hotKeys.get());
    hotKeys->start();
    shellParts->services().hotKeys = hotKeys.get();
    shellParts->installHotKeyActions();
    // A shortcut recorder switches the hot keys off while it listens.
    recorders = std::make_unique<ShortcutRecorderCoordinator>([m = hotKeys.get()] { m->suspend(); },
                                                              [m = hotKeys.get()] { m->resume(); });
    // The guide records a shortcut on one of its pages, so it comes once the hot keys run.
    makeGuide();
}

void AppStartup::startIconCache() {
    iconEntries = std::make_unique<DesktopEntries>();
    iconCache = std::make_unique<AppIconCache>([entries = iconEntries.get()](const QString& id) {
        const auto value = entries->icon(id);
        return value ? AppIconCache::iconFromEntryValue(*value) : QIcon();
    });
    if (ActiveAppTracker* tracker = platform.activeApps.get()) {
        // A window of an application becoming active is the sign here that it was started.
        QObject::connect(tracker, &ActiveAppTracker::applicationActivated, iconCache.get(),
                         [cache = iconCache.get()](const RunningApp& app) {
                             if (app.bundleID) {
                                 cache->applicationLaunched(*app.bundleID);
                             }
                         });
    }
}

void AppStartup::shutdown() {
    // The actions first: they act through the shell.
    actions.reset();
    toolSource.reset(); // it observes the shell's tool server
    toolServer = nullptr;
    // The shell next: its timers, status item and hot-key actions reach into everything below.
    shellParts.reset();
    guide.reset();
    settings.reset();
    privacyPanes.reset();
    editor.reset();
    // The stack and the panel before the model they show; the model before the paste service and the
    // message window.
    stackPanel.reset();
    stack.reset();
    stackWindows.reset();
    pasteKeyObserver.reset();
    panel.reset();
    packageCommands.reset();
    appModel.reset();
    // After everything that asks it for runs; before the keychain its password store reads.
    sync.reset();
    colorSampler.reset();
    paste.reset();
    pasteKeys.reset();
    if (hud) {
        hud->hide();
    }
    hud.reset();
    if (monitor) {
        // Waited for: a pass still loading its engine at exit would meet the engine's globals being torn down.
        textRecognition().stop();
        monitor->stop();
    }
    monitor.reset();
    // Capture work still running uses the store; it ends within its own deadlines.
    ClipboardCapture::pool().waitForDone();
    recorders.reset();
    hotKeys.reset();
    iconCache.reset();
    iconEntries.reset();
    handler.reset();
    SoundPlayer::setOutput({});
    platform = PlatformServices();
}
