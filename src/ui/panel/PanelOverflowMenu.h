#pragma once

// Qt first: moc reads the standard library's configuration through it.
#include <QObject>

#include "core/ClipTypes.h"
#include "ui/panel/OverflowMenuEntries.h"
#include "ui/settings/SettingsPane.h"

#include <QWidget>
#include <functional>

class AppModel;
class QMenu;
class UserDefaults;

// Windows and services the panel's menus reach beyond the model. Start-up fills in what exists; an
// empty function does nothing.
struct PanelMenuCommands {
    std::function<void(bool restoreFocus)> hidePanel;
    std::function<void(SettingsPane)> openSettings;
    std::function<void()> showWelcomeGuide;
    std::function<void()> checkForUpdates;
    std::function<void()> quit;
    std::function<void()> importPinboard;
    std::function<void(const Pinboard&)> exportPinboard;
};

namespace OverflowMenuEntries {
// The state of the entries now: the model's undo stack and the stored look settings.
State currentState(const AppModel& model, const UserDefaults& defaults);
// Runs the entry's command. Settings and About hide the panel first, without giving the keyboard back;
// a look setting is stored before the panel lays itself out again.
void perform(const Entry& entry, AppModel& model, UserDefaults& defaults, const PanelMenuCommands& commands);
} // namespace OverflowMenuEntries

// The "More" button at the trailing end of the toolbar; a click opens the overflow menu under it.
class PanelOverflowMenu : public QWidget {
    Q_OBJECT
public:
    PanelOverflowMenu(AppModel& model, QWidget* parent = nullptr);
    void setCommands(PanelMenuCommands value) { commands = std::move(value); }
    // The menu as it would open now; the caller owns it.
    QMenu* buildMenu();
    QSize sizeHint() const override { return {30, 30}; }
    static constexpr double side = 30;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void addEntries(QMenu* menu, const QList<OverflowMenuEntries::Entry>& entries);
    AppModel& model;
    PanelMenuCommands commands;
    bool hovered = false;
};
