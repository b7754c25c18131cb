#pragma once

#include "core/ClipTypes.h"
#include "ui/panel/PanelKeyTable.h"

#include <QList>
#include <functional>

class AppModel;
class PanelControl;
class QKeyEvent;
class UserDefaults;

// Commands of the key table that live outside the model: copying through the paste service, the settings,
// the preview and quitting. One left empty does nothing; the key still counts as used.
struct PanelCommands {
    std::function<void(const QList<ClipItem>& clips, bool plainText)> copy;
    std::function<void()> openSettings;
    std::function<void()> showPreview;
    std::function<void()> closePreview;
    std::function<void()> quit;
};

// Runs the panel's key table against the model: decides, then performs. True when the key was used.
// A key the table leaves goes on to the application menu's Quit and Close, as in our other windows.
class PanelKeyHandler {
public:
    PanelKeyHandler(AppModel& model, UserDefaults& defaults, PanelControl& panel,
                    std::function<PanelPosition()> position);

    void setCommands(PanelCommands commands) { others = std::move(commands); }
    bool handle(QKeyEvent* event);
    bool handle(const PanelKeyEvent& event);
    PanelKeyState state() const;
    void perform(const PanelKeyCommand& command);

private:
    AppModel& model;
    UserDefaults& defaults;
    PanelControl& panel;
    std::function<PanelPosition()> position;
    PanelCommands others;
};
