#include "ui/cards/CardText.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QHash>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

namespace CardText {

QFont font(double pixels, QFont::Weight weight, bool monospace) {
    // A font made afresh looks its glyphs up again in the font database, which costs more than
    // the text it draws: the few fonts of the cards are made once and shared.
    static QHash<quint64, QFont> made;
    const int size = std::max(1, static_cast<int>(std::lround(pixels)));
    const quint64 key = (quint64(size) << 32) | (quint64(weight) << 1) | (monospace ? 1 : 0);
    const auto found = made.constFind(key);
    if (found != made.constEnd())
        return *found;
    QFont f = monospace ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QFont();
    f.setPixelSize(size);
    f.setWeight(weight);
    made.insert(key, f);
    return f;
}

namespace {

const QChar ellipsis(0x2026);

// The font of a styled run, made once per family, size, weight and slant like font().
QFont runFont(const StyledFont& given, int fallbackPixels) {
    const double pixels = given.pointSize > 0 ? given.pointSize : fallbackPixels;
    const auto weight = QFont::Weight(std::clamp(given.weight, 100, 900));
    if (given.family.isEmpty() && !given.italic)
        return font(pixels, weight, given.monospace);
    static QHash<QString, QFont> made;
    const int size = std::max(1, int(std::lround(pixels)));
    const QString key = given.family + u'|' + QString::number(size) + u'|' + QString::number(int(weight)) + u'|' +
                        (given.italic ? u'1' : u'0') + (given.monospace ? u'1' : u'0');
    const auto found = made.constFind(key);
    if (found != made.constEnd())
        return *found;
    QFont f = given.family.isEmpty() ? font(pixels, weight, given.monospace) : QFont(given.family);
    f.setPixelSize(size);
    f.setWeight(weight);
    f.setItalic(given.italic);
    made.insert(key, f);
    return f;
}

QList<QTextLayout::FormatRange> formats(const StyledText& text, const Style& style) {
    QList<QTextLayout::FormatRange> out;
    text.forEachRun([&](qsizetype start, qsizetype length, const TextAttributes& a) {
        if (a.isPlain())
            return;
        QTextCharFormat f;
        if (a.font)
            f.setFont(runFont(*a.font, style.font.pixelSize()));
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

// Lines ending this close to where a shortened text stops may have been decided by the cut.
constexpr qsizetype cutMargin = 16;

// The last position at or before `units` that leaves grapheme clusters whole.
qsizetype clusterCut(const QString& text, qsizetype units) {
    if (units >= text.size())
        return text.size();
    if (units <= 0)
        return 0;
    // Clusters are short: a window around the cut decides, unless a cluster fills all of it.
    constexpr qsizetype window = 64;
    const qsizetype start = std::max<qsizetype>(0, units - window);
    const qsizetype end = std::min(text.size(), units + window);
    QTextBoundaryFinder near(QTextBoundaryFinder::Grapheme, text.constData() + start, int(end - start));
    near.setPosition(int(units - start));
    if (near.isAtBoundary())
        return units;
    const qsizetype before = near.toPreviousBoundary();
    if (before > 0 || start == 0)
        return start + std::max<qsizetype>(0, before);
    QTextBoundaryFinder whole(QTextBoundaryFinder::Grapheme, text);
    whole.setPosition(int(units));
    return std::max<qsizetype>(0, whole.toPreviousBoundary());
}

// A first guess at the units the lines take, from glyphs of half the font size on average.
qsizetype likelyRoom(double width, const Style& style) {
    const double typical = std::max(1.0, 0.5 * std::max(1, style.font.pixelSize()));
    return qsizetype(std::max(1, style.maxLines)) * (qsizetype(std::max(0.0, width) / typical) + 8);
}

// Lays out at most maxLines lines; the last is shortened to leave room for an ellipsis when text
// follows it. `lastEnd` is where the last line ends at the full width.
Block layOutLines(const StyledText& text, double width, const Style& style, qsizetype& lastEnd) {
    auto layout = std::make_shared<QTextLayout>(forLayout(text.text()), style.font);
    layout->setFormats(formats(text, style));
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout->setTextOption(option);
    const double ellipsisWidth = QFontMetricsF(style.font).horizontalAdvance(ellipsis);
    Block block;
    lastEnd = 0;
    layout->beginLayout();
    double y = 0;
    while (block.lines < style.maxLines) {
        QTextLine line = layout->createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        const int end = line.textStart() + line.textLength();
        lastEnd = end;
        const bool last = block.lines + 1 == style.maxLines;
        if (last && end < text.length()) {
            line.setLineWidth(std::max(1.0, width - ellipsisWidth));
            block.truncated = true;
        }
        line.setPosition(QPointF(0, y));
        y += line.height() + style.lineSpacing;
        ++block.lines;
    }
    layout->endLayout();
    block.layout = std::move(layout);
    return block;
}

} // namespace

// More characters than the lines can hold even in the narrowest glyphs (a fifth of the font size):
// shaping costs by the character, and a card shows a few lines.
qsizetype room(double width, const Style& style) {
    const double narrowest = std::max(1.0, 0.2 * std::max(1, style.font.pixelSize()));
    return qsizetype(std::max(1, style.maxLines)) * (qsizetype(std::max(0.0, width) / narrowest) + 2);
}

Style fitted(const QRectF& box, Style style) {
    // Lines that would be cut by the box are left out, like the limit's lines.
    const double step = QFontMetricsF(style.font).height() + style.lineSpacing;
    if (step > 0)
        style.maxLines = std::min(style.maxLines, std::max(1, int((box.height() + style.lineSpacing) / step)));
    return style;
}

QList<std::pair<int, int>> Block::lineRanges() const {
    QList<std::pair<int, int>> out;
    for (int i = 0; layout && i < lines; ++i) {
        const QTextLine line = layout->lineAt(i);
        out.append({line.textStart(), line.textLength()});
    }
    return out;
}

Block layOut(const StyledText& text, double width, const Style& style, Extent extent) {
    qsizetype lastEnd = 0;
    // Most texts fill their lines from a short beginning: a guess first, then room(), then twice
    // as much each time. A layout of a beginning stands when its lines are all used and end well
    // before the cut: the lines are then those of the whole text. Blanks at the end of a line take
    // no room, so a long run of them can reach past any bound.
    qsizetype units = likelyRoom(width, style);
    const qsizetype bound = room(width, style);
    while (extent == Extent::shown && units + cutMargin < text.length()) {
        const qsizetype cut = clusterCut(text.text(), units);
        Block block = layOutLines(text.mid(0, cut), width, style, lastEnd);
        if (block.lines == style.maxLines && lastEnd + cutMargin <= cut)
            return block;
        units = units < bound ? bound : 2 * units;
    }
    return layOutLines(text, width, style, lastEnd);
}

int lineCount(const StyledText& text, double width, const Style& style) {
    return layOut(text, width, style).lines;
}

int draw(QPainter& p, const QRectF& box, const Block& block, const Style& style) {
    if (!block.layout || block.lines < 1)
        return 0;
    p.save();
    p.setPen(style.color);
    p.setClipRect(box.adjusted(-2, -2, 2, 2), Qt::IntersectClip);
    block.layout->draw(&p, box.topLeft());
    if (block.truncated) {
        const QTextLine last = block.layout->lineAt(block.lines - 1);
        p.setFont(style.font);
        p.drawText(QPointF(box.left() + last.naturalTextWidth(), box.top() + last.y() + last.ascent()), ellipsis);
    }
    p.restore();
    return block.lines;
}

int draw(QPainter& p, const QRectF& box, const StyledText& text, const Style& given) {
    const Style style = fitted(box, given);
    if (text.isEmpty() || style.maxLines < 1 || box.width() <= 1)
        return 0;
    return draw(p, box, layOut(text, box.width(), style), style);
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
