#pragma once

// Qt first: moc reads the standard library's configuration through it.
#include <QObject>

#include "core/ClipTypes.h"
#include "model/ModelNeighbours.h"
#include "ui/panel/FocusReturn.h"
#include "ui/shared/ScreenGeometry.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <optional>

class AppIconCache;
class AppModel;
class FloatingWindows;
class NotificationCenter;
class PanelWindow;
class QScreen;
class QVariantAnimation;
class UserDefaults;

// What the panel needs from the windows and services around it. Every member has a harmless
// default, so tests fake only what they look at.
class PanelSurroundings {
public:
    virtual ~PanelSurroundings() = default;
    // The paste service records the active window as the paste target.
    virtual void rememberTarget() {}
    virtual std::optional<FocusTarget> focusTarget() { return std::nullopt; }
    virtual bool isWindowAlive(const PasteTarget&) { return false; }
    virtual bool isTerminated(const RunningApp&) { return false; }
    virtual void activate(const PasteTarget&) {}
    virtual bool isSettingsVisible() { return false; }
    // The preview or editor has the keyboard, the settings or guide are open, or an alert is up:
    // the panel stays when it loses the keyboard to them.
    virtual bool keepsPanelOpen() { return false; }
    virtual void hideMessage() {}
    virtual void hidePreview() {}
    // Null without an X server (tests): no compositor, and the toolkit's own activation.
    virtual FloatingWindows* floatingWindows() { return nullptr; }
    // The applications' icons and colours on the cards; null: the kinds' symbols and colours.
    virtual AppIconCache* appIcons() { return nullptr; }
};

// Owns the one floating panel: shows it on the screen under the pointer with the keyboard, hides it
// on paste, Escape or the loss of the keyboard, slides it in and out, and gives the keyboard back to
// the window that had it. Every animation completion carries the generation of the transition that
// started it; a stale one does nothing. Main thread only.
class PanelController : public QObject, public PanelControl {
    Q_OBJECT
public:
    enum class State { hidden, showing, shown, hiding };

    // `notifications` is the centre the model tells focus requests to; the panel asks for the keyboard there too.
    PanelController(AppModel& model, UserDefaults& defaults, NotificationCenter& notifications,
                    PanelSurroundings& around, QObject* parent = nullptr);
    ~PanelController() override;

    void show();
    // Builds the window if needed and draws it off screen, so the first hot key only maps it: fonts, glyphs
    // and icons are loaded here, not while someone waits. Called again once clips are in, it draws their cards
    // (their laid-out text is kept); nothing while the panel is on screen.
    void prepare();
    void hide(bool restoreFocus) override;
    void relayout(bool animated) override;
    // Show or hide as the panel's key decides: hides an arrived panel with the keyboard going back, or shows.
    void toggle();

    // Visible and not sliding out.
    bool isShown() const;
    // Shown and on screen: what a show-or-hide press hides. A show has the window mapped a moment later (the
    // editor's save asks for one as it closes); a press before then was meant to bring the panel, and hiding
    // it would take it away unseen, so such a press goes on showing it.
    bool hasArrived() const;
    State state() const { return current; }
    quint64 generation() const { return animationGeneration; }
    // The screen of the shown panel; none while hidden or sliding out.
    QScreen* currentScreen() const;
    PanelWindow* window() const { return panel; }
    bool canPersistWindowOrigin() const { return persistOrigin; }

    static constexpr int showMs = 240;
    static constexpr int relayoutMs = 220;
    static constexpr int hideMs = 160;
    // Losing the keyboard this soon after a show does not hide the panel.
    static constexpr int outsideGraceMs = 200;
    static constexpr int keyboardWatchMs = 150;

    // The display number the panel records for a screen (stable across runs: from its name).
    static qint64 displayID(const QScreen* screen);
    // The frame in Qt's coordinates of a frame in screen coordinates (y up).
    static QRect toQt(const ScreenRect& frame);
    static ScreenRect fromQt(const QRect& frame);

Q_SIGNALS:
    // After every transition and completion (tests and the bench wait on it).
    void stateChanged(PanelController::State state);
    // The first frame of a show was painted.
    void firstFramePainted();

private:
    PanelWindow* makePanelIfNeeded();
    std::optional<ScreenRect> targetFrame(PanelPosition position);
    void applyArrangement();
    void animate(const ScreenRect& from, const ScreenRect& to, double fromAlpha, double toAlpha, int ms, bool easeIn,
                 std::function<void()> done);
    void showCompleted(quint64 generation);
    void returnFocus();
    void activeChanged(bool active);
    void checkKeyboard();
    bool isOurWindow(quint64 window) const;
    void windowMoved();
    void setState(State state);
    PanelPosition position() const;
    CardDensity density() const;
    bool fades() const;

    AppModel& model;
    UserDefaults& defaults;
    NotificationCenter& notifications;
    PanelSurroundings& around;
    PanelWindow* panel = nullptr;
    QVariantAnimation* animation = nullptr;
    State current = State::hidden;
    quint64 animationGeneration = 0;
    bool persistOrigin = false;
    QElapsedTimer shownAt;
    // Some window managers move the keyboard without the toolkit hearing of it: the active window is
    // also looked at while the panel is up.
    QTimer* keyboardWatch = nullptr;
    bool seenActive = false;
    bool waitingForFirstFrame = false;
    bool settingFrame = false;
};
