#pragma once

#include "core/text/CodeLanguage.h"
#include "core/text/StyledText.h"

#include <QColor>
#include <QStringView>
#include <functional>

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

// The keyword pass, exposed for tests: calls visit(start, end) for every match of the ICU pattern
// \b(func|struct|...|NOT)\b, found by a word scan instead of the regular-expression engine (same matches,
// including ICU's word boundaries that look past combining marks; several times faster).
extern const char16_t* const keywordPattern;
void forEachKeyword(QStringView text, const std::function<void(qsizetype, qsizetype)>& visit);

} // namespace SyntaxHighlighter
