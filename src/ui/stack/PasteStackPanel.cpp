/*
 * Keeps one floating window for the paste stack, built at the first show and hidden, not
 * destroyed, by orderOut(). Its size follows the content: stack changes go through requestFit(),
 * the view's own changes straight to applyFit(). Placement is worked out in bottom-left
 * coordinates, so window and screen frames pass through ScreenRect with the primary screen's
 * height. A move is stored in the defaults, and the next show() offers that origin to the
 * placement rules.
 */
#include "ui/stack/PasteStackPanel.h"

#include "core/Settings.h"
#include "core/UserDefaults.h"
#include "platform/FloatingWindows.h"
#include "ui/shared/ScreenGeometry.h"
#include "ui/stack/PasteStackPlacement.h"
#include "ui/stack/PasteStackView.h"

#include <QGuiApplication>
#include <QMoveEvent>
#include <QRegion>
#include <QScreen>
#include <QTimer>

namespace {

double primaryHeight() {
    QScreen* primary = QGuiApplication::primaryScreen();
    return primary ? primary->geometry().height() : 0;
}

// Records the window's moves, ours and the user's alike.
class MoveWatcher : public QObject {
public:
    MoveWatcher(QObject* parent, std::function<void()> moved) : QObject(parent), moved(std::move(moved)) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Move)
            moved();
        return false;
    }

private:
    std::function<void()> moved;
};

} // namespace

PasteStackPanel::PasteStackPanel(PasteStack& s, UserDefaults& d, FloatingWindows* w, std::function<bool()> c,
                                 AppIconCache* i)
    : stack(s), defaults(d), windows(w), compositing(std::move(c)), icons(i) {
    stack.setPanel(this);
    connect(&stack, &PasteStack::changed, this, [this] {
        // A hidden window isn't refitted here; show() does that before it appears.
        if (window && window->isVisible())
            requestFit();
    });
}

PasteStackPanel::~PasteStackPanel() {
    stack.setPanel(nullptr);
}

void PasteStackPanel::create() {
    window = std::make_unique<PasteStackView>(stack);
    window->setIconCache(icons);
    window->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus);
    window->setAttribute(Qt::WA_ShowWithoutActivating);
    window->setFocusPolicy(Qt::NoFocus);
    const bool translucent = compositing && compositing();
    window->setAttribute(Qt::WA_TranslucentBackground, translucent);
    window->setOpaque(!translucent);
    window->setSquareCorners(!translucent);
    window->resize(int(PasteStackPlacement::width), int(PasteStackPlacement::initialHeight));
    // This creates the native window, whose id makeFloating() needs. The flags and the
    // translucency are set before it because they shape that window.
    window->winId();
    if (windows)
        windows->makeFloating(window->winId());
    // The watcher is the window's child and is deleted with it.
    window->installEventFilter(new MoveWatcher(window.get(), [this] { rememberOrigin(); }));
    connect(window.get(), &PasteStackView::contentChanged, this, [this] {
        if (window->isVisible())
            applyFit();
    });
}

void PasteStackPanel::show() {
    if (!window)
        create();
    // The size must be right before it is read for the placement below.
    applyFit();
    requestFit();

    QList<ScreenRect> frames;
    // With a primary height of 1080, an available area from y = 0 that is 1040 high gets a lower
    // edge of 1080 - 1040 = 40.
    const double top = primaryHeight();
    for (QScreen* screen : QGuiApplication::screens())
        frames << ScreenRect::fromQt(screen->availableGeometry(), top);
    // indexOf() gives -1 when the primary screen isn't in the list; index 0 is used then.
    const int reference = std::max(0, int(QGuiApplication::screens().indexOf(QGuiApplication::primaryScreen())));
    std::optional<QPointF> remembered;
    const std::optional<double> x = Settings::stored(defaults, Settings::Keys::pasteStackOriginX);
    const std::optional<double> y = Settings::stored(defaults, Settings::Keys::pasteStackOriginY);
    // One stored coordinate without the other counts as none.
    if (x && y)
        remembered = QPointF(*x, *y);
    const QSizeF size = window->size();
    // No screen: the window stays where it is.
    if (const std::optional<QPointF> origin = PasteStackPlacement::origin(size, frames, reference, remembered)) {
        const ScreenRect frame{origin->x(), origin->y(), size.width(), size.height()};
        window->move(frame.toQt(top).topLeft().toPoint());
    }
    window->show();
    window->raise();
}

void PasteStackPanel::orderOut() {
    if (window)
        window->hide();
}

// Fits now and once more when the event loop comes round; further requests in between add no
// second timer.
void PasteStackPanel::requestFit() {
    applyFit();
    if (fitScheduled)
        return;
    fitScheduled = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared first, so a request made during this fit can schedule another.
        fitScheduled = false;
        applyFit();
    });
}

void PasteStackPanel::applyFit() {
    if (!window)
        return;
    const double top = primaryHeight();
    const ScreenRect current = ScreenRect::fromQt(QRectF(window->geometry()), top);
    const std::optional<ScreenRect> next = PasteStackPlacement::resized(current, window->contentHeight());
    if (next)
        window->setGeometry(next->toQt(top).toRect());
    // Without a compositor the margin around the card is cut away; the card is square, so no pixel of the mask
    // lies outside what it paints.
    if (!window->testAttribute(Qt::WA_TranslucentBackground))
        window->setMask(QRegion(window->currentLayout().card.toAlignedRect()));
}

void PasteStackPanel::rememberOrigin() {
    if (!window)
        return;
    const ScreenRect frame = ScreenRect::fromQt(QRectF(window->geometry()), primaryHeight());
    // The lower left corner is stored, in the same frame in which show() reads it back.
    defaults.set(Settings::Keys::pasteStackOriginX, frame.x);
    defaults.set(Settings::Keys::pasteStackOriginY, frame.y);
}
