#pragma once

#include "core/text/CodeLanguage.h"
#include "core/text/StyledText.h"

#include <QColor>

// Colours the tokens of a code clip with five regular-expression passes (numbers, keywords, strings, then JSON
// keys or comments). Pure and thread-safe.
namespace SyntaxHighlighter {

struct Palette {
    QColor base;
    QColor keyword;
    QColor string;
    QColor number;
    QColor jsonKey;
    QColor comment;
};
const Palette& palette(bool dark);

// The first max(maxCharacters, 1) characters of `text` in the system monospaced font at `fontSize`
// (keywords and JSON keys semibold) with foreground colours from the palette.
StyledText highlight(const QString& text, CodeLanguage language, bool dark, double fontSize, qsizetype maxCharacters);

} // namespace SyntaxHighlighter
