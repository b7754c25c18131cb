/*
 * Shows, hides, slides and re-places the single panel window, and closes it when the keyboard goes
 * to another application. show and hide each raise animationGeneration, and an animation's
 * completion acts only if its number is still the current one, so an overtaken completion does
 * nothing. settingFrame and persistOrigin keep frames set by this code from being stored as the
 * user's own placement. Loss of the keyboard is noticed by the window's activeChanged signal and
 * by a timer asking the window manager; both end in hide(false), while toggle hides with the
 * keyboard handed back.
 */
#include "ui/panel/PanelController.h"

#include "core/NotificationCenter.h"
#include "core/Settings.h"
#include "core/Theme.h"
#include "core/UserDefaults.h"
#include "model/AppModel.h"
#include "platform/FloatingWindows.h"
#include "ui/panel/PanelGeometry.h"
#include "ui/panel/PanelRootView.h"
#include "ui/panel/PanelWindow.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QCursor>
#include <QEasingCurve>
#include <QGuiApplication>
#include <QImage>
#include <QPaintEvent>
#include <QScreen>
#include <QTimer>
#include <QVariantAnimation>
#include <QWindow>
#include <cmath>

namespace {

// Keeps the order of QGuiApplication::screens(), because targetFrame uses an index from one list
// in the other. A screen without a name has no id.
QList<PanelGeometry::Screen> screenList() {
    QList<PanelGeometry::Screen> list;
    for (QScreen* s : QGuiApplication::screens()) {
        const qint64 id = PanelController::displayID(s);
        list.append({PanelController::fromQt(s->geometry()), PanelController::fromQt(s->availableGeometry()),
                     id > 0 ? std::optional<qint64>(id) : std::nullopt});
    }
    return list;
}

// The line about which vertical coordinates are flipped: with a primary screen 1080 high at the
// top, a cursor at Qt's y 100 becomes 980. Top plus height is used because QRect::bottom() lies
// one less.
double primaryBottom() {
    const QScreen* primary = QGuiApplication::primaryScreen();
    return primary ? primary->geometry().top() + primary->geometry().height() : 0;
}

QEasingCurve bezier(QPointF c1, QPointF c2) {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(c1, c2, QPointF(1, 1));
    return curve;
}

ScreenRect moved(const ScreenRect& r, QPointF by) {
    return {r.x + by.x(), r.y + by.y(), r.width, r.height};
}

// Reports the first paint of the root after a show.
class FirstFrameWatch : public QObject {
public:
    FirstFrameWatch(QObject* parent, std::function<void()> painted) : QObject(parent), painted(std::move(painted)) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The filter sees the event before the widget has painted, so the report waits for a later
        // turn of the loop. It comes after every paint; waitingForFirstFrame picks out the first.
        if (event->type() == QEvent::Paint)
            QTimer::singleShot(0, this, painted);
        return QObject::eventFilter(watched, event);
    }
    std::function<void()> painted;
};

} // namespace

PanelController::PanelController(AppModel& model, UserDefaults& defaults, NotificationCenter& notifications,
                                 PanelSurroundings& around, QObject* parent)
    : QObject(parent), model(model), defaults(defaults), notifications(notifications), around(around),
      keyboardWatch(new QTimer(this)) {
    keyboardWatch->setInterval(keyboardWatchMs);
    connect(keyboardWatch, &QTimer::timeout, this, &PanelController::checkKeyboard);
}

PanelController::~PanelController() {
    // The panel is made without a parent to delete it.
    delete panel;
}

qint64 PanelController::displayID(const QScreen* screen) {
    if (!screen || screen->name().isEmpty())
        return 0;
    // The output's name ("HDMI-1") is what stays the same across runs; its digest makes the number.
    const QByteArray digest = QCryptographicHash::hash(screen->name().toUtf8(), QCryptographicHash::Sha256);
    quint32 n = 0;
    for (int i = 0; i < 4; ++i)
        n = (n << 8) | static_cast<quint8>(digest.at(i));
    // Dropping the top bit and adding 1 gives 1 to 2147483648, so 0 stays free to mean "no id".
    // The sum is done in 64 bits because the largest value does not fit a signed 32-bit int.
    return static_cast<qint64>(n & 0x7FFFFFFF) + 1;
}

QRect PanelController::toQt(const ScreenRect& frame) {
    const QRectF r = frame.toQt(primaryBottom());
    return QRect(static_cast<int>(std::lround(r.x())), static_cast<int>(std::lround(r.y())),
                 static_cast<int>(std::lround(r.width())), static_cast<int>(std::lround(r.height())));
}

ScreenRect PanelController::fromQt(const QRect& frame) {
    return ScreenRect::fromQt(QRectF(frame), primaryBottom());
}

PanelPosition PanelController::position() const {
    return Theme::position(defaults, QCoreApplication::arguments());
}

CardDensity PanelController::density() const {
    return Theme::density(defaults, QCoreApplication::arguments());
}

// False until the panel exists, so show makes the panel before asking.
bool PanelController::fades() const {
    return panel && panel->isTranslucent();
}

// A panel sliding out is still visible but does not count as shown, so a show at that moment
// starts afresh.
bool PanelController::isShown() const {
    return panel && panel->isVisible() && current != State::hiding;
}

bool PanelController::hasArrived() const {
    if (!isShown())
        return false;
    // On screen once the window system exposed it; a show that completed counts too, so that a window manager
    // that never maps the window leaves the key hiding it and the next press showing it afresh.
    const QWindow* window = panel->windowHandle();
    return current == State::shown || (window && window->isExposed());
}

QScreen* PanelController::currentScreen() const {
    if (!isShown())
        return nullptr;
    if (QScreen* s = panel->screen())
        return s;
    const QRect frame = panel->geometry();
    for (QScreen* s : QGuiApplication::screens()) {
        if (s->geometry().intersects(frame))
            return s;
    }
    return nullptr;
}

void PanelController::setState(State state) {
    // Stored before the signal goes out, so that receivers asking isShown already get the new
    // answer.
    current = state;
    Q_EMIT stateChanged(state);
}

PanelWindow* PanelController::makePanelIfNeeded() {
    if (panel)
        return panel;
    FloatingWindows* floating = around.floatingWindows();
    // Compositing is asked about once, here, and counts as absent when there is no
    // FloatingWindows.
    panel = new PanelWindow(model, notifications, around.appIcons(), floating && floating->isCompositing());
    connect(panel, &PanelWindow::activeChanged, this, &PanelController::activeChanged);
    connect(panel, &PanelWindow::moved, this, &PanelController::windowMoved);
    panel->root()->installEventFilter(new FirstFrameWatch(panel, [this] {
        if (waitingForFirstFrame) {
            waitingForFirstFrame = false;
            Q_EMIT firstFramePainted();
        }
    }));
    // The window exists on the server from here on; its desktop hints go in before it is first mapped.
    const WId id = panel->winId();
    if (floating)
        floating->makeFloating(id);
    return panel;
}

void PanelController::applyArrangement() {
    panel->root()->setArrangement(position(), density());
}

std::optional<ScreenRect> PanelController::targetFrame(PanelPosition pos) {
    const QList<PanelGeometry::Screen> screens = screenList();
    std::optional<int> index;
    // A panel already on show keeps its screen, wherever the pointer is. The cursor and the stored
    // id are consulted only when it is not shown or its screen has left the list (index -1).
    if (QScreen* shown = currentScreen())
        index = static_cast<int>(QGuiApplication::screens().indexOf(shown));
    if (!index || *index < 0) {
        const QPoint cursor = QCursor::pos();
        const std::optional<int> mouse =
            PanelGeometry::screenAt(screens, QPointF(cursor.x(), primaryBottom() - cursor.y()));
        const std::optional<qint64> stored = defaults.integerValue(Settings::Keys::panelLastDisplayID);
        const auto choice = PanelGeometry::screenForPanel(screens, mouse, stored);
        // Without a usable screen the callers differ: show falls back to the frame the panel has,
        // relayout leaves the panel alone.
        if (!choice)
            return std::nullopt;
        if (choice->record)
            defaults.set(Settings::Keys::panelLastDisplayID, *choice->record);
        index = choice->index;
    }
    return PanelGeometry::frame(screens.at(*index), pos, density(), PanelGeometry::savedWindowOrigin(defaults));
}

void PanelController::animate(const ScreenRect& from, const ScreenRect& to, double fromAlpha, double toAlpha, int ms,
                              bool easeIn, std::function<void()> done) {
    // Only one animation may move the panel. Stopping it before its end emits no finished signal,
    // so the replaced animation's `done` is not run.
    if (animation) {
        animation->stop();
        animation->deleteLater();
    }
    animation = new QVariantAnimation(this);
    animation->setDuration(ms);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    // Show and relayout: (0.16, 1.0, 0.3, 1.0); hide: the standard ease-in.
    animation->setEasingCurve(easeIn ? bezier({0.42, 0}, {1, 1}) : bezier({0.16, 1.0}, {0.3, 1.0}));
    // relayout passes the same opacity twice, which leaves the window's opacity untouched.
    const bool alpha = fades() && fromAlpha != toAlpha;
    connect(animation, &QVariantAnimation::valueChanged, this, [this, from, to, fromAlpha, toAlpha, alpha](const QVariant& v) {
        const double t = v.toDouble();
        // windowMoved can be called from within setGeometry; the flag tells it that this move is
        // not the user's.
        settingFrame = true;
        panel->setGeometry(toQt(ScreenRect::lerp(from, to, t)));
        settingFrame = false;
        if (alpha)
            panel->setWindowOpacity(fromAlpha + (toAlpha - fromAlpha) * t);
    });
    // Completions run after the current event, as a later turn of the loop.
    connect(animation, &QVariantAnimation::finished, this, [this, done = std::move(done)] {
        QTimer::singleShot(0, this, done);
    });
    animation->start();
}

void PanelController::prepare() {
    if (panel && panel->isVisible())
        return;
    makePanelIfNeeded();
    applyArrangement();
    const QList<PanelGeometry::Screen> screens = screenList();
    // Any screen will do here, since only the size matters for the rendering below and show sets
    // its own frame before the window is mapped.
    if (!screens.isEmpty()) {
        const ScreenRect frame = PanelGeometry::frame(screens.first(), position(), density(),
                                                      PanelGeometry::savedWindowOrigin(defaults));
        panel->setGeometry(toQt(frame));
    }
    // The image is thrown away; drawing into it makes the root lay out and paint once without the
    // window appearing.
    QImage scratch(panel->size(), QImage::Format_ARGB32_Premultiplied);
    scratch.fill(Qt::transparent);
    panel->root()->render(&scratch);
}

void PanelController::show() {
    // A panel already up is only brought forward and given the keyboard: no new generation, no
    // state change and no second slide.
    if (panel && panel->isVisible() && current != State::hiding) {
        panel->raise();
        if (FloatingWindows* floating = around.floatingWindows())
            floating->activate(panel->winId());
        panel->activateWindow();
        return;
    }
    // Voids a hide whose completion may already be waiting in the event loop; it would otherwise
    // hide the panel just shown.
    const quint64 generation = ++animationGeneration;
    persistOrigin = false;
    if (QScreen* mouse = QGuiApplication::screenAt(QCursor::pos())) {
        if (const qint64 id = displayID(mouse))
            defaults.set(Settings::Keys::panelLastDisplayID, id);
    }
    // Has to come before the panel is mapped and activated, while the keyboard is still with the
    // window that returnFocus will later want.
    around.rememberTarget();
    makePanelIfNeeded();
    model.panelWillShow();
    const PanelPosition pos = position();
    panel->setMovable(pos == PanelPosition::window);
    applyArrangement();
    // Worked out before the state becomes showing: when a slide-out is interrupted, currentScreen
    // still answers null and the screen is chosen anew instead of kept.
    const ScreenRect target = targetFrame(pos).value_or(fromQt(panel->geometry()));
    const ScreenRect start = moved(target, PanelGeometry::showOffset(pos));
    settingFrame = true;
    panel->setGeometry(toQt(start));
    settingFrame = false;
    // Set before the window is mapped, so that it does not flash up at full strength ahead of the
    // fade.
    if (fades())
        panel->setWindowOpacity(0);
    waitingForFirstFrame = true;
    setState(State::showing);
    panel->show();
    panel->raise();
    // Both checks for a lost keyboard measure their grace time from here, and seenActive must not
    // carry over from the previous show.
    shownAt.start();
    seenActive = false;
    if (around.floatingWindows())
        keyboardWatch->start();
    if (FloatingWindows* floating = around.floatingWindows()) {
        // The toolkit rewrites the window's state when it maps it: ask again now.
        floating->makeFloating(panel->winId());
        floating->activate(panel->winId());
    }
    panel->activateWindow();
    animate(start, target, 0, 1, showMs, false, [this, generation] { showCompleted(generation); });
    notifications.post(Notifications::panelFocusRequested);
}

void PanelController::showCompleted(quint64 generation) {
    // Drops completions that a later show or hide has overtaken. A relayout shares the running
    // generation and so gets through, even when the state is already shown.
    if (generation != animationGeneration || current == State::hiding || !panel)
        return;
    // Only now do moves count as the user's; during the slide the window was still on its way.
    persistOrigin = position() == PanelPosition::window;
    if (current == State::showing)
        setState(State::shown);
    if (PreviewAnchor* anchor = model.previewAnchor())
        anchor->store(anchor->resolver ? anchor->resolver() : std::nullopt);
}

void PanelController::hide(bool restoreFocus) {
    // A second hide during the slide-out is ignored, so the first call's restoreFocus stands.
    if (!panel || !panel->isVisible() || current == State::hiding)
        return;
    const quint64 generation = ++animationGeneration;
    persistOrigin = false;
    // A paint during the slide-out must not be reported as the first frame of a show.
    waitingForFirstFrame = false;
    keyboardWatch->stop();
    setState(State::hiding);
    around.hidePreview();
    around.hideMessage();
    model.panelDidHide();
    // Starts from where the panel is now, so a hide in the middle of a show does not jump to the
    // final place first.
    const ScreenRect from = fromQt(panel->geometry());
    const ScreenRect to = moved(from, PanelGeometry::hideOffset(position()));
    animate(from, to, 1, 0, hideMs, true, [this, generation, restoreFocus] {
        // A show during the slide-out has raised the generation, and the panel must then stay.
        if (generation != animationGeneration || !panel)
            return;
        panel->hide();
        // Reset while invisible: a later show sets the opacity to 0 only if the panel fades.
        panel->setWindowOpacity(1);
        setState(State::hidden);
        // Only once our window is gone, so the window manager does not hand the keyboard back to us.
        if (restoreFocus)
            returnFocus();
    });
}

void PanelController::returnFocus() {
    FocusReturnFacts facts;
    facts.target = around.focusTarget();
    if (facts.target) {
        facts.windowAlive = around.isWindowAlive(facts.target->window);
        // A window whose application is unknown counts as not terminated, so it can still get the
        // keyboard back if it is alive.
        facts.appTerminated = facts.target->app && around.isTerminated(*facts.target->app);
    }
    facts.settingsVisible = around.isSettingsVisible();
    if (const std::optional<PasteTarget> window = FocusReturn::windowToActivate(facts))
        around.activate(*window);
}

void PanelController::toggle() {
    // Asks hasArrived, not isShown: a press while the window is requested but not yet exposed goes
    // to show, which raises and activates it again instead of hiding something nobody has seen.
    if (hasArrived())
        hide(true);
    else
        show();
}

void PanelController::relayout(bool animated) {
    if (!isShown())
        return;
    const PanelPosition pos = position();
    // Cleared before the panel moves, so that the frames on the way are not saved as the window's
    // origin.
    persistOrigin = false;
    panel->setMovable(pos == PanelPosition::window);
    const std::optional<ScreenRect> target = targetFrame(pos);
    if (!target)
        return;
    applyArrangement();
    if (animated) {
        // The same generation: a show still running is ended by this completion.
        const quint64 generation = animationGeneration;
        const double alpha = panel->windowOpacity();
        animate(fromQt(panel->geometry()), *target, alpha, alpha, relayoutMs, false,
                [this, generation] { showCompleted(generation); });
        return;
    }
    settingFrame = true;
    panel->setGeometry(toQt(*target));
    settingFrame = false;
    // This branch starts no animation, so it takes over the origin and anchor steps that
    // showCompleted does for the animated one.
    persistOrigin = pos == PanelPosition::window;
    if (PreviewAnchor* anchor = model.previewAnchor())
        anchor->store(anchor->resolver ? anchor->resolver() : std::nullopt);
}

void PanelController::activeChanged(bool active) {
    if (current != State::showing && current != State::shown)
        return;
    // A focus change still on its way from before the show is not the user's doing.
    if (active || shownAt.elapsed() <= outsideGraceMs)
        return;
    // Another window of ours (an alert, the settings) keeps the panel; another application does not.
    QTimer::singleShot(0, this, [this, generation = animationGeneration] {
        // Checked again because the panel may have been hidden, or hidden and shown, since the
        // timer was set.
        if (generation != animationGeneration || (current != State::showing && current != State::shown))
            return;
        if (panel->isActiveWindow() || QApplication::activeWindow() || QApplication::activeModalWidget() ||
            around.keepsPanelOpen())
            return;
        // The user has already gone to another window; handing the keyboard back to the remembered
        // one would pull them away from it.
        hide(false);
    });
}

void PanelController::windowMoved() {
    if (settingFrame || !persistOrigin || position() != PanelPosition::window)
        return;
    // What is stored is the origin of the content rectangle, not of the whole window frame.
    const ScreenRect chrome = PanelGeometry::content(fromQt(panel->geometry()));
    defaults.set(Settings::Keys::panelWindowOriginX, chrome.x);
    defaults.set(Settings::Keys::panelWindowOriginY, chrome.y);
    if (const qint64 id = displayID(panel->screen()))
        defaults.set(Settings::Keys::panelLastDisplayID, id);
    if (PreviewAnchor* anchor = model.previewAnchor())
        anchor->store(anchor->resolver ? anchor->resolver() : std::nullopt);
}

bool PanelController::isOurWindow(quint64 window) const {
    for (const QWidget* w : QApplication::topLevelWidgets()) {
        // internalWinId does not create a native window, as winId would. It is 0 for widgets that
        // have none, so callers must rule out 0 first, as checkKeyboard does.
        if (w->internalWinId() == window)
            return true;
    }
    return false;
}

void PanelController::checkKeyboard() {
    FloatingWindows* floating = around.floatingWindows();
    // The panel can be on its way out, or not exist, when a tick arrives; there is nothing to lose
    // then.
    if (!floating || !panel || (current != State::showing && current != State::shown))
        return;
    const quint64 active = floating->activeWindow();
    if (active == panel->internalWinId()) {
        seenActive = true;
        return;
    }
    // Only once the window manager itself named the panel active: one slow to hand it over is not a loss. The
    // toolkit's own word does not count here, since the input focus can reach the panel some time before the
    // window manager names it, and the other application it still names meanwhile is no loss either.
    if (!seenActive || active == 0 || shownAt.elapsed() <= outsideGraceMs || isOurWindow(active) ||
        around.keepsPanelOpen())
        return;
    // As in activeChanged, the keyboard already has a new owner and is not handed back.
    hide(false);
}
