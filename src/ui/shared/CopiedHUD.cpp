/*
 * Shows one reusable message window, places it beside the panel or near the bottom of a screen,
 * and hides it again by timer. Each message is built as a fresh HudContent and handed to the
 * window before present runs, because present reads the window's size to place it. Window and
 * timer are shared by all messages, so a later message takes over both. Placement is worked out
 * with y growing upwards and turned into Qt's downward y just before the move.
 */
#include "ui/shared/CopiedHUD.h"

#include "core/Theme.h"
#include "core/UserDefaults.h"
#include "ui/shared/HudWindow.h"
#include "ui/shared/LocalizedRoot.h"
#include "ui/shared/Look.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <cmath>

namespace {

// Tries the panel's own screen, then the one under the pointer, the primary and the first listed.
// Null means there is no screen at all.
QScreen* chosenScreen(const CopiedHUD::PanelState& panel) {
    if (panel.screen)
        return panel.screen;
    if (QScreen* under = QGuiApplication::screenAt(QCursor::pos()))
        return under;
    if (QScreen* primary = QGuiApplication::primaryScreen())
        return primary;
    const auto all = QGuiApplication::screens();
    return all.isEmpty() ? nullptr : all.first();
}

} // namespace

CopiedHUD::CopiedHUD(UserDefaults& defaults) : settings(defaults) {
    dismiss.setSingleShot(true);
    // The captured pointer stays valid because the timer is a member, so its connection ends with
    // this object.
    QObject::connect(&dismiss, &QTimer::timeout, [this] {
        if (hud)
            hud->hide();
    });
}

// Defined here because unique_ptr needs the complete HudWindow to delete it, and the header only
// forward-declares that type.
CopiedHUD::~CopiedHUD() = default;

QWidget* CopiedHUD::window() const {
    return hud.get();
}

bool CopiedHUD::isShowing() const {
    return hud && hud->isVisible();
}

std::optional<int> CopiedHUD::pendingHideInterval() const {
    if (!dismiss.isActive())
        return std::nullopt;
    // This is the full length the timer was started with; it does not shrink as time passes.
    return dismiss.interval();
}

bool CopiedHUD::dark() const {
    if (darkOverride)
        return *darkOverride;
    return Theme::appearanceOf(QApplication::palette()) == Appearance::dark;
}

// An override wins; with neither override nor probe the answer is false.
bool CopiedHUD::compositing() const {
    if (compositingOverride)
        return *compositingOverride;
    // Without a compositor the translucent chrome and its shadow would sit on black.
    return compositingProbe && compositingProbe();
}

void CopiedHUD::show(const QString& message, bool automaticHint) {
    HudContent content;
    content.message = message;
    content.automaticHint = automaticHint;
    ensureWindow();
    hud->setContent(std::move(content), dark(), compositing());
    present(automaticHint ? hintDuration : plainDuration);
}

void CopiedHUD::showStatus(const QString& message, const QString& symbol, const QColor& tint, double duration,
                           const std::optional<QString>& actionTitle, std::function<void()> action) {
    HudContent content;
    content.status = true;
    content.message = message;
    content.symbol = symbol;
    content.tint = tint;
    content.actionTitle = actionTitle;
    content.action = std::move(action);
    ensureWindow();
    hud->setContent(std::move(content), dark(), compositing());
    present(duration);
}

void CopiedHUD::showStatus(const QString& message, const QString& symbol, StatusTint tint, double duration,
                           const std::optional<QString>& actionTitle, std::function<void()> action) {
    showStatus(message, symbol, tintColor(tint, dark()), duration, actionTitle, std::move(action));
}

void CopiedHUD::beep() {
    QApplication::beep();
}

QColor CopiedHUD::tintColor(StatusTint tint, bool darkAppearance) {
    switch (tint) {
    case StatusTint::accent:
        return Theme::brandAccent(darkAppearance ? Appearance::dark : Appearance::light);
    case StatusTint::refused:
        return Look::orange(darkAppearance ? Appearance::dark : Appearance::light);
    case StatusTint::failure:
        return Look::red(darkAppearance ? Appearance::dark : Appearance::light);
    case StatusTint::neutral:
        return HudWindow::secondaryText(darkAppearance);
    }
    // Reached only by a value outside the four enumerators.
    return HudWindow::secondaryText(darkAppearance);
}

void CopiedHUD::ensureWindow() {
    if (hud)
        return;
    hud = std::make_unique<HudWindow>();
    LocalizedRoot::wrap(hud.get());
    // The action is copied into a local before it runs, so it stays alive even if it shows a
    // message that replaces the window's content.
    QObject::connect(hud.get(), &HudWindow::actionPressed, hud.get(), [this] {
        // The message goes first; the action may show a message of its own.
        std::function<void()> action = hud->content().action;
        hide();
        if (action)
            action();
    });
}

void CopiedHUD::hide() {
    dismiss.stop();
    if (hud)
        hud->hide();
}

void CopiedHUD::present(double duration) {
    dismiss.stop();

    const PanelState state = panel ? panel() : PanelState{};
    // With no screen the move is skipped, but the window is still shown and timed.
    if (QScreen* screen = chosenScreen(state)) {
        const QScreen* primary = QGuiApplication::primaryScreen();
        // The same height must go into fromQt and toQt, so that the flip of y on the way in is
        // undone on the way out.
        const double primaryHeight = primary ? primary->geometry().height() : screen->geometry().height();
        const ScreenRect visible = ScreenRect::fromQt(screen->availableGeometry(), primaryHeight);
        const QSizeF size = hud->layout().size;
        const QPointF origin =
            hudOrigin(size, visible, state.frame, Theme::position(settings, QCoreApplication::arguments()));
        const QRectF qt = ScreenRect{origin.x(), origin.y(), size.width(), size.height()}.toQt(primaryHeight);
        // The window extends past the message by this margin, so it is moved up and left by that
        // much to put the message itself at the computed origin.
        const double m = hud->margin();
        hud->move(int(std::lround(qt.x() - m)), int(std::lround(qt.y() - m)));
    }
    hud->show();
    hud->raise();
    hud->setWindowOpacity(1.0);
    // The duration is in seconds: 1.5 starts a 1500 ms timer, and a negative value counts as 0.
    dismiss.start(int(std::lround(std::max(0.0, duration) * 1000)));
}

QPointF CopiedHUD::hudOrigin(QSizeF size, const ScreenRect& v, const std::optional<ScreenRect>& panelFrame,
                             PanelPosition position) {
    const double w = size.width();
    const double h = size.height();
    // The default spot is centred and just above the bottom edge; the cases below change only the
    // coordinates they need to.
    double x = v.midX() - w / 2;
    double y = v.minY() + bottomOffset;
    if (panelFrame) {
        // Gaps and overlap are measured from the frame shrunk by 28 on each side, not from its
        // outer edge.
        const ScreenRect p = panelFrame->insetBy(panelInset, panelInset);
        switch (position) {
        case PanelPosition::bottom:
            y = p.maxY() + panelGap;
            break;
        case PanelPosition::top:
            y = p.minY() - h - panelGap;
            break;
        // Centres the message in the space right of the panel. With the shrunk frame ending at 372
        // and the screen at 1920, room is 1920 - 386 = 1534, so a 300-wide message gets x = 386 +
        // 617 = 1003. If it does not fit, x stays at the screen's centre.
        case PanelPosition::left: {
            y = v.minY() + sidePanelBottomOffset;
            const double room = v.maxX() - (p.maxX() + panelGap);
            if (w <= room)
                x = p.maxX() + panelGap + (room - w) / 2;
            break;
        }
        case PanelPosition::right: {
            y = v.minY() + sidePanelBottomOffset;
            const double room = (p.minX() - panelGap) - v.minX();
            if (w <= room)
                x = v.minX() + (room - w) / 2;
            break;
        }
        // The default spot is kept unless it overlaps the panel. Then above is tried before below,
        // each only if the edge margin remains; if neither fits, the overlap stays.
        case PanelPosition::window:
            if (p.intersects(ScreenRect{x, y, w, h})) {
                if (p.maxY() + panelGap + h <= v.maxY() - edgeMargin)
                    y = p.maxY() + panelGap;
                else if (p.minY() - panelGap - h >= v.minY() + edgeMargin)
                    y = p.minY() - panelGap - h;
            }
            break;
        }
    }
    // The inner max keeps the upper bound from dropping below the lower one. A 990-wide message on
    // a 1000-wide screen starting at 0 has bounds 16 and -6, so x becomes 16 and the message runs
    // over the right edge.
    x = std::min(std::max(x, v.minX() + edgeMargin), std::max(v.minX() + edgeMargin, v.maxX() - w - edgeMargin));
    y = std::min(std::max(y, v.minY() + edgeMargin), std::max(v.minY() + edgeMargin, v.maxY() - h - edgeMargin));
    return {x, y};
}
