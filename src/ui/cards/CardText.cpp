#include "ui/cards/CardText.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

namespace CardText {

QFont font(double pixels, QFont::Weight weight, bool monospace) {
    QFont f = monospace ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QFont();
    f.setPixelSize(std::max(1, static_cast<int>(std::lround(pixels))));
    f.setWeight(weight);
    return f;
}

namespace {

const QChar ellipsis(0x2026);

QList<QTextLayout::FormatRange> formats(const StyledText& text, const Style& style) {
    QList<QTextLayout::FormatRange> out;
    text.forEachRun([&](qsizetype start, qsizetype length, const TextAttributes& a) {
        if (a.isPlain())
            return;
        QTextCharFormat f;
        if (a.font) {
            QFont runFont = a.font->family.isEmpty() ? font(a.font->pointSize > 0 ? a.font->pointSize
                                                                                 : style.font.pixelSize(),
                                                            QFont::Weight(std::clamp(a.font->weight, 100, 900)),
                                                            a.font->monospace)
                                                     : QFont(a.font->family);
            if (!a.font->family.isEmpty()) {
                runFont.setPixelSize(
                    std::max(1, int(std::lround(a.font->pointSize > 0 ? a.font->pointSize : style.font.pixelSize()))));
                runFont.setWeight(QFont::Weight(std::clamp(a.font->weight, 100, 900)));
            }
            runFont.setItalic(a.font->italic);
            f.setFont(runFont);
        }
        if (a.foreground)
            f.setForeground(*a.foreground);
        if (a.background)
            f.setBackground(*a.background);
        if (a.underline != UnderlineStyle::none)
            f.setFontUnderline(true);
        out.append({int(start), int(length), f});
    });
    return out;
}

// Lays out at most maxLines lines; the last is shortened to leave room for an ellipsis when text
// follows it. Returns the lines and whether text was left over.
int layOut(QTextLayout& layout, const QString& text, double width, const Style& style, bool& truncated) {
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    const double ellipsisWidth = QFontMetricsF(style.font).horizontalAdvance(ellipsis);
    truncated = false;
    layout.beginLayout();
    double y = 0;
    int lines = 0;
    while (lines < style.maxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        const int end = line.textStart() + line.textLength();
        const bool last = lines + 1 == style.maxLines;
        if (last && end < text.size()) {
            line.setLineWidth(std::max(1.0, width - ellipsisWidth));
            truncated = true;
        }
        line.setPosition(QPointF(0, y));
        y += line.height() + style.lineSpacing;
        ++lines;
    }
    layout.endLayout();
    return lines;
}

} // namespace

StyledText shownPart(const StyledText& text, double width, const Style& style);

// QTextLayout breaks lines only at the line separator; same length, so the runs stay in place.
QString forLayout(const QString& text) {
    QString out = text;
    for (QChar& c : out) {
        if (c == u'\n' || c == QChar(0x2029))
            c = QChar::LineSeparator;
        else if (c == u'\r')
            c = QChar(0x200B);
    }
    return out;
}

int lineCount(const StyledText& whole, double width, const Style& style) {
    const StyledText text = shownPart(whole, width, style);
    QTextLayout layout(forLayout(text.text()), style.font);
    layout.setFormats(formats(text, style));
    bool truncated = false;
    return layOut(layout, text.text(), width, style, truncated);
}

// More characters than the lines can hold even in the narrowest glyphs (a fifth of the font size)
// are never laid out: shaping costs by the character, and a card shows a few lines.
qsizetype room(double width, const Style& style) {
    const double narrowest = std::max(1.0, 0.2 * std::max(1, style.font.pixelSize()));
    return qsizetype(std::max(1, style.maxLines)) * (qsizetype(std::max(0.0, width) / narrowest) + 2);
}

StyledText shownPart(const StyledText& text, double width, const Style& style) {
    qsizetype units = room(width, style);
    if (text.length() <= units)
        return text;
    if (text.text().at(units - 1).isHighSurrogate())
        --units;
    return text.mid(0, units);
}

int draw(QPainter& p, const QRectF& box, const StyledText& whole, const Style& given) {
    // Lines that would be cut by the box are left out, like the limit's lines.
    Style style = given;
    const double step = QFontMetricsF(style.font).height() + style.lineSpacing;
    if (step > 0)
        style.maxLines = std::min(style.maxLines, std::max(1, int((box.height() + style.lineSpacing) / step)));
    if (whole.isEmpty() || style.maxLines < 1 || box.width() <= 1)
        return 0;
    const StyledText text = shownPart(whole, box.width(), style);
    QTextLayout layout(forLayout(text.text()), style.font);
    layout.setFormats(formats(text, style));
    bool truncated = false;
    const int lines = layOut(layout, text.text(), box.width(), style, truncated);
    p.save();
    p.setPen(style.color);
    p.setClipRect(box.adjusted(-2, -2, 2, 2), Qt::IntersectClip);
    layout.draw(&p, box.topLeft());
    if (truncated && lines > 0) {
        const QTextLine last = layout.lineAt(lines - 1);
        p.setFont(style.font);
        p.drawText(QPointF(box.left() + last.naturalTextWidth(), box.top() + last.y() + last.ascent()), ellipsis);
    }
    p.restore();
    return lines;
}

double drawElidedLine(QPainter& p, const QRectF& box, const QString& text, const QFont& f, const QColor& color,
                      Qt::TextElideMode mode, Qt::Alignment alignment) {
    const QFontMetricsF metrics(f);
    const QString shown = metrics.elidedText(text, mode, std::max(0.0, box.width()));
    p.save();
    p.setFont(f);
    p.setPen(color);
    p.drawText(box, int(alignment | Qt::AlignVCenter) | Qt::TextSingleLine, shown);
    p.restore();
    return metrics.horizontalAdvance(shown);
}

} // namespace CardText
