#pragma once

// Qt first: moc reads the standard library's configuration through it.
#include <QObject>

#include "ui/settings/SettingsModel.h"
#include "ui/settings/SettingsPage.h"

#include <QPointer>
#include <functional>

class SettingsWindow;
class UserDefaults;

// The one settings window: made at the first show, or ahead of it by the warm-up, then kept for the life of
// the process; closing only hides it. Every opening from hidden builds the pane afresh. Main thread.
class SettingsWindowController : public QObject {
    Q_OBJECT
public:
    // `activate` gives the window the keyboard once it is mapped; empty: the toolkit's own activation.
    explicit SettingsWindowController(std::function<void(QWidget*)> activate = {}, QObject* parent = nullptr);
    ~SettingsWindowController() override;

    // Where app registers the panes, before the first show.
    SettingsPages& pages() { return registry; }
    SettingsModel& model() { return paneModel; }
    // Null until the first show.
    SettingsWindow* window() const;
    bool isVisible() const;

    // Shows the window on `pane` and gives it the keyboard; centred at its first show only.
    void show(SettingsPane pane);
    // The warm-up of a window nobody has asked for yet, a step at a time, each short enough that a key
    // waits for it unnoticed: the window is made and drawn off screen (fonts, glyphs, styles), then given its
    // native window, so the first opening costs what later ones do. Whether a step remains; nothing once the
    // window was shown.
    bool prepareStep();
    // Runs the warm-up's steps in later turns of the event loop, one per turn. While `busy` holds (another of
    // our windows is up and a key there must not wait), the next step waits and looks again a little later.
    void prepareInIdleTurns(std::function<bool()> busy = {});
    static constexpr int busyRetryMs = 250;
    // Says in the window when the settings cannot be saved, when the file does not read, or when an unreadable
    // file was put aside. The panes' controls follow their own keys; the window reloads nothing.
    void follow(UserDefaults& defaults);
    // What the window says about the settings file; empty when all is well.
    static QString notice(const UserDefaults& defaults);

private:
    void makeWindowIfNeeded();

    std::function<void(QWidget*)> activate;
    SettingsPages registry;
    SettingsModel paneModel;
    QPointer<SettingsWindow> settingsWindow;
    UserDefaults* followed = nullptr;
    bool placed = false;
    int preparedSteps = 0;
};
