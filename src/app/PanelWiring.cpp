/*
 * Builds the panel, its preview, key handler and card commands, and joins them to the model and
 * the optional services. The constructor makes the panel first, because the others take it or ask
 * it for its place. What depends on the panel's window is attached later, on state changes. The
 * overrides answer the panel's questions about the window to give the keyboard back to, with a
 * plain answer where a service is null.
 */
#include "app/PanelWiring.h"

#include "core/NotificationCenter.h"
#include "core/Theme.h"
#include "core/UserDefaults.h"
#include "model/AppModel.h"
#include "model/PasteService.h"
#include "model/commands/ModelCommands.h"
#include "platform/x11/X11Platform.h"
#include "ui/panel/ClipCollectionView.h"
#include "ui/panel/PanelRootView.h"
#include "ui/panel/PanelWindow.h"
#include "ui/preview/WebPageHelper.h"
#include "ui/shared/CopiedHUD.h"

#include <QCoreApplication>
#include <QTimer>
#include <QWindow>

PanelWiring::PanelWiring(Parts p) : parts(p), floating(X11Platform::makeFloatingWindows()) {
    panel =
        std::make_unique<PanelController>(*parts.model, *parts.defaults, NotificationCenter::defaultCenter(), *this);
    parts.model->setPanel(panel.get());
    PreviewController::Surroundings around;
    around.floating = floating.get();
    // Worked out at each call, so a changed position setting is followed.
    around.position = [defaults = parts.defaults] { return Theme::position(*defaults, QCoreApplication::arguments()); };
    around.panelFrame = [this]() -> std::optional<ScreenRect> {
        // Tested first, because the frame is read through the window, which doesn't exist before
        // the first show.
        if (!panel->isShown())
            return std::nullopt;
        return PanelController::fromQt(panel->window()->geometry());
    };
    around.panelScreen = [this] { return panel->currentScreen(); };
    around.panelWindow = [this]() -> QWindow* { return panel->window() ? panel->window()->windowHandle() : nullptr; };
    // Without a paste service the copy function stays empty.
    if (PasteService* paste = parts.paste)
        around.copy = [paste](const ClipItem& clip) { paste->copy({clip}, false); };
    // The cards are made further down. Capturing this instead of the pointer finds them later, but
    // the function must not be called before then.
    around.copyText = [this](const QString& text, bool concealed) { cards->copyText(text, concealed); };
    around.icons = parts.icons;
    pages = std::make_unique<WebPageHelper>();
    around.pages = pages.get();
    // This moves the surroundings away, so every field has to be set above.
    preview = std::make_unique<PreviewController>(*parts.model, NotificationCenter::defaultCenter(), std::move(around));
    parts.model->setPreview(preview.get());
    // Set on the stored menu commands before the state handler below hands them to the root view.
    parts.menu.hidePanel = [this](bool restoreFocus) { panel->hide(restoreFocus); };
    keys = std::make_unique<PanelKeyHandler>(*parts.model, *parts.defaults, *panel, [defaults = parts.defaults] {
        return Theme::position(*defaults, QCoreApplication::arguments());
    });
    PanelCommands commands;
    if (PasteService* paste = parts.paste)
        commands.copy = [paste](const QList<ClipItem>& clips, bool plainText) { paste->copy(clips, plainText); };
    if (parts.menu.openSettings)
        commands.openSettings = [open = parts.menu.openSettings] { open(SettingsPane::general); };
    commands.showPreview = [this] { preview->showFocused(); };
    commands.closePreview = [this] { preview->close(); };
    commands.quit = parts.menu.quit;
    keys->setCommands(std::move(commands));
    cards = std::make_unique<CardWiring>(*parts.model, parts.paste, parts.messages, panel.get(), parts.recognizeText);
    // The root view is made with the window, at the first show.
    QObject::connect(panel.get(), &PanelController::stateChanged, panel.get(), [this](PanelController::State) {
        // Runs at every state change and does nothing while there is no window. Later changes set
        // the same handlers and services again, so a window is wired whenever it appears.
        if (PanelWindow* window = panel->window()) {
            window->root()->setKeyHandler([this](QKeyEvent* e) { return keys->handle(e); });
            window->root()->setMenuCommands(parts.menu);
            ImageUploadCommands* uploads = &parts.model->commands().uploads;
            window->root()->collection()->setServices(cards.get(), uploads);
            window->root()->setUploadDeletion([uploads](const ClipItem& clip) { uploads->deleteUpload(clip); });
        }
    });
    if (CopiedHUD* hud = parts.messages) {
        hud->setPanelProvider([this] {
            CopiedHUD::PanelState state;
            state.screen = panel->currentScreen();
            // The frame is filled in only when there are both a screen and a window; otherwise it
            // keeps its default.
            if (state.screen && panel->window())
                state.frame = PanelController::fromQt(panel->window()->geometry());
            return state;
        });
    }
}

// The message window and the model live outside this object. They let go of the provider and the
// pointers here, before the members behind them are destroyed.
PanelWiring::~PanelWiring() {
    if (parts.messages)
        parts.messages->setPanelProvider({});
    parts.model->setPanel(nullptr);
    parts.model->setPreview(nullptr);
}

void PanelWiring::rememberTarget() {
    if (parts.paste)
        parts.paste->rememberTargetApp();
}

std::optional<FocusTarget> PanelWiring::focusTarget() {
    // Empty both without a paste service and when no target has been remembered.
    if (!parts.paste || !parts.paste->target())
        return std::nullopt;
    const PasteService::Target& t = *parts.paste->target();
    return FocusTarget{t.window, t.app};
}

bool PanelWiring::isWindowAlive(const PasteTarget& window) {
    // Without the keystroke service a window counts as gone.
    return parts.keys && parts.keys->isAlive(window);
}

bool PanelWiring::isTerminated(const RunningApp& app) {
    // Without the tracker an app counts as still running, the opposite default to the window
    // check.
    return parts.apps && parts.apps->isTerminated(app);
}

void PanelWiring::activate(const PasteTarget& window) {
    if (parts.keys)
        parts.keys->activate(window);
}

void PanelWiring::hideMessage() {
    if (parts.messages)
        parts.messages->hide();
}
