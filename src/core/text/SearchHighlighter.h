#pragma once

#include "core/text/StyledText.h"

#include <QStringList>

// Marks every occurrence of the search terms in a card's text, ignoring letter case and diacritics.
// Pure and thread-safe.
namespace SearchHighlighter {

constexpr qsizetype maxCharacters = 1600;

struct Colors {
    QColor matchBackground;
    QColor matchText;
    QColor label;          // plain text
    QColor secondaryLabel; // plain text with `secondary`
};
const Colors& colors(bool dark);

// The first 1600 characters of `text` in the system font at `fontSize` and `weight` (plain colour: the label
// colour, or the secondary label colour), with every occurrence of a term in the semibold system font, the match
// text colour and the match background. Terms are trimmed; empty terms are dropped.
StyledText highlight(const QString& text, const QStringList& terms, bool dark, double fontSize,
                     int weight = StyledFont::regularWeight, bool secondary = false);

// UTF-16 ranges (start, end) of the case- and diacritic-insensitive occurrences of `term` in `text`, searching on
// after each occurrence. Each range covers whole characters.
std::vector<std::pair<qsizetype, qsizetype>> occurrences(const QString& text, const QString& term);

} // namespace SearchHighlighter
