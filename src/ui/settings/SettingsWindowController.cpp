#include "ui/settings/SettingsWindowController.h"

#include "ui/settings/SettingsWindow.h"
#include "ui/shared/LocalizedRoot.h"

#include <QGuiApplication>
#include <QScreen>

SettingsWindowController::SettingsWindowController(std::function<void(QWidget*)> activate, QObject* parent)
    : QObject(parent), activate(std::move(activate)) {}

SettingsWindowController::~SettingsWindowController() {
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
    paneModel.setPane(pane);
    if (!wasVisible)
        paneModel.raiseAppearRevision();
    if (!settingsWindow) {
        settingsWindow = new SettingsWindow(paneModel, registry, true);
        LocalizedRoot::wrap(settingsWindow);
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect frame(QPoint(0, 0), settingsWindow->size());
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

void SettingsWindowController::reload() {
    if (isVisible())
        settingsWindow->reloadPane();
}
