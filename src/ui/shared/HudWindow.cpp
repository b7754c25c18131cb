/*
 * Lays out, paints and hit-tests a small message window that never takes the focus. setContent()
 * stores the message, has layoutFor() compute where its parts go, then sizes the window and masks
 * it if there is no compositor; paintEvent() and mousePressEvent() later work from that stored
 * layout. The layout is relative to the message's own rectangle, while the window adds margin() on
 * each side for the shadow, so painting and hit-testing both shift by that margin.
 */
#include "ui/shared/HudWindow.h"

#include "core/Theme.h"
#include "ui/shared/Look.h"
#include "ui/shared/SoftShadow.h"
#include "ui/shared/Symbols.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

namespace {

constexpr double marginX = 16;
constexpr double marginY = 10;
constexpr double capsuleSpacing = 10;
constexpr double statusSpacing = 9;
constexpr double dividerHeight = 14;
constexpr int maxStatusLines = 2;

// Sizes are given in points, which are device-independent pixels here.
QFont font(double pixels, QFont::Weight weight) {
    QFont f = QApplication::font();
    // 12.5 pixels become 9.375 points, which come back as 12.5 pixels at 96 dots per inch.
    f.setPointSizeF(pixels * 72.0 / 96.0);
    f.setWeight(weight);
    return f;
}

QFont messageFont() {
    return font(12.5, QFont::Medium);
}
QFont buttonFont() {
    return font(12, QFont::DemiBold);
}
// Gives 15 for a status message (12.5 * 1.2) and 16 for a capsule (15.6 rounded), so the symbol's
// box has whole sides.
double symbolSide(bool status) {
    // A filled symbol at 13 (12.5) points semibold covers about 1.2 em.
    return std::round((status ? 12.5 : 13.0) * 1.2);
}

// Breaks the text into at most `maxLines` lines of `width`; the last one is elided when text is left.
QStringList wrap(const QString& text, const QFont& f, double width, int maxLines) {
    QStringList lines;
    QTextLayout layout(text, f);
    QTextOption option;
    // A single word wider than the line, such as a long path, is broken inside rather than running
    // past the width.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // Setting the width is what fills the line with text; its start and length mean nothing
        // before this.
        line.setLineWidth(width);
        // The last permitted line takes everything from its start on, not just what the layout
        // fitted there, so elidedText() can see that text is left over. A rest that fits comes
        // back without an ellipsis.
        if (lines.size() == maxLines - 1) {
            const QString rest = text.mid(line.textStart()).simplified();
            lines << QFontMetricsF(f).elidedText(rest, Qt::ElideRight, width);
            break;
        }
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}

} // namespace

HudWindow::HudWindow() {
    // Never activated, never in a taskbar or pager, on every workspace: a window the window manager
    // does not manage; raised whenever a message is shown.
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus |
                   Qt::X11BypassWindowManagerHint);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_X11NetWmWindowTypeNotification);
    setFocusPolicy(Qt::NoFocus);
}

// Goes from left to right with `x` as the running edge. A capsule whose message is 100 wide puts
// the symbol at 16, the text at 16 + 16 + 10 = 42, ends it at 142 and is 158 wide in all. It needs
// no window, only the application's font.
HudLayout HudWindow::layoutFor(const HudContent& c) {
    HudLayout l;
    const QFontMetricsF text(messageFont());
    const double side = symbolSide(c.status);
    const double spacing = c.status ? statusSpacing : capsuleSpacing;
    double buttonWidth = 0;
    // A capsule's action title is ignored, and an empty title measures 0; in both cases the width
    // stays 0, which leaves out the divider and button below.
    if (c.status && c.actionTitle)
        buttonWidth = std::ceil(QFontMetricsF(buttonFont()).horizontalAdvance(*c.actionTitle));
    const double extras = buttonWidth > 0 ? spacing + 1 + spacing + buttonWidth : 0;

    double textWidth = std::ceil(text.horizontalAdvance(c.message));
    l.lines = {c.message};
    if (c.status) {
        // What is left for text at the greatest width: 560 - 32 - 15 - 9 = 504 without a button,
        // and 445 with one 40 wide, whose extras are 9 + 1 + 9 + 40 = 59. Capsules skip this and
        // stay on one line at any width.
        const double room = maxStatusWidth - 2 * marginX - side - spacing - extras;
        if (textWidth > room) {
            l.lines = wrap(c.message, messageFont(), room, maxStatusLines);
            // Measured again from the wrapped lines, so the window closes up around the longest
            // one instead of keeping the full room.
            textWidth = 0;
            for (const QString& line : l.lines)
                textWidth = std::max(textWidth, std::ceil(text.horizontalAdvance(line)));
        }
    }
    const double textHeight = std::ceil(text.height() * l.lines.size());
    // The tallest of symbol, text and divider sets the row; each part is then centred in it by
    // half the difference.
    const double rowHeight = std::max({side, textHeight, dividerHeight});
    double x = marginX;
    l.symbol = QRectF(x, marginY + (rowHeight - side) / 2, side, side);
    x += side + spacing;
    l.text = QRectF(x, marginY + (rowHeight - textHeight) / 2, textWidth, textHeight);
    x += textWidth;
    if (buttonWidth > 0) {
        x += spacing;
        l.divider = QRectF(x, marginY + (rowHeight - dividerHeight) / 2, 1, dividerHeight);
        x += 1 + spacing;
        const double buttonHeight = std::ceil(QFontMetricsF(buttonFont()).height());
        l.button = QRectF(x, marginY + (rowHeight - buttonHeight) / 2, buttonWidth, buttonHeight);
        x += buttonWidth;
    }
    l.size = QSizeF(x + marginX, rowHeight + 2 * marginY);
    return l;
}

// The order matters: margin() reads `compositing`, and the size and shape() read `parts`, so these
// are set before the window is resized or masked.
void HudWindow::setContent(HudContent content, bool darkAppearance, bool withCompositor) {
    shown = std::move(content);
    dark = darkAppearance;
    compositing = withCompositor;
    parts = layoutFor(shown);
    setAttribute(Qt::WA_TranslucentBackground, compositing);
    const double m = margin();
    // With a compositor the margin is 14 + 5 = 19 a side, so a message 158 wide gets a window 196
    // wide.
    resize(int(std::ceil(parts.size.width() + 2 * m)), int(std::ceil(parts.size.height() + 2 * m)));
    if (compositing) {
        // Drops the mask that an earlier message shown without a compositor may have left.
        clearMask();
    } else {
        // Without a compositor the window cannot be see-through: cut it to the message's shape.
        setMask(QRegion(shape().toFillPolygon().toPolygon()));
    }
    update();
}

// The outline in window coordinates, margin included. The mask, the shadow and the painted body
// all use it, so they match. A capsule's radius is half its height, which makes its ends half
// circles.
QPainterPath HudWindow::shape() const {
    const double m = margin();
    const QRectF r(m, m, parts.size.width(), parts.size.height());
    const double radius = shown.status ? statusCornerRadius : r.height() / 2;
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    return path;
}

const QPixmap& HudWindow::shadow() {
    // Size and status settle the outline, and the shadow is black in both appearances, so neither
    // the text nor the appearance belongs in the key.
    const QString key = QStringLiteral("%1x%2/%3").arg(width()).arg(height()).arg(shown.status);
    auto it = shadows.constFind(key);
    if (it != shadows.constEnd())
        return *it;
    QImage shapeImage(size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it must be cleared before the shape is drawn on it.
    shapeImage.fill(Qt::transparent);
    {
        // The inner block ends the painter before the image is read below.
        QPainter p(&shapeImage);
        p.setRenderHint(QPainter::Antialiasing);
        // The shape is drawn 5 lower than the message, so the shadow falls downwards; shadowMargin
        // includes this offset to leave room for it.
        p.translate(0, shadowOffset);
        p.fillPath(shape(), QColor(0, 0, 0, 255));
    }
    // Checked before the insertion, so the cache holds at most nine shadows. The returned
    // reference points into the hash and is good only until the next call changes it.
    if (shadows.size() > 8)
        shadows.clear();
    // Black at 22 %.
    return *shadows.insert(key, QPixmap::fromImage(SoftShadow::of(shapeImage, int(shadowRadius), 0.22)));
}

// With a compositor the alpha of 224 (about 88 %) lets the desktop show through; without one the
// colours are opaque.
QColor HudWindow::background(bool darkAppearance, bool translucent) {
    if (translucent)
        return darkAppearance ? QColor(38, 38, 40, 224) : QColor(246, 246, 246, 224);
    return darkAppearance ? QColor(44, 44, 46) : QColor(240, 240, 240);
}
QColor HudWindow::primaryText(bool darkAppearance) {
    return darkAppearance ? QColor(255, 255, 255, 217) : QColor(0, 0, 0, 217);
}
QColor HudWindow::secondaryText(bool darkAppearance) {
    return darkAppearance ? QColor(235, 235, 245, 153) : QColor(60, 60, 67, 153);
}
QColor HudWindow::accentDeep(bool darkAppearance) {
    return Theme::brandAccentDeep(darkAppearance ? Appearance::dark : Appearance::light);
}
QColor HudWindow::green(bool darkAppearance) {
    return darkAppearance ? QColor(48, 209, 88) : QColor(52, 199, 89);
}

void HudWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // The shadow goes first, because the body is painted over its middle.
    if (compositing)
        p.drawPixmap(0, 0, shadow());
    const QPainterPath body = shape();
    p.fillPath(body, background(dark, compositing));
    // The 0.5 edge lies inside the shape.
    p.save();
    p.setClipPath(body);
    // A pen 1.0 wide straddles the outline; the clip cuts off its outer half and leaves 0.5
    // inside.
    p.strokePath(body, QPen(QColor(255, 255, 255, 46), 1.0));
    p.restore();

    const double m = margin();
    // From here the layout's rectangles can be used as they are. shape() already contains the
    // margin, so the body had to be painted before this shift.
    p.translate(m, m);
    // The content's tint and symbol count only for a status message; a capsule picks both by
    // `automaticHint`.
    QColor symbolColour = shown.status ? shown.tint : (shown.automaticHint ? green(dark) : secondaryText(dark));
    const QString symbol =
        shown.status ? shown.symbol
                     : (shown.automaticHint ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("doc.on.clipboard.fill"));
    HudSymbols::paint(p, parts.symbol, symbol, symbolColour);

    p.setFont(messageFont());
    p.setPen(primaryText(dark));
    const QFontMetricsF fm(messageFont());
    // drawText() at a point takes the baseline, hence one ascent below the top. Each further line
    // goes down by fm.height(), the same step layoutFor() used for the text's height.
    double y = parts.text.top() + fm.ascent();
    for (const QString& line : parts.lines) {
        const double x = layoutDirection() == Qt::RightToLeft ? parts.text.right() - fm.horizontalAdvance(line)
                                                                 : parts.text.left();
        p.drawText(QPointF(x, y), line);
        y += fm.height();
    }
    // A divider exists only when layoutFor() measured an action title, so dereferencing
    // `actionTitle` below relies on this test.
    if (!parts.divider.isEmpty()) {
        // A quarter of the secondary colour's own alpha: 0.6 * 0.25 = 0.15.
        p.fillRect(parts.divider, Look::withAlpha(secondaryText(dark), 0.25 * secondaryText(dark).alphaF()));
        p.setFont(buttonFont());
        p.setPen(accentDeep(dark));
        p.drawText(parts.button, Qt::AlignCenter, *shown.actionTitle);
    }
}

void HudWindow::mousePressEvent(QMouseEvent* event) {
    const QPointF at = event->position() - QPointF(margin(), margin());
    // The button takes presses up to 4 pixels outside its text. The empty test is needed as well:
    // an empty rectangle widened this way would become an 8 by 8 target at the message's corner.
    if (!parts.button.isEmpty() && parts.button.adjusted(-4, -4, 4, 4).contains(at)) {
        // The content's `action` is not run here; whoever is connected to the signal decides what
        // happens.
        Q_EMIT actionPressed();
        return;
    }
    event->accept(); // a click elsewhere does not hide the message
}

namespace HudSymbols {

// Every coordinate is a fraction of the box's width, so the shapes scale with it and the box has
// to be square. In a box of 16 the tick's pen is 1.92 wide.
void paint(QPainter& p, const QRectF& box, const QString& name, const QColor& color) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const double s = box.width();
    if (name == QLatin1String("checkmark.circle.fill")) {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(box);
        QPainterPath tick;
        tick.moveTo(box.left() + s * 0.28, box.top() + s * 0.52);
        tick.lineTo(box.left() + s * 0.44, box.top() + s * 0.68);
        tick.lineTo(box.left() + s * 0.73, box.top() + s * 0.35);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(Qt::white, s * 0.12, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(tick);
    } else if (name == QLatin1String("doc.on.clipboard.fill")) {
        // A board with a clip at the top.
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawRoundedRect(QRectF(box.left() + s * 0.16, box.top() + s * 0.14, s * 0.68, s * 0.82), s * 0.12, s * 0.12);
        p.drawRoundedRect(QRectF(box.left() + s * 0.32, box.top() + s * 0.02, s * 0.36, s * 0.2), s * 0.06, s * 0.06);
    } else if (name == QLatin1String("exclamationmark.triangle.fill")) {
        QPainterPath triangle;
        triangle.moveTo(box.left() + s * 0.5, box.top() + s * 0.06);
        triangle.lineTo(box.right() - s * 0.02, box.bottom() - s * 0.08);
        triangle.lineTo(box.left() + s * 0.02, box.bottom() - s * 0.08);
        triangle.closeSubpath();
        // Stroking the outline in the fill colour with round joins softens the triangle's corners.
        p.setPen(QPen(color, s * 0.08, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(color);
        p.drawPath(triangle);
        p.setPen(QPen(Qt::white, s * 0.11, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(box.left() + s * 0.5, box.top() + s * 0.38), QPointF(box.left() + s * 0.5, box.top() + s * 0.62));
        // With a round cap a point is drawn as a dot as wide as the pen, which makes the dot of
        // the exclamation mark.
        p.drawPoint(QPointF(box.left() + s * 0.5, box.top() + s * 0.78));
    } else {
        // Our own symbol in the tint; an unknown name draws nothing rather than a stand-in.
        const QPixmap pix = Symbols::pixmap(name, int(std::ceil(s)), color, p.device()->devicePixelRatioF());
        if (!pix.isNull())
            p.drawPixmap(box, pix, QRectF(pix.rect()));
    }
    p.restore();
}

} // namespace HudSymbols
