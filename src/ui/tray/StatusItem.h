#pragma once

#include <QObject>

#include "model/StatusMenu.h"

#include <QIcon>
#include <QMetaObject>
#include <QPointer>
#include <memory>

class NotificationCenter;
class QMenu;
class QSystemTrayIcon;
class UserDefaults;

// What the status item reads and asks for. AppStartup implements it over capture, the store, the hot
// keys, the paste stack and the windows.
class StatusItemHost {
public:
    virtual ~StatusItemHost() = default;
    // Everything the menu shows but the two settings the item keeps itself.
    virtual StatusMenu::State menuState() const = 0;
    virtual bool hasActivationShortcut() const = 0;
    virtual bool hasWriteFailure() const = 0;
    virtual bool isCaptureRunning() const = 0;
    virtual QString captureStatus() const = 0;
    virtual bool isPanelShown() const = 0;
    virtual void showPanel() = 0;
    virtual void hidePanel(bool restoreFocus) = 0;
    // Every menu action but the two settings toggles.
    virtual void perform(StatusMenu::Action action) = 0;
};

// The tray icon: shows the capture state, toggles the panel on a click and opens the application's menu
// on a right or Ctrl click. It may be hidden only while a shortcut still reaches the panel; where no tray
// host runs it counts as hidden.
class StatusItem : public QObject {
    Q_OBJECT
public:
    // Hears of visibility and capture-state changes from `notifications`.
    StatusItem(StatusItemHost& host, UserDefaults& defaults, NotificationCenter& notifications,
               QObject* parent = nullptr);
    ~StatusItem() override;

    // Follows the visibility and capture-state notifications from now on; idempotent.
    void start();
    void refreshVisibility();
    void refreshCaptureStatus();

    // In a tray that a person can see.
    bool isShown() const;
    bool exists() const { return icon != nullptr; }
    QSystemTrayIcon* trayIcon() const { return icon.get(); }

    // A new menu for the current state (the caller owns it).
    QMenu* buildMenu();
    // Opens the menu at the pointer.
    void showMenu();
    void popMenu(const QPoint& at);
    // A click on the icon: the menu with Ctrl held, else the panel in or out.
    void leftClick(Qt::KeyboardModifiers modifiers);

    // Flips "Show in Menu Bar" unless that would hide the item with no shortcut to the panel; whether it
    // wrote. Posts nothing: the item refreshes itself.
    bool toggleMenuBarVisibility();
    void toggleSound();

    // The application's own icon, and the state icons for the tray.
    static QIcon applicationIcon();
    static QIcon stateIcon(const StatusMenu::Look& look);

    static inline const QString menuTitle = QStringLiteral("Sorvanta Menu");

private:
    void perform(StatusMenu::Action action);

    StatusItemHost& host;
    UserDefaults& defaults;
    NotificationCenter& notifications;
    std::unique_ptr<QSystemTrayIcon> icon;
    QPointer<QMenu> openMenu;
    QMetaObject::Connection captureObserver;
    QMetaObject::Connection pendingMenu;
    bool announcedNoTray = false;
};
