/*
 * Turns a snapshot of the application's state into a list of menu entries and into the tray icon's
 * look, without touching any widget or setting. Each choosable entry carries an action for the
 * caller to carry out. The rules for hiding the tray item appear three times, in isItemShown,
 * toggledMenuBarValue and the check item built by entries, and they must stay in step.
 */
#include "model/StatusMenu.h"

#include "core/L10n.h"

namespace StatusMenu {

namespace {

Entry item(const QString& title, Action action, const QString& symbol = QString(), const QString& shortcut = QString()) {
    Entry e;
    e.title = title;
    e.action = action;
    e.symbol = symbol;
    e.shortcut = shortcut;
    return e;
}

Entry separator() {
    Entry e;
    e.separator = true;
    return e;
}

QString withShortcut(const QString& title, const std::optional<QString>& shortcut) {
    return shortcut ? title + QStringLiteral("  ") + *shortcut : title;
}

} // namespace

// Only a stored false hides the item; an absent setting counts as shown. With false but no
// shortcut it is shown all the same, as the panel would otherwise be out of reach.
bool isItemShown(std::optional<bool> showInMenuBar, bool hasActivationShortcut) {
    return !(showInMenuBar == false && hasActivationShortcut);
}

std::optional<bool> toggledMenuBarValue(std::optional<bool> showInMenuBar, bool hasActivationShortcut) {
    // A stored false becomes true even without a shortcut, since showing the item is harmless.
    // Absent and true both mean shown, so from there the toggle would hide it and needs a
    // shortcut.
    if (showInMenuBar == false)
        return true;
    if (!hasActivationShortcut)
        return std::nullopt;
    return false;
}

QList<Entry> entries(const State& s) {
    QList<Entry> list;
    list << item(L10n::t(QStringLiteral("Show Sorvanta")), Action::showPanel, QStringLiteral("doc.on.clipboard"));

    Entry open = item(L10n::t(QStringLiteral("Open Sorvanta")) + QStringLiteral("  ") +
                          s.activationShortcut.value_or(L10n::t(QStringLiteral("Not Set"))),
                      Action::none);
    // Disabled, as this entry only displays the shortcut and has no action; the capture status
    // below is built the same way.
    open.enabled = false;
    list << open << separator();

    Entry status = item(s.captureStatus, Action::none);
    status.enabled = false;
    list << status;
    list << (s.capturePaused ? item(L10n::t(QStringLiteral("Resume Capture")), Action::toggleCapture,
                                    QStringLiteral("play.circle"))
                             : item(L10n::t(QStringLiteral("Pause Capture")), Action::toggleCapture,
                                    QStringLiteral("pause.circle")));
    list << separator();

    list << item(L10n::t(QStringLiteral("New Pinboard")), Action::createPinboard,
                 QStringLiteral("plus.rectangle.on.folder"));
    list << item(withShortcut(L10n::t(s.pasteStackActive ? QStringLiteral("End Paste Stack")
                                                         : QStringLiteral("Start Paste Stack")),
                              s.pasteStackShortcut),
                 Action::togglePasteStack, QStringLiteral("square.stack.3d.up"));
    list << separator();

    Entry login = item(L10n::t(QStringLiteral("Launch at Login")), Action::toggleLogin);
    login.checked = s.launchAtLogin;
    Entry sound = item(L10n::t(QStringLiteral("Sound Effects")), Action::toggleSound);
    // An absent optional differs from false, so sound effects show as on until false is stored.
    sound.checked = s.soundEffects != false;
    const bool hasActivation = s.activationShortcut.has_value();
    const bool explicitlyHidden = s.showInMenuBar == false;
    Entry menuBar = item(L10n::t(QStringLiteral("Show in Tray")), Action::toggleMenuBar);
    // The tick gives the same answer as isItemShown: no shortcut with a stored false is still
    // ticked, because the item is in fact visible.
    menuBar.checked = !hasActivation || !explicitlyHidden;
    // Enabled exactly when toggledMenuBarValue has something to write. Without a shortcut that
    // leaves one case, a stored false that can go back to true.
    menuBar.enabled = hasActivation || explicitlyHidden;
    if (!menuBar.enabled)
        menuBar.toolTip = L10n::t(QStringLiteral("Set a Show Clipboard shortcut before hiding the tray icon."));
    list << login << sound << menuBar << separator();

    list << item(L10n::t(QStringLiteral("Settings…")), Action::openSettings, QStringLiteral("gearshape"),
                 QStringLiteral("Ctrl+,"));
    list << item(L10n::t(QStringLiteral("Check for Updates…")), Action::checkForUpdates);
    list << item(L10n::t(QStringLiteral("Welcome Guide")), Action::showOnboarding);
    list << item(L10n::t(QStringLiteral("About Sorvanta")), Action::openAbout);
    list << separator();
    list << item(L10n::t(QStringLiteral("Quit Sorvanta")), Action::quit, QString(), QStringLiteral("Ctrl+Q"));
    return list;
}

Look look(bool writeFailure, bool captureRunning, const QString& captureStatus) {
    Look l;
    // The order sets the priority: with a write failure while capture is stopped, the warning icon
    // is chosen and not the pause icon. With neither, the default application icon stays and the
    // symbol is empty.
    if (writeFailure) {
        l.icon = Icon::writeFailure;
        l.symbol = QStringLiteral("exclamationmark.triangle");
    } else if (!captureRunning) {
        l.icon = Icon::paused;
        l.symbol = QStringLiteral("pause.circle");
    }
    l.toolTip = QStringLiteral("Sorvanta — ") + captureStatus;
    return l;
}

} // namespace StatusMenu
