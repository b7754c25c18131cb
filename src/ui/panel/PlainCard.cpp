/*
 * Paints one clip as a card through a QPainter and keeps no state between calls. The layers go
 * down in order: rounded fill, tinted header band, header texts, body text, then the edge, which
 * has to come last to lie over the fills. paint takes the body string from bodyText and passes it
 * to drawWrapped with a box worked out from the card's rectangle. Every position is an offset from
 * that rectangle, so a card can be drawn anywhere.
 */
#include "ui/panel/PlainCard.h"

#include "core/L10n.h"
#include "ui/shared/Look.h"

#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

namespace PlainCard {

namespace {

// Long texts are cut before layout: a card shows a few lines, never the whole of a large clip.
constexpr int bodyCharacterLimit = 600;

// The switch has no default label, so a compiler can warn when a kind is added without a label. A
// value outside the listed kinds falls through to a null string.
QString kindLabel(ClipKind kind) {
    switch (kind) {
    case ClipKind::text:
        return L10n::t(QStringLiteral("Text"));
    case ClipKind::richText:
        return L10n::t(QStringLiteral("Rich Text"));
    case ClipKind::image:
        return L10n::t(QStringLiteral("Image"));
    case ClipKind::file:
        return L10n::t(QStringLiteral("File"));
    case ClipKind::link:
        return L10n::t(QStringLiteral("Link"));
    }
    return {};
}

// Lines of `text` laid out in `box`; the last one that fits ends with an ellipsis when more follows.
void drawWrapped(QPainter& p, const QRectF& box, const QString& text, const QFont& font) {
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    const QFontMetricsF metrics(font);
    const double lineHeight = metrics.lineSpacing();
    // The division is cut to whole lines: a height of 132 with a line spacing of 16 gives 8, not
    // 8.25. The lower bound of 1 covers a box shorter than one line.
    const int maxLines = std::max(1, static_cast<int>(box.height() / lineHeight));
    layout.beginLayout();
    double y = 0;
    int lines = 0;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // The width decides where this line breaks, so it must be set before the next createLine,
        // which continues from that break.
        line.setLineWidth(box.width());
        ++lines;
        if (lines == maxLines) {
            const QString rest = text.mid(line.textStart()).simplified();
            layout.endLayout();
            p.drawText(QPointF(box.left(), box.top() + y + metrics.ascent()),
                       metrics.elidedText(rest, Qt::ElideRight, box.width()));
            return;
        }
        // Positions are relative to the layout; the final draw call adds the corner of the box.
        line.setPosition(QPointF(0, y));
        y += lineHeight;
    }
    layout.endLayout();
    layout.draw(&p, box.topLeft());
}

} // namespace

// An image has no text to show, so its meta string stands in, or the kind's label when there is
// none. A file shows its text and ignores a title; the other kinds prefer a title. The character
// limit applies to text and titles, not to an image's meta string.
QString bodyText(const ClipItem& clip) {
    switch (clip.kind) {
    case ClipKind::image:
        return clip.meta.value_or(kindLabel(clip.kind));
    case ClipKind::file:
        return clip.text.left(bodyCharacterLimit);
    default:
        break;
    }
    // An empty title counts as no title, otherwise the body would be blank although the clip has
    // text.
    const QString shown = clip.title && !clip.title->isEmpty() ? *clip.title : clip.text;
    return shown.left(bodyCharacterLimit);
}

void paint(QPainter& p, const QRectF& rect, const ClipItem& clip, const Style& style) {
    const bool dark = style.appearance == Appearance::dark;
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath shape;
    shape.addRoundedRect(rect, cornerRadius, cornerRadius);
    p.fillPath(shape, dark ? QColor(48, 49, 54) : QColor(255, 255, 255));

    // Header: a band tinted by the accent, the application's name and the kind.
    const QRectF header(rect.left(), rect.top(), rect.width(), headerHeight);
    // The band is a plain rectangle, so the clip cuts it to the card's rounded top corners. This
    // inner save and restore pair drops the clip again before the texts and the edge are drawn.
    p.save();
    p.setClipPath(shape);
    QColor band = Theme::brandAccent(style.appearance);
    band.setAlphaF(dark ? 0.28f : 0.18f);
    p.fillRect(header, band);
    p.restore();

    const QColor primary = dark ? QColor(255, 255, 255, 230) : QColor(0, 0, 0, 217);
    const QColor secondary = dark ? QColor(255, 255, 255, 140) : QColor(0, 0, 0, 128);
    const double inset = 14;
    // The bundle ID is used only when the name is absent; a name that is present but empty leaves
    // the subtitle with just the time.
    const QString app = clip.sourceAppName.value_or(clip.sourceBundleID.value_or(QString()));
    const QString subtitle = app.isEmpty() ? clip.relativeTime() : app + QStringLiteral(" · ") + clip.relativeTime();
    QFont title = Look::font(13, QFont::DemiBold);
    p.setFont(title);
    p.setPen(primary);
    // Room taken from the title so that it never runs under the digit. On a card 200 wide the
    // title spans 14 to 158 and the digit's box 158 to 186; without a digit the title reaches 186.
    const double digitWidth = style.quickPasteDigit > 0 ? 28 : 0;
    const QRectF titleBox(rect.left() + inset, rect.top() + 7, rect.width() - 2 * inset - digitWidth, 18);
    p.drawText(titleBox, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(title).elidedText(clip.headerLabel(), Qt::ElideRight, titleBox.width()));
    p.setFont(Look::font(11));
    p.setPen(secondary);
    const QRectF subtitleBox(rect.left() + inset, rect.top() + 25, rect.width() - 2 * inset, 16);
    p.drawText(subtitleBox, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(p.font()).elidedText(subtitle, Qt::ElideRight, subtitleBox.width()));
    if (style.quickPasteDigit > 0) {
        p.setFont(Look::font(11, QFont::DemiBold));
        p.drawText(QRectF(rect.right() - inset - digitWidth, rect.top() + 7, digitWidth, 18),
                   Qt::AlignRight | Qt::AlignVCenter, QString::number(style.quickPasteDigit));
    }

    // Body.
    p.setPen(primary);
    const QFont body = Look::font(13);
    p.setFont(body);
    const QRectF bodyBox = QRectF(rect.left() + inset, rect.top() + headerHeight + 10, rect.width() - 2 * inset,
                                  rect.height() - headerHeight - 20);
    // drawWrapped counts at least one line in any box, so a card of height 68 or less (48 for the
    // header and 20 for margins) has to be stopped here.
    if (bodyBox.height() > 0)
        drawWrapped(p, bodyBox, bodyText(clip), body);

    // Edge: a hairline, or the accent ring of a selected card.
    if (style.selected) {
        // A pen straddles its path, so insetting by half its width keeps the 3 point ring inside
        // the card. The radius shrinks by the same 1.5, to 14.5, to stay concentric with the fill.
        // The shape is also filled with the painter's current brush, so the painter must come in
        // without one.
        p.setPen(QPen(Theme::brandAccent(style.appearance), 3));
        p.drawRoundedRect(rect.adjusted(1.5, 1.5, -1.5, -1.5), cornerRadius - 1.5, cornerRadius - 1.5);
    } else {
        p.setPen(QPen(dark ? QColor(255, 255, 255, 26) : QColor(0, 0, 0, 20), 1));
        p.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius - 0.5, cornerRadius - 0.5);
    }
    p.restore();
}

} // namespace PlainCard
