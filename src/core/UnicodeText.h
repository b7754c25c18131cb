#pragma once

#include <QString>
#include <QStringView>

// Small ICU helpers for user-perceived text.
namespace UnicodeText {
// Whether every character is ASCII (an empty text is).
bool isAscii(QStringView text);
// Number of grapheme clusters (CR LF counts as one).
qsizetype graphemeCount(const QString& text);
// The same count, but stopping at `atMost`: the work is bounded by atMost clusters, not by the text.
qsizetype graphemeCount(const QString& text, qsizetype atMost);
// Whether the text is empty or only white space and line breaks, found without copying it.
bool isBlank(QStringView text);
// The first `count` grapheme clusters.
QString prefixGraphemes(const QString& text, qsizetype count);
// Trims Unicode white space and line breaks from both ends.
QString trimmed(const QString& text);
bool isWhitespaceOrNewline(char32_t c);
// Locale-independent full case mapping.
QString lowercased(const QString& text);
QString uppercased(const QString& text);
QString titlecased(const QString& text);
// Case- and diacritic-insensitive folding for comparisons (NFD, marks removed, case folded).
QString folded(const QString& text);
} // namespace UnicodeText
