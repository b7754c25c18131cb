#include "app/AppStartup.h"

#include "app/SingleInstance.h"
#include "capture/ClipboardCapture.h"
#include "capture/ClipboardMonitor.h"
#include "capture/linkpreview/LinkPreview.h"
#include "capture/ocr/TextRecognitionQueue.h"
#include "core/Diagnostics.h"
#include "core/Clock.h"
#include "core/L10n.h"
#include "core/NotificationCenter.h"
#include "core/Settings.h"
#include "core/Paths.h"
#include "core/UserDefaults.h"
#include "core/store/Database.h"
#include "model/AppModel.h"
#include "model/PasteService.h"
#include "model/Scheduler.h"
#include "platform/DesktopEntries.h"
#include "platform/HotKeyManager.h"
#include "platform/Platform.h"
#include "platform/SoundPlayer.h"
#include "platform/x11/X11Platform.h"
#include "ui/guide/OnboardingController.h"
#include "ui/shared/AppIconCache.h"
#include "ui/shared/CopiedHUD.h"
#include "ui/shared/ShortcutRecorderCoordinator.h"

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

std::optional<int> AppStartup::launch(const QStringList& arguments) {
    instance = std::make_unique<SingleInstance>(Paths::dataRoot());
    switch (instance->acquire()) {
    case SingleInstance::Role::secondary:
        // Another Sorvanta runs for this user: it shows its panel (and opens the files) instead.
        return instance->forward(arguments) ? 0 : 1;
    case SingleInstance::Role::failed:
        std::fprintf(stderr, "Sorvanta: cannot use the data folder %s\n", qPrintable(Paths::dataRoot()));
        return 1;
    case SingleInstance::Role::primary:
        break;
    }
    QObject::connect(instance.get(), &SingleInstance::showPanelRequested,
                     [] { NotificationCenter::defaultCenter().post(Notifications::panelFocusRequested); });

    Diagnostics::log(QStringLiteral("Launch %1 (%2) on %3")
                         .arg(QCoreApplication::applicationVersion().isEmpty() ? QStringLiteral("?")
                                                                               : QCoreApplication::applicationVersion(),
                              QStringLiteral("?"), QSysInfo::prettyProductName()));
    if (Platform::isWaylandSession()) {
        // Said once per run, where the user and the log both see it.
        Diagnostics::log(QString::fromLatin1(waylandMessage));
        std::fprintf(stderr, "%s\n", waylandMessage);
    }
    startServices();
    return std::nullopt;
}

void AppStartup::startServices() {
    if (started) {
        return;
    }
    started = true;
    UserDefaults& defaults = UserDefaults::standard();
    SettingsDefaults::registerDefaults(defaults);
    Database& database = Database::shared();
    platform = X11Platform::makeServices(QCoreApplication::applicationFilePath());
    startHotKeys();

    SoundPlayer::setOutput(platform.sound);
    if (!platform.pasteboard) {
        Diagnostics::log(QStringLiteral("No X11 display answers; clipboard capture is off"));
        startIconCache();
        startPasting();
        startModel();
        startGuide();
        return;
    }
    startIconCache();
    auto capture = std::make_unique<ClipboardCapture>(database);
    capture->setPreviewFetcher([](qint64 id, const QString& uuid, const QUrl& url, const QString& expectedText) {
        LinkPreview::fetchPreview(LinkPreview::sharedServices(), id, uuid, url, expectedText);
    });
    handler = std::move(capture);
    monitor = std::make_unique<ClipboardMonitor>(*platform.pasteboard, defaults, &database, platform.activeApps.get());
    monitor->setCaptureHandler(handler.get());
    monitor->start();
    if (monitor->isRunning()) {
        Diagnostics::log(QStringLiteral("Capture started"));
    }
    TextRecognitionQueue::shared().start();
    startPasting();
    startModel();
    startGuide();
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
    services.database = &Database::shared();
    services.defaults = &UserDefaults::standard();
    services.clock = &Clock::system();
    services.scheduler = &Scheduler::main();
    services.paste = paste.get();
    services.status = hud.get();
    services.scheduleTextRecognition = [](double seconds) { TextRecognitionQueue::shared().schedule(seconds); };
    appModel = std::make_unique<AppModel>(std::move(services));
    AppModel::setShared(appModel.get());
}

void AppStartup::startGuide() {
    OnboardingServices services;
    services.hotKeys = hotKeys.get();
    services.autostart = platform.autostart.get();
    services.canSendKeys = platform.canSendKeys;
    // Closing the guide records its completion, then starts capture (unless the user paused it).
    guide = std::make_unique<OnboardingController>(UserDefaults::standard(), services, [this] {
        if (monitor && !monitor->isRunning()) {
            monitor->start();
            if (monitor->isRunning()) {
                Diagnostics::log(QStringLiteral("Capture started"));
            }
        }
    });
    OnboardingController::setShared(guide.get());
    if (!UserDefaults::standard().boolOr(QString::fromLatin1(OnboardingController::completedKey), false)) {
        QTimer::singleShot(guideDelayMs, guide.get(), &OnboardingController::show);
    }
}

void AppStartup::startHotKeys() {
    if (!platform.hotKeys) {
        Diagnostics::log(QStringLiteral("No X11 display answers; global hot keys are off"));
    }
    hotKeys = std::make_unique<HotKeyManager>(UserDefaults::standard(), platform.hotKeys.get());
    hotKeys->start();
    // Until the panel exists the activation shortcut only says that it arrived.
    hotKeys->setAction(ShortcutID::activation, [] { Diagnostics::log(QStringLiteral("Hot key pressed: activation")); });
    // A shortcut recorder switches the hot keys off while it listens.
    ShortcutRecorderCoordinator::shared().setHotKeyActions([m = hotKeys.get()] { m->suspend(); },
                                                           [m = hotKeys.get()] { m->resume(); });
}

void AppStartup::startIconCache() {
    iconEntries = std::make_unique<DesktopEntries>();
    iconCache = std::make_unique<AppIconCache>([entries = iconEntries.get()](const QString& id) {
        const auto value = entries->icon(id);
        return value ? AppIconCache::iconFromEntryValue(*value) : QIcon();
    });
    AppIconCache::setShared(iconCache.get());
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
    OnboardingController::setShared(nullptr);
    guide.reset();
    // The model first: it holds the paste service and the message window.
    AppModel::setShared(nullptr);
    appModel.reset();
    paste.reset();
    pasteKeys.reset();
    if (hud) {
        hud->hide();
    }
    hud.reset();
    if (monitor) {
        TextRecognitionQueue::shared().cancel();
        monitor->stop();
    }
    monitor.reset();
    // Capture work still running uses the store; it ends within its own deadlines.
    ClipboardCapture::pool().waitForDone();
    ShortcutRecorderCoordinator::shared().setHotKeyActions({}, {});
    hotKeys.reset();
    AppIconCache::setShared(nullptr);
    iconCache.reset();
    iconEntries.reset();
    handler.reset();
    SoundPlayer::setOutput({});
    platform = PlatformServices();
}
