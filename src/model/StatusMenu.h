#pragma once

#include <QList>
#include <QString>
#include <optional>

// The status item's menu and icon as plain data: what each entry says, does and whether it can be chosen,
// decided here so the tray widget only draws it.
namespace StatusMenu {

enum class Action {
    none,
    showPanel,
    toggleCapture,
    createPinboard,
    togglePasteStack,
    toggleLogin,
    toggleSound,
    toggleMenuBar,
    openSettings,
    checkForUpdates,
    showOnboarding,
    openAbout,
    quit,
};

struct Entry {
    bool separator = false;
    QString title;
    QString shortcut; // within our windows, Ctrl standing for Command; empty for none
    Action action = Action::none;
    QString symbol;   // a symbol name of the symbol table; empty for none
    bool enabled = true;
    std::optional<bool> checked; // absent: not a check item
    QString toolTip;

    bool operator==(const Entry&) const = default;
};

// What the menu shows, read afresh each time it opens.
struct State {
    std::optional<QString> activationShortcut; // display text of the "show the panel" shortcut
    std::optional<QString> pasteStackShortcut;
    QString captureStatus;
    bool capturePaused = false;
    bool pasteStackActive = false;
    bool launchAtLogin = false;
    std::optional<bool> soundEffects;  // as stored: absent when missing or not a Boolean
    std::optional<bool> showInMenuBar; // likewise
};

QList<Entry> entries(const State& state);

// The item stays visible unless hiding was asked for and a shortcut still reaches the panel.
bool isItemShown(std::optional<bool> showInMenuBar, bool hasActivationShortcut);
// What "Show in Menu Bar" writes; absent when it must not write (hiding would lose the application).
std::optional<bool> toggledMenuBarValue(std::optional<bool> showInMenuBar, bool hasActivationShortcut);

enum class Icon { application, paused, writeFailure };
struct Look {
    Icon icon = Icon::application;
    QString symbol; // for paused and writeFailure
    QString toolTip;
};
// The icon and tooltip for the capture state; a write failure of the store wins over everything. The
// status line already names the failure when there is one.
Look look(bool writeFailure, bool captureRunning, const QString& captureStatus);

} // namespace StatusMenu
