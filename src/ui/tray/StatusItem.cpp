/*
 * Keeps a system tray icon in step with the settings and the host's capture state, and turns
 * clicks on it into showing the panel or opening a menu. refreshVisibility() decides whether the
 * icon exists, and the other methods take its absence as "not shown". The menu is built anew from
 * the current state for each opening, and its choices go through perform(), which handles the
 * settings kept here and hands the rest to the host. Call start() once the host can answer,
 * because it reads the host's state right away.
 */
#include "ui/tray/StatusItem.h"

#include "core/Diagnostics.h"
#include "core/Scheduler.h"
#include "core/NotificationCenter.h"
#include "core/Settings.h"
#include "core/UserDefaults.h"
#include "ui/shared/Look.h"
#include "ui/shared/Symbols.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QPalette>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QWindow>

namespace {
// Longer than the X11 plugin's wait before it reports a lost focus.
constexpr double focusLossWait = 1.0;
} // namespace

StatusItem::StatusItem(StatusItemHost& host, UserDefaults& defaults, NotificationCenter& notifications, QObject* parent)
    : QObject(parent), host(host), defaults(defaults), notifications(notifications) {}

// The menu has no parent, so nothing else would delete one that is still open.
StatusItem::~StatusItem() {
    QObject::disconnect(captureObserver);
    QObject::disconnect(pendingMenu);
    delete openMenu;
}

// May be called again: the observer is registered only once, and the visibility is simply worked
// out anew.
void StatusItem::start() {
    if (!captureObserver)
        captureObserver = notifications.observe(Notifications::captureStateChanged, this,
                                                [this](const QVariant&) { refreshCaptureStatus(); });
    refreshVisibility();
}

// All three tests count, because refreshVisibility() makes and shows the icon even when no tray is
// running.
bool StatusItem::isShown() const {
    return icon && icon->isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
}

// Brings the icon in line with the stored setting and the activation shortcut; call it after
// either changes. An icon that already exists is kept, so repeated calls do not make it flicker or
// appear twice.
void StatusItem::refreshVisibility() {
    const std::optional<bool> stored = defaults.boolValue(Settings::Keys::showInMenuBar);
    if (!StatusMenu::isItemShown(stored, host.hasActivationShortcut())) {
        icon.reset();
        return;
    }
    if (icon)
        return;
    if (!QSystemTrayIcon::isSystemTrayAvailable() && !announcedNoTray) {
        // The icon is still made: a tray that starts later takes it in.
        Diagnostics::log(QStringLiteral("No system tray runs: the panel is reached by its shortcut or by "
                                        "starting Sorvanta again"));
        announcedNoTray = true;
    }
    icon = std::make_unique<QSystemTrayIcon>();
    icon->setToolTip(QStringLiteral("Sorvanta"));
    // No context menu is set on the icon, so a right click arrives here as well and showMenu() can
    // choose when to open it.
    connect(icon.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        switch (reason) {
        case QSystemTrayIcon::Context:
            showMenu();
            break;
        case QSystemTrayIcon::Trigger:
        case QSystemTrayIcon::DoubleClick:
        case QSystemTrayIcon::MiddleClick:
        case QSystemTrayIcon::Unknown:
            // Asks the system for the keys held now. The click lands on the tray, not on a window
            // of this program, so the modifiers Qt remembers from its own events may be out of
            // date.
            leftClick(QGuiApplication::queryKeyboardModifiers());
            break;
        }
    });
    // Comes before show(), because Qt warns about a tray icon shown without an image.
    refreshCaptureStatus();
    icon->show();
}

void StatusItem::refreshCaptureStatus() {
    if (!icon)
        return;
    const StatusMenu::Look look =
        StatusMenu::look(host.hasWriteFailure(), host.isCaptureRunning(), host.captureStatus());
    icon->setIcon(stateIcon(look));
    icon->setToolTip(look.toolTip);
}

void StatusItem::leftClick(Qt::KeyboardModifiers modifiers) {
    if (modifiers & Qt::ControlModifier) {
        showMenu();
        return;
    }
    // A panel sliding out counts as hidden, so a click brings it back.
    if (host.isPanelShown())
        host.hidePanel(true);
    else
        host.showPanel();
}

// The caller owns the returned menu. The host supplies the state, but the two switches this class
// changes itself are read from the defaults, so their check marks follow what is stored.
QMenu* StatusItem::buildMenu() {
    StatusMenu::State state = host.menuState();
    state.soundEffects = defaults.boolValue(Settings::Keys::soundEffects);
    state.showInMenuBar = defaults.boolValue(Settings::Keys::showInMenuBar);
    auto* menu = new QMenu();
    menu->setWindowTitle(menuTitle);
    menu->setToolTipsVisible(true);
    const QColor ink = menu->palette().color(QPalette::WindowText);
    for (const StatusMenu::Entry& entry : StatusMenu::entries(state)) {
        if (entry.separator) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(Look::menuText(entry.title));
        action->setEnabled(entry.enabled);
        // An absent value means a plain command; a present `false` still makes the entry
        // checkable, just not checked.
        if (entry.checked) {
            action->setCheckable(true);
            action->setChecked(*entry.checked);
        }
        if (!entry.shortcut.isEmpty())
            action->setShortcut(QKeySequence(entry.shortcut));
        if (!entry.symbol.isEmpty() && Symbols::has(entry.symbol))
            action->setIcon(QIcon(Symbols::pixmap(entry.symbol, 16, ink, menu->devicePixelRatioF())));
        action->setToolTip(entry.toolTip.isEmpty() ? entry.title : entry.toolTip);
        if (entry.action != StatusMenu::Action::none)
            connect(action, &QAction::triggered, this, [this, a = entry.action] { perform(a); });
    }
    return menu;
}

void StatusItem::showMenu() {
    if (!icon)
        return;
    // A new request replaces one still waiting for the focus to go.
    QObject::disconnect(pendingMenu);
    // A window of ours hidden a moment ago can still hold the focus: X11 reports its loss late, and the program
    // turning inactive then closes every popup, this menu too. It opens once that loss has come.
    QWindow* focus = QGuiApplication::focusWindow();
    if (focus && !focus->isVisible()) {
        // Runs from the focus change or from the timer, whichever comes first; it disconnects
        // pendingMenu, and the other then finds no connection and returns. The pointer's position
        // is taken now, so the menu opens where the click was. The QPointer covers a timer that
        // fires after this object is gone.
        auto open = [self = QPointer<StatusItem>(this), at = QCursor::pos()] {
            if (!self || !self->pendingMenu)
                return;
            QObject::disconnect(self->pendingMenu);
            self->popMenu(at);
        };
        // Queued, so the menu opens after Qt has finished dealing with the focus change, not in
        // the middle of it.
        pendingMenu = connect(qApp, &QGuiApplication::focusWindowChanged, this, open, Qt::QueuedConnection);
        // Should the loss never be reported, the menu opens all the same.
        Scheduler::main().schedule(focusLossWait, open);
        return;
    }
    popMenu(QCursor::pos());
}

void StatusItem::popMenu(const QPoint& at) {
    delete openMenu;
    // Rebuilt for every opening, so it always shows the current state.
    openMenu = buildMenu();
    // popup() returns at once, so the menu has to delete itself. deleteLater() waits for the event
    // loop, because the menu is still running its own code when aboutToHide comes and the chosen
    // action may be triggered after it.
    connect(openMenu, &QMenu::aboutToHide, openMenu, &QObject::deleteLater);
    openMenu->popup(at);
    Diagnostics::log(QStringLiteral("Status menu opened"));
}

void StatusItem::perform(StatusMenu::Action action) {
    switch (action) {
    case StatusMenu::Action::toggleSound:
        toggleSound();
        return;
    case StatusMenu::Action::toggleMenuBar:
        toggleMenuBarVisibility();
        return;
    default:
        host.perform(action);
    }
}

// Returns false and changes nothing when StatusMenu gives no new value. The setting is stored
// before refreshVisibility(), which reads it back from the defaults.
bool StatusItem::toggleMenuBarVisibility() {
    const std::optional<bool> next =
        StatusMenu::toggledMenuBarValue(defaults.boolValue(Settings::Keys::showInMenuBar), host.hasActivationShortcut());
    if (!next)
        return false;
    defaults.set(Settings::Keys::showInMenuBar, *next);
    refreshVisibility();
    return true;
}

void StatusItem::toggleSound() {
    // The stored value is optional, and only an explicit false turns into true. Never set or true
    // both become false, so an unset value counts as sound on.
    defaults.set(Settings::Keys::soundEffects, defaults.boolValue(Settings::Keys::soundEffects) == false);
}

QIcon StatusItem::applicationIcon() {
    return QIcon(QStringLiteral(":/app/sorvanta.svg"));
}

QIcon StatusItem::stateIcon(const StatusMenu::Look& look) {
    if (look.icon == StatusMenu::Icon::application)
        return QIcon(QStringLiteral(":/app/MenuBarIcon.svg"));
    QIcon result;
    const QColor ink = QApplication::palette().color(QPalette::WindowText);
    // Several sizes let the tray pick one close to its own instead of scaling a single pixmap.
    for (int side : {16, 22, 32, 48})
        result.addPixmap(Symbols::pixmap(look.symbol, side, ink));
    return result;
}
