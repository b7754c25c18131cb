/*
 * Draws the preview's small controls by hand: buttons with symbol and title, a round close button,
 * image tools, a capsule backdrop and the popup with a QR code. The buttons take clicks and their
 * pressed state from QAbstractButton and add only looks and size; their colours are read from Look
 * at each paint, not stored. None of the buttons takes keyboard focus, so a click leaves the
 * keyboard where it was.
 */
#include "ui/preview/PreviewControls.h"

#include "core/L10n.h"
#include "core/Theme.h"
#include "ui/shared/Look.h"
#include "ui/shared/Symbols.h"

#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVBoxLayout>

namespace {
constexpr double radius = 7;
constexpr int symbolSide = 14;

void drawBordered(QPainter& p, const QWidget* w, bool down) {
    const bool dark = Look::appearanceOf(w) == Appearance::dark;
    const QColor primary = Look::primary(w);
    const QRectF box = QRectF(w->rect());
    p.setPen(Qt::NoPen);
    p.setBrush(Look::withAlpha(primary, down ? 0.13 : (dark ? 0.10 : 0.06)));
    p.drawRoundedRect(box, radius, radius);
    p.setPen(QPen(Look::withAlpha(primary, 0.08), 0.5));
    p.setBrush(Qt::NoBrush);
    // The half-pixel stroke is moved in by half its width, and the radius with it, so its outer
    // edge meets the edge of the fill.
    p.drawRoundedRect(box.adjusted(0.25, 0.25, -0.25, -0.25), radius - 0.25, radius - 0.25);
}
} // namespace

PreviewButton::PreviewButton(const QString& symbol, const QString& title, QWidget* parent)
    : QAbstractButton(parent), symbolName(symbol) {
    setText(title);
    setFont(Look::font(12.5, QFont::Medium));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    if (!title.isEmpty())
        setAccessibleName(title);
    // The menu is looked up at the click, so setMenu() can come later. popup() returns at once,
    // and other receivers of clicked() still run.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (dropMenu)
            dropMenu->popup(mapToGlobal(QPoint(0, height() + 2)));
    });
}

void PreviewButton::setMenu(QMenu* menu) {
    dropMenu = menu;
    // A menu makes the button 14 pixels wider, and the fixed size policy follows the hint, so the
    // layout has to ask for it again.
    updateGeometry();
    update();
}

// Has to add up the same steps as paintEvent(): with a symbol, a text 40 wide and a menu, 20 + 14
// + 6 + 40 + 14 gives 94. The chevron then ends near 84, which leaves the right margin of 10.
QSize PreviewButton::sizeHint() const {
    int width = 2 * 10;
    if (!symbolName.isEmpty())
        width += symbolSide;
    if (!text().isEmpty())
        width += (symbolName.isEmpty() ? 0 : 6) + fontMetrics().horizontalAdvance(text());
    if (dropMenu)
        width += 6 + 8;
    return {width, std::max(26, fontMetrics().height() + 8)};
}

void PreviewButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        p.setOpacity(0.45);
    drawBordered(p, this, isDown());
    const QColor ink = Look::primary(this);
    double x = 10;
    const double middle = height() / 2.0;
    if (!symbolName.isEmpty()) {
        p.drawPixmap(QPointF(x, middle - symbolSide / 2.0),
                     Symbols::pixmap(symbolName, symbolSide, ink, devicePixelRatioF()));
        x += symbolSide + 6;
    }
    if (!text().isEmpty()) {
        p.setPen(ink);
        p.setFont(font());
        const int advance = fontMetrics().horizontalAdvance(text());
        p.drawText(QRectF(x, 0, advance + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
        x += advance;
    }
    if (dropMenu) {
        // A small chevron: the button opens a menu.
        QPainterPath chevron;
        const double cx = x + 6 + 4;
        chevron.moveTo(cx - 3.5, middle - 1.5);
        chevron.lineTo(cx, middle + 2);
        chevron.lineTo(cx + 3.5, middle - 1.5);
        p.setPen(QPen(Look::secondary(this), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // drawBordered() left the brush off; with one set, drawPath() would fill the open chevron.
        p.drawPath(chevron);
    }
}

PreviewCloseButton::PreviewCloseButton(QWidget* parent) : QAbstractButton(parent) {
    // The cross is painted, not text, so assistive tools need this name.
    setAccessibleName(L10n::t(QStringLiteral("Close")));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(24, 24);
}

void PreviewCloseButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink = Look::primary(this);
    p.setPen(Qt::NoPen);
    p.setBrush(Look::withAlpha(ink, isDown() ? 0.16 : 0.08));
    p.drawEllipse(QRectF(rect()));
    // A cross of bold strokes, about the size of an 11-pixel glyph.
    p.setPen(QPen(ink, 1.8, Qt::SolidLine, Qt::RoundCap));
    const QPointF c(width() / 2.0, height() / 2.0);
    // The strokes span 7.2 pixels and the round caps add 0.9 at each end, 9 in all.
    const double h = 3.6;
    p.drawLine(c + QPointF(-h, -h), c + QPointF(h, h));
    p.drawLine(c + QPointF(-h, h), c + QPointF(h, -h));
}

ImageToolButton::ImageToolButton(const QString& symbol, const QString& title, QWidget* parent)
    : QAbstractButton(parent), symbolName(symbol) {
    setToolTip(title);
    setAccessibleName(title);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(28, 26);
}

void ImageToolButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink = Look::primary(this);
    if (isDown()) {
        p.setPen(Qt::NoPen);
        p.setBrush(Look::withAlpha(ink, 0.12));
        p.drawRoundedRect(QRectF(rect()), 8, 8);
    }
    constexpr int side = 15;
    p.drawPixmap(QPointF((width() - side) / 2.0, (height() - side) / 2.0),
                 Symbols::pixmap(symbolName, side, ink, devicePixelRatioF()));
}

ToolCapsule::ToolCapsule(QWidget* parent) : QWidget(parent) {}

void ToolCapsule::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool dark = Look::appearanceOf(this) == Appearance::dark;
    // A material stand-in: the window colour nearly opaque, so the tools read over any picture.
    const QColor fill = dark ? QColor(44, 44, 46, 225) : QColor(246, 246, 246, 225);
    // The half-pixel inset keeps the outline inside the widget, and a radius of half the height
    // rounds the ends fully.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(Look::withAlpha(Look::primary(this), 0.12), 0.5));
    p.setBrush(fill);
    p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
}

QRPopup::QRPopup(const QImage& code, QWidget* parent) : QFrame(parent, Qt::Popup), image(code) {
    // Closing deletes the popup, so whoever made it must not use the pointer once it has closed.
    setAttribute(Qt::WA_DeleteOnClose);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(8);
    if (!image.isNull()) {
        auto* card = new QLabel(this);
        card->setFixedSize(codeSide + 20, codeSide + 20);
        const qreal ratio = devicePixelRatioF();
        // Allocated in device pixels; with the ratio set before painting starts, the coordinates
        // below stay logical. At a ratio of 2 the card has twice the pixels each way.
        QPixmap shown(QSize(codeSide + 20, codeSide + 20) * ratio);
        shown.setDevicePixelRatio(ratio);
        shown.fill(Qt::transparent);
        QPainter p(&shown);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath white;
        // White in both appearances, with a margin of 10 pixels around the code, because scanners
        // need a light border to find it.
        white.addRoundedRect(QRectF(0, 0, codeSide + 20, codeSide + 20), 12, 12);
        p.fillPath(white, Qt::white);
        // Modules stay sharp: no smoothing when the code is brought to its shown size.
        p.setRenderHint(QPainter::SmoothPixmapTransform, false);
        p.drawImage(QRectF(10, 10, codeSide, codeSide), image);
        p.end();
        card->setPixmap(shown);
        column->addWidget(card, 0, Qt::AlignHCenter);
    }
    auto* caption = new QLabel(L10n::t(QStringLiteral("Scan with Camera")), this);
    caption->setFont(Look::font(11, QFont::Medium));
    QPalette secondary = caption->palette();
    secondary.setColor(QPalette::WindowText, Look::secondary(this));
    caption->setPalette(secondary);
    column->addWidget(caption, 0, Qt::AlignHCenter);
}

void QRPopup::showAbove(QWidget* anchor) {
    // Comes first, since the place is worked out from width() and height().
    adjustSize();
    const QPoint top = anchor->mapToGlobal(QPoint(anchor->width() / 2, 0));
    // A popup of 200 by 240 over an anchor 28 wide at (500, 300) goes to (414, 54): centred, with
    // a gap of 6.
    QPoint at(top.x() - width() / 2, top.y() - height() - 6);
    if (QScreen* screen = anchor->screen()) {
        const QRect room = screen->availableGeometry();
        // The inner max keeps the upper bound from falling below the lower one, which std::clamp
        // does not allow; a popup wider than the screen then sits at its left edge.
        at.setX(std::clamp(at.x(), room.left(), std::max(room.left(), room.right() - width())));
        // No room above: under the button instead.
        if (at.y() < room.top())
            at.setY(anchor->mapToGlobal(QPoint(0, anchor->height())).y() + 6);
    }
    move(at);
    show();
}

void QRPopup::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool dark = Look::appearanceOf(this) == Appearance::dark;
    p.fillRect(rect(), dark ? QColor(40, 40, 42) : QColor(250, 250, 250));
    p.setPen(QPen(Look::withAlpha(Look::primary(this), 0.15), 1));
    p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

void QRPopup::hideEvent(QHideEvent* event) {
    QFrame::hideEvent(event);
    // Tied to hiding rather than to closing, so a plain hide() sends it too.
    Q_EMIT closed();
}
