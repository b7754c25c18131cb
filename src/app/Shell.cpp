/*
 * Joins the services to the things that drive them: hot keys, the status menu and opened files
 * come in as calls on Shell, which passes them to the model, paste, capture or panel. The service
 * pointers sit in one Parts struct that can be filled in after construction, so most methods test
 * their pointer at the moment of the call and do nothing, or give a neutral answer, while it is
 * null. The start methods differ: they hand pointers on to longer-lived objects, so what they use
 * must be set before they run. Updates, the status item and the retention pass are owned here and
 * made on first start.
 */
#include "app/Shell.h"

#include "app/ShellAlerts.h"
#include "capture/CaptureControl.h"
#include "core/Clock.h"
#include "core/Diagnostics.h"
#include "core/L10n.h"
#include "core/Scheduler.h"
#include "core/NotificationCenter.h"
#include "core/Settings.h"
#include "core/UserDefaults.h"
#include "core/store/Database.h"
#include "model/settings/ActivationShortcut.h"
#include "model/AppModel.h"
#include "model/PasteService.h"
#include "model/PasteStack.h"
#include "model/RetentionPass.h"
#include "model/commands/ModelCommands.h"
#include "platform/Autostart.h"
#include "platform/HotKeyManager.h"
#include "services/update/UpdateManager.h"
#include "ui/shared/ClearHistoryAlert.h"
#include "ui/shared/MainMenu.h"

#include <QApplication>
#include <exception>
#include <typeinfo>

namespace {
// Until start-up makes the tool server.
class NoToolServer : public ToolServer {
public:
    // There is no server to configure yet, so changed settings are dropped here.
    void applySettings() override {}
};
} // namespace

// The tool server, parameters and confirmation get objects at once because their accessors
// dereference them without a null test.
Shell::Shell(Parts p)
    : parts(std::move(p)), tools(std::make_unique<NoToolServer>()),
      parameters(std::make_unique<NoShortcutParameters>()),
      confirmation(std::make_unique<ClearHistoryAlert>()) {}

// The retention pass, status item and update manager go first, while the members and services they
// point to still exist. The hot-key manager is not owned here and may live on, so its actions,
// installed with this shell as their target, are replaced with empty ones.
Shell::~Shell() {
    stopMaintenance();
    retention.reset();
    status.reset();
    updates.reset();
    if (parts.hotKeys) {
        for (ShortcutID id : ShortcutIDs::all())
            parts.hotKeys->setAction(id, {});
    }
}

void Shell::installExceptionLogger() {
    // The static is initialised once, so a second call does not install the handler again and
    // `previous` cannot come to point at this handler itself. A lambda without captures can still
    // read it, as a static needs no capture.
    static std::terminate_handler previous = std::set_terminate([] {
        QString text = QStringLiteral("no reason");
        // Stays as it is when terminate was reached without an exception, for example by
        // destroying a thread that is still joinable.
        if (std::exception_ptr current = std::current_exception()) {
            try {
                // An exception_ptr cannot be inspected directly; throwing it again lets the catch
                // clauses find its type and text.
                std::rethrow_exception(current);
            } catch (const std::exception& error) {
                text = QString::fromLocal8Bit(typeid(error).name()) + QStringLiteral(": ") +
                       QString::fromLocal8Bit(error.what());
            } catch (...) {
                text = QStringLiteral("unknown: no reason");
            }
        }
        Diagnostics::log(QStringLiteral("Uncaught exception ") + text);
        if (previous)
            previous();
        // A terminate handler must not return, so this ends the process if there was no earlier
        // handler or it came back.
        std::abort();
    });
}

// The menu object is made once and installed on each call, so calling this again after a language
// change reuses it.
void Shell::installMainMenu() {
    if (!mainMenu)
        mainMenu = std::make_unique<MainMenu>(parts.quit);
    mainMenu->install();
}

// Needs parts.defaults, which is dereferenced below. Later calls return early, so the settings
// observer is registered once.
void Shell::startUpdates() {
    if (updates)
        return;
    // The manager keeps a plain pointer to the prompt, so the prompt is made first. It is also
    // declared before `updates` in the class, which makes it the later of the two to be destroyed.
    prompt = std::make_unique<UpdatePrompt>();
    UpdateManager::Services services;
    services.defaults = parts.defaults;
    services.clock = &Clock::system();
    services.presenter = prompt.get();
    // The number returned here is the ticket that the cancel callback takes.
    services.schedule = [](double seconds, std::function<void()> task) {
        return Scheduler::main().schedule(seconds, std::move(task));
    };
    services.cancel = [](quint64 ticket) { Scheduler::main().cancel(ticket); };
    updates = std::make_unique<UpdateManager>(UpdateManager::builtIn(QCoreApplication::applicationVersion()), services);
    // However they change (the About pane, an edited settings file), the schedule and feed follow.
    Settings::observe(*parts.defaults, {Settings::Keys::checkForUpdates, Settings::Keys::betaUpdates}, updates.get(),
                      [this] { updates->syncSettings(); });
    updates->start();
}

// The null test covers the time before startUpdates.
bool Shell::canCheckForUpdates() const {
    return updates && updates->canCheck();
}

void Shell::installHotKeyActions() {
    if (!parts.hotKeys)
        return;
    // Without a display to capture from, the pause key has nothing to pause.
    static class : public CaptureControl {
    public:
        void setPaused(bool) override {}
        bool isPaused() const override { return false; }
        void ignoreNextChange() override {}
        QString statusText() const override { return L10n::t(QStringLiteral("Capture Not Started")); }
    } noCapture;
    HotKeyActions::install(*parts.hotKeys, parts.capture ? *parts.capture : noCapture, *this);
}

// The item and its settings observer are made once, while start() runs on every call. Needs
// parts.defaults.
void Shell::startStatusItem() {
    if (!status) {
        status = std::make_unique<StatusItem>(*this, *parts.defaults, NotificationCenter::defaultCenter());
        // Also when another program edits the settings file.
        Settings::observe(*parts.defaults, Settings::Keys::showInMenuBar, status.get(),
                          [this] { refreshStatusItem(); });
    }
    status->start();
}

void Shell::refreshStatusItem() {
    if (status)
        status->refreshVisibility();
}

// With no database nothing is made, so a later call can still start the pass once the database is
// there.
void Shell::startMaintenance() {
    if (retention || !parts.database)
        return;
    RetentionPass::Services services;
    services.database = parts.database;
    services.defaults = parts.defaults;
    services.clock = &Clock::system();
    services.scheduler = &Scheduler::main();
    // The path is copied now, so the alert can name the folder without asking the database for it
    // when that has failed.
    services.databaseUnavailable = [root = parts.database->rootPath()] { ShellAlerts::presentDatabaseFailure(root); };
    // The model pointer is copied as it stands now; a model set in parts afterwards is not told of
    // purges.
    services.historyPurged = [model = parts.model](const Database::DeletedHistoryBatch& batch) {
        if (model) {
            // The deletion commands hear of the purged clips before the model refreshes.
            model->commands().deletion.didPurgeHistory(batch.ids, batch.uuids, false);
            model->refresh(true, 0);
        }
    };
    retention = std::make_unique<RetentionPass>(std::move(services));
    retention->start();
}

// The pass object is kept, so startMaintenance returns early after this.
void Shell::stopMaintenance() {
    if (retention)
        retention->stop();
}

void Shell::openFiles(StartupSequence& sequence, const QStringList& paths) {
    // Start-up hands in the importer with the model, so the services come first.
    sequence.startServices();
    // Tested after the services have started, since that is when the importer can arrive. If it is
    // still missing, the paths are dropped with a log line.
    if (!importer) {
        Diagnostics::log(QStringLiteral("Pinboard packages not imported: the model did not start"));
        return;
    }
    sequence.openFiles(paths, *importer, [this] { showPanel(); });
}

// ----- Panel -----

bool Shell::isPanelShown() const {
    // A panel that has not been installed counts as hidden.
    return panel.isShown && panel.isShown();
}

bool Shell::hasPanelArrived() const {
    // Without its own callback, a panel counts as arrived as soon as it is shown.
    return panel.hasArrived ? panel.hasArrived() : isPanelShown();
}

// The log line comes before the test, so a request made with no panel installed still leaves a
// trace.
void Shell::showPanel() {
    Diagnostics::log(QStringLiteral("Showing the panel"));
    if (panel.show)
        panel.show();
}

void Shell::hidePanel(bool restoreFocus) {
    if (panel.hide)
        panel.hide(restoreFocus);
}

// ----- Model -----

void Shell::switchPinboard(int step) {
    if (parts.model)
        parts.model->switchPinboard(step);
}

void Shell::clearHistory(bool confirmWhenPanelHidden) {
    if (parts.model)
        parts.model->commands().deletion.clearHistory(confirmWhenPanelHidden);
}

// An empty list means either that nothing is selected or that there is no model.
QList<ClipItem> Shell::selectedClipsInFull() const {
    if (!parts.model)
        return {};
    return parts.model->hydratedSelection();
}

void Shell::copyAsPlainText(const QList<ClipItem>& clips) {
    if (parts.paste)
        parts.paste->copy(clips, true, false);
}

bool Shell::isPasteStackActive() const {
    return parts.stack && parts.stack->isActive();
}

void Shell::beginPasteStack() {
    if (parts.stack)
        parts.stack->begin({});
}

void Shell::endPasteStack() {
    if (parts.stack)
        parts.stack->end(false, true);
}

// ----- Status item -----

StatusMenu::State Shell::menuState() const {
    // A missing service leaves its fields at their defaults or false. With no capture, for
    // example, the status reads "Capture Not Started" and capturePaused is false.
    StatusMenu::State s;
    if (parts.hotKeys) {
        // currentSpec may hold no value, in which case the menu state keeps its default shortcut
        // text.
        if (auto spec = parts.hotKeys->currentSpec(ShortcutID::activation))
            s.activationShortcut = spec->display;
        if (auto spec = parts.hotKeys->currentSpec(ShortcutID::pasteStack))
            s.pasteStackShortcut = spec->display;
    }
    s.captureStatus = captureStatus();
    s.capturePaused = parts.capture && parts.capture->isPaused();
    s.pasteStackActive = isPasteStackActive();
    s.launchAtLogin = parts.autostart && parts.autostart->isEnabled();
    return s;
}

bool Shell::hasActivationShortcut() const {
    return parts.hotKeys && ActivationShortcut::works(*parts.hotKeys);
}

bool Shell::hasWriteFailure() const {
    return parts.database && parts.database->lastWriteFailure().has_value();
}

bool Shell::isCaptureRunning() const {
    return parts.isCaptureRunning && parts.isCaptureRunning();
}

QString Shell::captureStatus() const {
    if (parts.capture)
        return parts.capture->statusText();
    return L10n::t(QStringLiteral("Capture Not Started"));
}

// Runs a choice from the status menu. A choice whose service is missing is skipped without a
// message.
void Shell::perform(StatusMenu::Action action) {
    using A = StatusMenu::Action;
    switch (action) {
    case A::showPanel:
        showPanel();
        break;
    case A::toggleCapture:
        // The new state is worked out from the live one at the click, not from the state the menu
        // was drawn with.
        if (parts.capture)
            parts.capture->setPaused(!parts.capture->isPaused());
        break;
    case A::createPinboard:
        if (parts.model)
            parts.model->commands().pinboards.createPinboard();
        // The panel is shown even when there is no model to create a pinboard in.
        showPanel();
        break;
    case A::togglePasteStack:
        if (isPasteStackActive())
            endPasteStack();
        else
            beginPasteStack();
        break;
    case A::toggleLogin:
        if (parts.autostart)
            LaunchAtLogin::set(*parts.autostart, !parts.autostart->isEnabled());
        break;
    case A::openSettings:
    // Both entries share this path and differ in the pane they open: About opens its own, Settings
    // opens General. The panel is hidden first, with false for restoreFocus because the settings
    // window is about to open.
    case A::openAbout:
        hidePanel(false);
        Diagnostics::log(QStringLiteral("Settings requested"));
        if (parts.openSettings)
            parts.openSettings(action == A::openAbout ? SettingsPane::about : SettingsPane::general);
        break;
    case A::checkForUpdates:
        if (updates)
            updates->checkForUpdates();
        break;
    case A::showOnboarding:
        if (parts.showGuide)
            parts.showGuide();
        break;
    case A::quit:
        if (parts.quit)
            parts.quit();
        break;
    // These choices are listed so that the switch covers them, but the shell does nothing for
    // them.
    case A::toggleSound:
    case A::toggleMenuBar:
    case A::none:
        break;
    }
}
