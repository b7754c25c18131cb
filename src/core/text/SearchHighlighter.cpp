/*
 * Finds search terms in a text regardless of case and diacritics and builds a styled copy with the
 * matches coloured. The search runs on a folded copy, whose positions can differ from the
 * original, so each folded unit remembers the character it came from and matches are translated
 * back to ranges of the original. Highlighting first gives the whole text one plain style, then
 * overwrites it for the ranges of each term.
 */
#include "core/text/SearchHighlighter.h"

#include "core/UnicodeText.h"
#include "core/text/TextUnits.h"

#include <vector>

namespace SearchHighlighter {

namespace {

QColor rgba(double r, double g, double b, double a) { return QColor::fromRgbF(float(r), float(g), float(b), float(a)); }

// Decomposes, drops the non-spacing marks (the diacritics) and folds case.
QString fold(QStringView text) {
    // Shortcut for a single ASCII character. It has to agree with the general path, because longer
    // terms are folded there while the text is folded character by character.
    if (text.size() == 1 && text[0].unicode() < 0x80)
        return QString(QChar(text[0].unicode() >= 'A' && text[0].unicode() <= 'Z' ? text[0].unicode() + 32
                                                                                   : text[0].unicode()));
    return UnicodeText::folded(text.toString());
}

} // namespace

const Colors& colors(bool dark) {
    // Label colours as the desktop's label colours in each appearance: near-opaque and half-opaque text.
    static const Colors darkColors{rgba(0.95, 0.68, 0.45, 0.34), rgba(1.00, 0.95, 0.88, 1), rgba(1, 1, 1, 0.85),
                                   rgba(1, 1, 1, 0.55)};
    static const Colors lightColors{rgba(0.98, 0.78, 0.52, 0.52), rgba(0.22, 0.12, 0.05, 1), rgba(0, 0, 0, 0.85),
                                    rgba(0, 0, 0, 0.5)};
    return dark ? darkColors : lightColors;
}

std::vector<std::pair<qsizetype, qsizetype>> occurrences(const QString& text, const QString& term) {
    std::vector<std::pair<qsizetype, qsizetype>> found;
    const QString needle = fold(term);
    if (needle.isEmpty() || text.isEmpty())
        return found;

    // The folded text, with the character each folded unit came from.
    QString folded;
    folded.reserve(text.size());
    std::vector<std::pair<qsizetype, qsizetype>> characters;
    // Runs parallel to the folded text and holds indexes into characters. If "e" plus U+0301 plus
    // "a" is taken as two characters, the folded "ea" has owners 0 and 1, and a match of it covers
    // units 0 to 3.
    std::vector<qsizetype> owner;
    owner.reserve(size_t(text.size()));
    TextUnits::forEachCharacter(text, [&](qsizetype start, qsizetype end) {
        const QString f = fold(QStringView(text).mid(start, end - start));
        characters.emplace_back(start, end);
        folded += f;
        owner.insert(owner.end(), size_t(f.size()), qsizetype(characters.size() - 1));
        return true;
    });

    qsizetype from = 0;
    while (from < folded.size()) {
        const qsizetype at = folded.indexOf(needle, from);
        if (at < 0)
            break;
        const qsizetype last = at + needle.size() - 1;
        // A match that touches only part of a character's folding still takes in the whole
        // character.
        found.emplace_back(characters[size_t(owner[size_t(at)])].first,
                           characters[size_t(owner[size_t(last)])].second);
        // Matches don't overlap in the folded text: "aa" in "aaa" is found once, at 0, as the
        // search resumes at 2.
        from = at + needle.size();
    }
    return found;
}

StyledText highlight(const QString& text, const QStringList& terms, bool dark, double fontSize, int weight,
                     bool secondary) {
    const QString t = text.left(TextUnits::prefixEnd(text, maxCharacters));
    const Colors& c = colors(dark);

    TextAttributes plain;
    StyledFont plainFont;
    plainFont.pointSize = fontSize;
    plainFont.weight = weight;
    plain.font = plainFont;
    plain.foreground = secondary ? c.secondaryLabel : c.label;
    StyledText result(t, plain);

    TextAttributes match;
    StyledFont matchFont = plainFont;
    matchFont.weight = StyledFont::semiboldWeight;
    match.font = matchFont;
    match.foreground = c.matchText;
    match.background = c.matchBackground;

    for (const QString& rawTerm : terms) {
        const QString term = TextUnits::trimmed(rawTerm).toString();
        if (term.isEmpty())
            continue;
        // Ranges of different terms may overlap; the order of terms doesn't matter, since each
        // match gets the same attributes.
        for (const auto& [start, end] : occurrences(t, term))
            result.setAttributes(start, end - start, match);
    }
    return result;
}

} // namespace SearchHighlighter
