/*
 * Paints a borderless push button by hand: a tinted symbol picture, optional text to its right and
 * a ring while it has keyboard focus. The constructor fixes symbol, size and ink; `named` then
 * sets a side, which sizeHint returns unchanged and paintEvent takes as the sign to centre the
 * symbol exactly. Both methods round `pixels` to the same symbol side and use the same gap, so
 * layout and drawing have to change together.
 */
#include "ui/settings/panes/SymbolButton.h"

#include "core/Theme.h"
#include "ui/shared/Look.h"
#include "ui/shared/Symbols.h"

#include <QFontMetrics>
#include <QPainter>

namespace {
constexpr int minimumSide = 22;
constexpr int gap = 5;
} // namespace

SymbolButton::SymbolButton(const QString& symbol, const QString& text, double pixels, Ink ink, QWidget* parent)
    : QAbstractButton(parent), name(symbol), pixels(pixels), ink(ink) {
    setText(text);
    setFont(Look::font(pixels, QFont::Medium));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    if (text.isEmpty())
        setAccessibleName(symbol);
}

SymbolButton* SymbolButton::named(const QString& symbol, const QString& name, double pixels, int side,
                                  QWidget* parent) {
    auto* button = new SymbolButton(symbol, QString(), pixels, Ink::secondary, parent);
    button->square = side;
    button->setToolTip(name);
    button->setAccessibleName(name);
    return button;
}

QSize SymbolButton::sizeHint() const {
    if (square > 0)
        return {square, square};
    const int side = qRound(pixels);
    int width = side;
    if (!text().isEmpty())
        width += gap + QFontMetrics(font()).horizontalAdvance(text());
    // At 12 pixels with a text 60 wide this gives 12 + 5 + 60 + 4 = 81 by 22; without text, the 12
    // is raised to 22.
    return {std::max(width + (text().isEmpty() ? 0 : 4), minimumSide), minimumSide};
}

void SymbolButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        p.setOpacity(0.45);
    else if (isDown())
        p.setOpacity(0.7);
    const QColor color =
        ink == Ink::accentDeep ? Theme::brandAccentDeep(Look::appearanceOf(this)) : Look::secondary(this);
    const int side = qRound(pixels);
    const int left = text().isEmpty() ? (width() - side) / 2 : 0;
    const QPixmap picture = Symbols::pixmap(name, side, color, devicePixelRatioF());
    // A named square centres its symbol exactly, half pixels included.
    p.drawPixmap(QPointF(square > 0 ? (width() - side) / 2.0 : left, (height() - side) / 2.0), picture);
    if (!text().isEmpty()) {
        p.setPen(color);
        p.setFont(font());
        p.drawText(QRect(left + side + gap, 0, width() - side - gap, height()), Qt::AlignLeft | Qt::AlignVCenter,
                   text());
    }
    if (hasFocus()) {
        QColor ring = Theme::brandAccent(Look::appearanceOf(this));
        ring.setAlphaF(0.6);
        // Undoes the 0.7 of a pressed button, which would otherwise fade the ring as well.
        p.setOpacity(1);
        p.setPen(QPen(ring, 1.5));
        p.setBrush(Qt::NoBrush);
        // Inset by half the 1.5 pen, so the stroke's outer edge stays inside the widget.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 4, 4);
    }
}
