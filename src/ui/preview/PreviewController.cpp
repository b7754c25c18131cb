/*
 * Keeps one preview window, made on first use and then hidden and shown again, and runs its whole
 * cycle. A show fills the view, resolves the card's place, picks a screen, computes the frame and
 * then maps, activates and, if translucent, fades in the window; an update refills an open window
 * and slides it to its new frame. Anchor notifications move it while it is open. Its own closing
 * clears the previewed clip, returns the keyboard to the panel and hides the window, in that
 * order, and a timer then checks for about a second that the panel really has the keyboard.
 */
#include "ui/preview/PreviewController.h"

#include "core/NotificationCenter.h"
#include "model/AppModel.h"
#include "model/commands/ModelCommands.h"
#include "platform/FloatingWindows.h"
#include "platform/ModifierChoice.h"
#include "ui/panel/PanelController.h"
#include "ui/panel/PanelKeyTable.h"
#include "ui/preview/PreviewKeys.h"
#include "ui/preview/PreviewPlacement.h"
#include "ui/preview/PreviewView.h"
#include "ui/preview/PreviewWindow.h"

#include <QCursor>
#include <QEasingCurve>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QTimer>
#include <QVariantAnimation>
#include <QWindow>

namespace {

// Reports the first paint of the window's content after a show.
class PaintWatch : public QObject {
public:
    PaintWatch(QObject* parent, std::function<void()> painted) : QObject(parent), painted(std::move(painted)) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The filter runs before the widget paints, so the callback is queued to run afterwards.
        // Each paint queues one; the flag checked in makeWindow() lets just the first through.
        if (event->type() == QEvent::Paint)
            QTimer::singleShot(0, this, painted);
        return QObject::eventFilter(watched, event);
    }
    std::function<void()> painted;
};

} // namespace

PreviewController::PreviewController(AppModel& model, NotificationCenter& notifications, Surroundings s,
                                     QObject* parent)
    : QObject(parent), model(model), notifications(notifications), around(std::move(s)) {}

PreviewController::~PreviewController() {
    QObject::disconnect(anchorObserver);
    // The window is made without a parent, so it is deleted here. Its handlers capture this
    // controller and must not outlive it.
    delete preview;
}

PreviewWindow* PreviewController::window() const {
    return preview;
}

bool PreviewController::isOpen() const {
    return preview && preview->isVisible();
}

void PreviewController::showFocused() {
    const std::optional<ClipItem> focused = model.focusedClip();
    if (!focused)
        return;
    model.setPreviewingClipID(focused->id);
    show(model.content().inFull(*focused));
}

void PreviewController::close() {
    model.setPreviewingClipID(std::nullopt);
    // The panel asks for the keyboard while the preview still has it: unmapped first, the preview would
    // let some window managers hand the keyboard to another application, and the panel would go.
    returnKeyboard();
    hide();
}

PreviewWindow* PreviewController::makeWindow() {
    const bool translucent = around.floating && around.floating->isCompositing();
    auto* window = new PreviewWindow(model, notifications, translucent);
    window->setKeyHandler([this](QKeyEvent* e) { return handleKey(e); });
    PreviewView::Actions actions;
    actions.close = [this] { closeFromPreview(); };
    actions.copy = [this] {
        // The window is reused for other clips, so the clip is read when the action runs, not when
        // it is set up.
        if (preview && preview->view()->clip() && around.copy)
            around.copy(*preview->view()->clip());
    };
    actions.paste = [this] {
        if (preview && preview->view()->clip())
            pasteFromPreview(*preview->view()->clip(), false);
    };
    actions.copyText = around.copyText;
    window->view()->setActions(std::move(actions));
    window->view()->setAppIcons(around.icons);
    window->view()->setWebPages(around.pages);
    window->view()->installEventFilter(new PaintWatch(window, [this] {
        if (waitingForFirstFrame) {
            waitingForFirstFrame = false;
            Q_EMIT firstFramePainted();
        }
    }));
    // Creates the native window before the first show, so that it has an id for makeFloating() and
    // a window handle for the transient parent set in show().
    window->winId();
    if (around.floating)
        around.floating->makeFloating(window->winId());
    return window;
}

void PreviewController::refreshAnchor() {
    // Asks the card for its present place. Without a resolver the stored place is cleared, and the
    // frame is then worked out without a card.
    if (PreviewAnchor* anchor = model.previewAnchor())
        anchor->store(anchor->resolver ? anchor->resolver() : std::nullopt);
}

// Tries the card's screen first, then the panel's, the cursor's, the primary one and the first
// listed. A card across two screens goes to the one listed first; null comes back when there are
// no screens at all.
QScreen* PreviewController::screenFor(const std::optional<ScreenRect>& anchor) const {
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (anchor) {
        for (QScreen* s : screens) {
            if (PanelController::fromQt(s->geometry()).intersects(*anchor))
                return s;
        }
    }
    if (around.panelScreen) {
        if (QScreen* s = around.panelScreen())
            return s;
    }
    if (QScreen* s = QGuiApplication::screenAt(QCursor::pos()))
        return s;
    if (QScreen* s = QGuiApplication::primaryScreen())
        return s;
    return screens.isEmpty() ? nullptr : screens.first();
}

// The result is a ScreenRect, so callers pass it through PanelController::toQt before
// setGeometry(). Without a screen the visible area is empty; without a position callback the panel
// counts as being at the bottom.
ScreenRect PreviewController::targetFrame(QSizeF size, QScreen* screen) const {
    const ScreenRect visible = screen ? PanelController::fromQt(screen->availableGeometry()) : ScreenRect{};
    const PreviewAnchor* anchor = model.previewAnchor();
    const std::optional<ScreenRect> card =
        anchor && anchor->rect ? std::optional<ScreenRect>(ScreenRect{anchor->rect->x(), anchor->rect->y(),
                                                                      anchor->rect->width(), anchor->rect->height()})
                               : std::nullopt;
    const PanelPosition position = around.position ? around.position() : PanelPosition::bottom;
    const std::optional<ScreenRect> panel = around.panelFrame ? around.panelFrame() : std::nullopt;
    const QPointF origin = PreviewPlacement::origin(card, size, visible, position, panel);
    return {origin.x(), origin.y(), size.width(), size.height()};
}

namespace {
std::optional<ScreenRect> anchorRect(const PreviewAnchor* anchor) {
    if (!anchor || !anchor->rect)
        return std::nullopt;
    const QRectF& r = *anchor->rect;
    return ScreenRect{r.x(), r.y(), r.width(), r.height()};
}
} // namespace

void PreviewController::show(const ClipItem& clip) {
    if (isOpen()) {
        update(clip);
        return;
    }
    // The window is not visible here, so no closed() goes out. The call drops an old anchor
    // connection and stops leftover animations, which would otherwise run beside the new ones.
    hide();
    if (!preview)
        preview = makeWindow();
    preview->view()->setPanelPosition(around.position ? around.position() : PanelPosition::bottom);
    preview->view()->setClip(clip);
    preview->view()->rewind();
    refreshAnchor();
    QScreen* screen = screenFor(anchorRect(model.previewAnchor()));
    const ScreenRect visible = screen ? PanelController::fromQt(screen->availableGeometry()) : ScreenRect{};
    const ScreenRect frame = targetFrame(PreviewPlacement::limitedSize(clip.kind, visible), screen);
    preview->setGeometry(PanelController::toQt(frame));
    if (around.panelWindow) {
        if (QWindow* panel = around.panelWindow(); panel && preview->windowHandle())
            preview->windowHandle()->setTransientParent(panel);
    }
    const bool fades = preview->isTranslucent();
    // Set before mapping so that the full window does not flash up, and on each show because
    // hide() may have stopped a fade half way.
    preview->setWindowOpacity(fades ? 0 : 1);
    waitingForFirstFrame = true;
    preview->show();
    preview->raise();
    if (around.floating) {
        // The toolkit rewrites the window's state when it maps it: ask again now.
        around.floating->makeFloating(preview->winId());
        around.floating->activate(preview->winId());
    }
    preview->activateWindow();
    preview->setFocus(Qt::OtherFocusReason);
    if (fades) {
        fade = new QVariantAnimation(this);
        fade->setDuration(fadeInMs);
        fade->setStartValue(0.0);
        fade->setEndValue(1.0);
        QPointer<PreviewWindow> window = preview;
        connect(fade, &QVariantAnimation::valueChanged, this, [window](const QVariant& v) {
            if (window)
                window->setWindowOpacity(v.toDouble());
        });
        fade->start(QAbstractAnimation::DeleteWhenStopped);
    }
    // Connected last, once the window has its place; hide() undoes it, so connections do not pile
    // up from one showing to the next.
    anchorObserver = notifications.observe(Notifications::previewAnchorDidChange, this,
                                           [this](const QVariant&) { reposition(); });
    Q_EMIT opened();
}

void PreviewController::update(const ClipItem& clip) {
    if (!isOpen())
        return;
    preview->view()->setClip(clip);
    refreshAnchor();
    QScreen* screen = screenFor(anchorRect(model.previewAnchor()));
    const ScreenRect visible = screen ? PanelController::fromQt(screen->availableGeometry()) : ScreenRect{};
    const ScreenRect to = targetFrame(PreviewPlacement::limitedSize(clip.kind, visible), screen);
    // Starts from where the window is now, so a clip chosen during a move redirects it without a
    // jump.
    const ScreenRect from = PanelController::fromQt(preview->geometry());
    // A fade still running goes on: stopped, it would leave the window part transparent.
    if (move)
        move->stop();
    if (from == to) {
        Q_EMIT opened();
        return;
    }
    move = new QVariantAnimation(this);
    move->setDuration(moveMs);
    move->setStartValue(0.0);
    move->setEndValue(1.0);
    move->setEasingCurve(QEasingCurve::OutCubic);
    QPointer<PreviewWindow> window = preview;
    // OutCubic is fast at first: at half of the 160 ms the value is 0.875, so a move from x 100 to
    // 300 is already at 275.
    connect(move, &QVariantAnimation::valueChanged, this, [window, from, to](const QVariant& v) {
        if (window)
            window->setGeometry(PanelController::toQt(ScreenRect::lerp(from, to, v.toDouble())));
    });
    move->start(QAbstractAnimation::DeleteWhenStopped);
    Q_EMIT opened();
}

void PreviewController::reposition() {
    if (!isOpen())
        return;
    // The card's stored place and the window's present size: nothing is resolved or limited again.
    QScreen* screen = screenFor(anchorRect(model.previewAnchor()));
    const ScreenRect to = targetFrame(QSizeF(preview->size()), screen);
    // A move still running would overwrite the new place with its next step.
    if (move)
        move->stop();
    preview->setGeometry(PanelController::toQt(to));
}

// Keeps the window for the next show and leaves the previewed clip and the keyboard to the caller.
// The clean-up runs for a hidden window too, but closed() goes out only when the window was
// visible.
void PreviewController::hide() {
    QObject::disconnect(anchorObserver);
    anchorObserver = {};
    if (fade)
        fade->stop();
    if (move)
        move->stop();
    waitingForFirstFrame = false;
    if (!preview || !preview->isVisible())
        return;
    preview->hide();
    Q_EMIT closed();
}

// The clock starts in returnKeyboard(), so a plain hide() or a paste does not count; before the
// first return it is invalid and the answer is false.
bool PreviewController::closedRecently() const {
    return handedBack.isValid() && handedBack.elapsed() < handBackMs;
}

void PreviewController::returnKeyboard() {
    // Started before the timer, because checkHandBack() stops that timer as soon as
    // closedRecently() is false.
    handedBack.start();
    if (around.floating && around.panelWindow) {
        if (QWindow* panel = around.panelWindow(); panel && panel->isVisible()) {
            around.floating->activate(panel->winId());
            // Some window managers (xfwm4) still count the preview as focused when its unmap arrives and
            // pass the keyboard on to another application: asked again until the panel has it.
            if (!handBack) {
                handBack = new QTimer(this);
                handBack->setInterval(handBackCheckMs);
                connect(handBack, &QTimer::timeout, this, &PreviewController::checkHandBack);
            }
            handBack->start();
        }
    }
    notifications.post(Notifications::panelFocusRequested);
}

void PreviewController::checkHandBack() {
    QWindow* panel = around.panelWindow ? around.panelWindow() : nullptr;
    // Ticks come from the event loop, after the caller's hide(), so an open preview here means it
    // was shown again. The watch goes on for the full second even once the panel is active, in
    // case the keyboard is taken from it again.
    if (!closedRecently() || isOpen() || !panel || !panel->isVisible() || !around.floating) {
        handBack->stop();
        return;
    }
    if (around.floating->activeWindow() != panel->winId())
        around.floating->activate(panel->winId());
}

void PreviewController::closeFromPreview() {
    model.setPreviewingClipID(std::nullopt);
    returnKeyboard();
    hide();
}

// Hides without returnKeyboard(), so the panel is not asked to take the keyboard just before the
// paste.
void PreviewController::pasteFromPreview(const ClipItem& clip, bool plainText) {
    hide();
    model.setPreviewingClipID(std::nullopt);
    model.commands().pasting.paste({clip}, plainText);
}

bool PreviewController::handleKey(QKeyEvent* event) {
    if (!preview || !preview->view()->clip())
        return false;
    // A copy, since the cases below may close the preview or change its clip while this one is
    // still in use.
    const ClipItem clip = *preview->view()->clip();
    const PanelPosition position = around.position ? around.position() : PanelPosition::bottom;
    const PreviewKeys::Action action =
        PreviewKeys::decide(PanelKeyEvent::fromQt(*event), position, model.windowGridColumns(),
                            ModifierChoices::plainText(model.settings()));
    using Kind = PreviewKeys::Action::Kind;
    switch (action.kind) {
    case Kind::none:
        return false;
    case Kind::open:
        model.commands().opening.open(clip, std::nullopt);
        return true;
    case Kind::paste:
        pasteFromPreview(clip, action.plainText);
        return true;
    case Kind::moveSelection:
        model.moveSelection(action.delta, false);
        return true;
    case Kind::close:
        closeFromPreview();
        return true;
    }
    return false;
}
