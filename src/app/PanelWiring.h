#pragma once

#include "app/CardWiring.h"
#include "platform/ActiveAppTracker.h"
#include "platform/FloatingWindows.h"
#include "platform/PasteKeystroke.h"
#include "ui/panel/PanelController.h"
#include "ui/panel/PanelKeyHandler.h"
#include "ui/panel/PanelOverflowMenu.h"
#include "ui/preview/PreviewController.h"

#include <memory>

class AppIconCache;
class WebPageHelper;
class AppModel;
class CopiedHUD;
class PasteService;
class UserDefaults;

// The panel with what it needs from the rest of the program: the paste service's remembered window
// for giving the keyboard back, the X11 window hints, the message window, the key table's commands and
// the model's upload commands for the cards.
class PanelWiring : public PanelSurroundings {
public:
    struct Parts {
        AppModel* model = nullptr;
        UserDefaults* defaults = nullptr;
        PasteService* paste = nullptr;       // may be null: nothing to paste with, no keyboard to give back
        PasteKeystroke* keys = nullptr;      // may be null
        ActiveAppTracker* apps = nullptr;    // may be null
        CopiedHUD* messages = nullptr;       // may be null
        PanelMenuCommands menu;              // the overflow and tab menus' windows and services
        std::function<void()> recognizeText; // asks text recognition for a pass now
        AppIconCache* icons = nullptr;       // may be null
        std::function<bool()> settingsVisible; // may be empty: never visible
    };
    explicit PanelWiring(Parts parts);
    ~PanelWiring() override;

    PanelController& controller() { return *panel; }
    // What the cards' commands reach past the model.
    CardWiring& cardCommands() { return *cards; }

    void rememberTarget() override;
    std::optional<FocusTarget> focusTarget() override;
    bool isWindowAlive(const PasteTarget& window) override;
    bool isTerminated(const RunningApp& app) override;
    void activate(const PasteTarget& window) override;
    void hideMessage() override;
    FloatingWindows* floatingWindows() override { return floating.get(); }
    AppIconCache* appIcons() override { return parts.icons; }
    bool isSettingsVisible() override { return parts.settingsVisible && parts.settingsVisible(); }
    // The settings window and the preview take the keyboard from the panel without it closing behind them.
    // The activation that hands the keyboard back travels apart from the preview's unmapping, so a window
    // manager may pass the keyboard elsewhere in between.
    bool keepsPanelOpen() override { return isSettingsVisible() || preview->isOpen() || preview->closedRecently(); }
    void hidePreview() override { preview->hide(); }
    PreviewController& previewController() { return *preview; }

private:
    Parts parts;
    std::unique_ptr<FloatingWindows> floating;
    std::unique_ptr<PanelController> panel;
    std::unique_ptr<WebPageHelper> pages; // before the preview, whose pages it holds
    std::unique_ptr<PreviewController> preview;
    std::unique_ptr<PanelKeyHandler> keys;
    std::unique_ptr<CardWiring> cards;
};
