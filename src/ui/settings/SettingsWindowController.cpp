/*
 * Owns the settings window together with the model and page registry it works on, and decides when
 * it is made, placed and filled. show() sets the pane in the model first, then makes the window if
 * there is none, so a new window builds the right pane at once. The warm-up goes the same way
 * through makeWindowIfNeeded(), one step per event loop turn, and stops once the window has been
 * placed. follow() passes the state of the settings file on to the window's notice.
 */
#include "ui/settings/SettingsWindowController.h"

#include "core/L10n.h"
#include "core/UserDefaults.h"
#include "ui/settings/SettingsWindow.h"
#include "ui/shared/LocalizedRoot.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

SettingsWindowController::SettingsWindowController(std::function<void(QWidget*)> activate, QObject* parent)
    : QObject(parent), activate(std::move(activate)) {}

SettingsWindowController::~SettingsWindowController() {
    // Deleted here, before the members go: the window holds references to `paneModel` and
    // `registry`.
    delete settingsWindow;
}

SettingsWindow* SettingsWindowController::window() const {
    return settingsWindow;
}

bool SettingsWindowController::isVisible() const {
    return settingsWindow && settingsWindow->isVisible();
}

void SettingsWindowController::show(SettingsPane pane) {
    const bool wasVisible = isVisible();
    // A question or chooser open over the pane waits in a loop of its own inside the pane's code (asked
    // from the tray meanwhile): the pane, its parent, stays until it is answered; the window comes forward.
    if (!wasVisible || !settingsWindow->hasSheet()) {
        paneModel.setPane(pane);
        if (!wasVisible)
            paneModel.raiseAppearRevision();
    }
    makeWindowIfNeeded();
    if (!placed) {
        placed = true;
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect frame(QPoint(0, 0), settingsWindow->size());
            // On a free area of 1920 × 1040 at the origin, an 820 × 632 window lands at (550,
            // 204).
            frame.moveCenter(screen->availableGeometry().center());
            settingsWindow->move(frame.topLeft());
        }
    }
    settingsWindow->show();
    settingsWindow->raise();
    if (activate)
        activate(settingsWindow);
    else
        settingsWindow->activateWindow();
}

void SettingsWindowController::makeWindowIfNeeded() {
    if (settingsWindow)
        return;
    settingsWindow = new SettingsWindow(paneModel, registry, true);
    LocalizedRoot::wrap(settingsWindow);
    // The signal in follow() tells only of later changes, so a new window asks for the present
    // state. `followed` is read here, so it must outlive this controller.
    if (followed)
        settingsWindow->setNotice(notice(*followed));
}

bool SettingsWindowController::prepareStep() {
    if (placed)
        return false;
    // Counts up on each call: pane, sidebar, native window. The first two return true, the third
    // false, which ends the chain.
    switch (preparedSteps++) {
    case 0:
        // The pane made and drawn in one turn: what it queues for its next turn goes with it, undone.
        makeWindowIfNeeded();
        settingsWindow->warmUp(SettingsWindow::Part::pane);
        return true;
    case 1:
        if (settingsWindow)
            settingsWindow->warmUp(SettingsWindow::Part::sidebar);
        return true;
    case 2:
        // Unmapped until the first show, which then only maps it.
        if (settingsWindow)
            settingsWindow->winId();
        return false;
    default:
        return false;
    }
}

void SettingsWindowController::prepareInIdleTurns(std::function<bool()> busy) {
    // Asked here to choose the delay and again when the timer fires, as the answer may have
    // changed meanwhile. The timer is bound to this controller and dies with it.
    const int delayMs = busy && busy() ? busyRetryMs : 0;
    QTimer::singleShot(delayMs, this, [this, busy = std::move(busy)]() mutable {
        if (busy && busy())
            prepareInIdleTurns(std::move(busy));
        else if (prepareStep())
            prepareInIdleTurns(std::move(busy));
    });
}

void SettingsWindowController::follow(UserDefaults& defaults) {
    followed = &defaults;
    connect(&defaults, &UserDefaults::writeStateChanged, this, [this] {
        if (settingsWindow)
            settingsWindow->setNotice(notice(*followed));
    });
}

// The conditions are checked independently, so several lines can stand together, one below the
// other.
QString SettingsWindowController::notice(const UserDefaults& defaults) {
    QStringList lines;
    if (defaults.lastWriteFailed())
        lines << L10n::t(QStringLiteral("Settings could not be saved to %1. Sorvanta keeps trying; until it "
                                        "succeeds, changes last only until Sorvanta quits."))
                     .arg(defaults.filePath());
    if (defaults.fileUnreadable())
        lines << L10n::t(QStringLiteral("The settings file %1 could not be read. Sorvanta goes on with the "
                                        "settings it had; at the next change the file is kept as %2."))
                     .arg(defaults.filePath(), defaults.invalidFilePath());
    if (const QString kept = defaults.keptInvalidFile(); !kept.isEmpty())
        lines << L10n::t(QStringLiteral("The settings file could not be read and was kept as %1.")).arg(kept);
    return lines.join(u'\n');
}
