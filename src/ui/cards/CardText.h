#pragma once

#include "core/text/StyledText.h"

#include <QColor>
#include <QFont>
#include <QList>
#include <QRectF>
#include <memory>
#include <utility>

class QPainter;
class QTextLayout;

// Styled text laid out with QTextLayout inside a card: wrapped at words, at most a number of lines,
// the last one ending in an ellipsis when text is left over. Font sizes of the runs are taken as
// device-independent pixels, like every size of the panel.
namespace CardText {

struct Style {
    QFont font;          // runs without a font of their own
    QColor color;        // runs without a colour of their own
    double lineSpacing = 0; // extra room between lines
    int maxLines = 1;
};

// A font of `pixels` (half pixels round up), optionally the system's monospaced one.
QFont font(double pixels, QFont::Weight weight = QFont::Normal, bool monospace = false);

// More UTF-16 units than `width` can show in the style's lines, even in the narrowest glyphs
// (runs of blanks aside): callers prepare no text beyond it.
qsizetype room(double width, const Style& style);

// The style with its line limit lowered to the lines that `box` holds whole.
Style fitted(const QRectF& box, Style style);

// Text laid out once, drawn as often as needed (the render cache keeps it between paints).
struct Block {
    std::shared_ptr<const QTextLayout> layout; // none: nothing to draw
    int lines = 0;
    bool truncated = false; // text was left over: the last line ends in an ellipsis
    // Where each line starts in the text, and its length.
    QList<std::pair<int, int>> lineRanges() const;
};

// How much of the text is shaped: only what the lines can show (a short guess first, more when
// that falls short), or every character (the reference the first must match).
enum class Extent { shown, everything };

// The text's lines in `width` with the style's line limit.
Block layOut(const StyledText& text, double width, const Style& style, Extent extent = Extent::shown);
// Draws a block from the box's top left, cut to the box; returns its lines.
int draw(QPainter& painter, const QRectF& box, const Block& block, const Style& style);
// Lays out and draws in one go; returns the lines drawn.
int draw(QPainter& painter, const QRectF& box, const StyledText& text, const Style& style);
// Lines laid out for the text in `width` with the style's line limit; what draw() would draw.
int lineCount(const StyledText& text, double width, const Style& style);

// One line, cut in the middle with an ellipsis when it is too wide; returns the width drawn.
double drawElidedLine(QPainter& painter, const QRectF& box, const QString& text, const QFont& font,
                      const QColor& color, Qt::TextElideMode mode, Qt::Alignment alignment = Qt::AlignLeft);

} // namespace CardText
