#pragma once

#include "core/text/StyledText.h"

#include <QColor>
#include <QFont>
#include <QRectF>

class QPainter;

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

// More UTF-16 units than `width` can show in the style's lines, even in the narrowest glyphs:
// text beyond it is never laid out.
qsizetype room(double width, const Style& style);

// Lines laid out for the text in `width` with the style's line limit; what draw() would draw.
int lineCount(const StyledText& text, double width, const Style& style);
// Draws from the box's top left; returns the lines drawn.
int draw(QPainter& painter, const QRectF& box, const StyledText& text, const Style& style);
// One line, cut in the middle with an ellipsis when it is too wide; returns the width drawn.
double drawElidedLine(QPainter& painter, const QRectF& box, const QString& text, const QFont& font,
                      const QColor& color, Qt::TextElideMode mode, Qt::Alignment alignment = Qt::AlignLeft);

} // namespace CardText
