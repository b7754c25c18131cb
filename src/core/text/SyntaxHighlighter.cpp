/*
 * Turns source code into styled text in a monospaced font. highlight() cuts the text to the limit,
 * then lets several passes paint a role and a weight flag onto each UTF-16 unit, and finally turns
 * every stretch of equal role and weight into one run. Because later passes overwrite earlier
 * ones, their order decides what a unit finally looks like. Keywords come from a hand-written scan
 * that imitates ICU's word boundaries; the other tokens come from compiled patterns shared between
 * calls.
 */
#include "core/text/SyntaxHighlighter.h"

#include "core/text/IcuRegex.h"
#include "core/text/TextUnits.h"

#include <QSet>
#include <unicode/uchar.h>
#include <vector>

namespace SyntaxHighlighter {

namespace {

// Must hold the same words as keywordPattern, since the scan in forEachKeyword() uses this list
// and promises the matches of that pattern. The scan also relies on each word being ASCII letters
// only and at most nine long.
constexpr char16_t keywordList[] =
    u"func|struct|class|enum|protocol|extension|import|let|var|const|return|if|else|guard|switch|case|"
    u"default|for|while|in|try|catch|throw|throws|async|await|private|public|internal|static|final|override|"
    u"init|self|Self|nil|null|None|true|false|True|False|def|from|as|lambda|yield|export|interface|type|"
    u"function|typeof|new|SELECT|FROM|WHERE|INSERT|INTO|VALUES|UPDATE|SET|DELETE|JOIN|LEFT|INNER|ORDER|BY|"
    u"GROUP|LIMIT|CREATE|TABLE|ALTER|AND|OR|NOT";

struct Patterns {
    std::unique_ptr<icu::RegexPattern> number;
    std::unique_ptr<icu::RegexPattern> string;
    std::unique_ptr<icu::RegexPattern> jsonKey;
    std::unique_ptr<icu::RegexPattern> comment;
};

// Compiled once (thread-safe static initialisation) and only read afterwards; each call makes its own matchers.
const Patterns& patterns() {
    // The word boundaries around a number keep the digit in "x1" uncoloured, while "0x1F" and
    // "3.14" match whole. A JSON key is a double-quoted string followed by a colon; the lookahead
    // leaves the colon itself out of the match. The block comment is matched lazily, so it ends at
    // the first closing mark.
    static const Patterns p{
        IcuRegex::compile(u"\\b(0x[0-9a-fA-F]+|\\d+(\\.\\d+)?)\\b"),
        // A negated class also matches line breaks; "." after a backslash does not.
        IcuRegex::compile(u"\"(?:[^\"\\\\]|\\\\.)*\"|'(?:[^'\\\\]|\\\\.)*'|`(?:[^`\\\\]|\\\\.)*`"),
        IcuRegex::compile(u"\"(?:[^\"\\\\]|\\\\.)*\"\\s*(?=:)"),
        IcuRegex::compile(u"(//[^\\n]*|#[^\\n]*|/\\*[\\s\\S]*?\\*/|--[^\\n]*)"),
    };
    return p;
}

const QSet<QStringView>& keywords() {
    // The set stores views, not copies. They point into keywordList, which lives as long as the
    // program, so they stay valid.
    static const QSet<QStringView> words = [] {
        QSet<QStringView> set;
        const QStringView all(keywordList);
        for (QStringView w : all.split(u'|'))
            set.insert(w);
        return set;
    }();
    return words;
}

// ICU's \w: alphabetic, marks, decimal digits, connector punctuation, ZWNJ and ZWJ.
bool isWordCharacter(char32_t c) {
    if (c < 0x80)
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (c == 0x200C || c == 0x200D)
        return true;
    const int8_t type = u_charType(UChar32(c));
    return u_hasBinaryProperty(UChar32(c), UCHAR_ALPHABETIC) || type == U_NON_SPACING_MARK ||
           type == U_ENCLOSING_MARK || type == U_COMBINING_SPACING_MARK || type == U_DECIMAL_DIGIT_NUMBER ||
           type == U_CONNECTOR_PUNCTUATION;
}

// Characters ICU's \b looks past: grapheme extenders and format characters.
bool isIgnoredByBoundary(char32_t c) {
    if (c < 0x80)
        return false;
    return u_hasBinaryProperty(UChar32(c), UCHAR_GRAPHEME_EXTEND) || u_charType(UChar32(c)) == U_FORMAT_CHAR;
}

// An unpaired surrogate is returned as its own value, so the callers get a result for ill-formed
// text too.
char32_t codePointAt(QStringView t, qsizetype i) {
    const QChar c = t[i];
    if (c.isHighSurrogate() && i + 1 < t.size() && t[i + 1].isLowSurrogate())
        return QChar::surrogateToUcs4(c, t[i + 1]);
    return c.unicode();
}

// Whether the last character before `i` that \b does not look past is a word character.
bool previousIsWord(QStringView t, qsizetype i) {
    // Steps back over whole code points until one counts. In "e", U+0301, "let" the accent is
    // looked past and "e" is a word character, so "let" is no keyword there. Returns false at the
    // start of the text.
    while (i > 0) {
        qsizetype start = i - 1;
        if (t[start].isLowSurrogate() && start > 0 && t[start - 1].isHighSurrogate())
            --start;
        const char32_t c = codePointAt(t, start);
        if (!isIgnoredByBoundary(c))
            return isWordCharacter(c);
        i = start;
    }
    return false;
}

bool isAsciiLetter(char16_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The values are used as indexes into roleColors and styles in highlight(), so a new role needs an
// entry at the same place there.
enum Role : uint8_t { base, keyword, string, number, jsonKey, comment };

QColor rgb(double r, double g, double b) { return QColor::fromRgbF(float(r), float(g), float(b), 1.0f); }

} // namespace

const char16_t* const keywordPattern =
    u"\\b(func|struct|class|enum|protocol|extension|import|let|var|const|return|if|else|guard|switch|case|"
    u"default|for|while|in|try|catch|throw|throws|async|await|private|public|internal|static|final|override|"
    u"init|self|Self|nil|null|None|true|false|True|False|def|from|as|lambda|yield|export|interface|type|"
    u"function|typeof|new|SELECT|FROM|WHERE|INSERT|INTO|VALUES|UPDATE|SET|DELETE|JOIN|LEFT|INNER|ORDER|BY|"
    u"GROUP|LIMIT|CREATE|TABLE|ALTER|AND|OR|NOT)\\b";

// Every keyword is ASCII letters only, so a match is a run of ASCII letters that is a keyword, with a boundary
// before it (the previous counted character is not a word character) and after it (the next character is
// neither a word character nor one that \b looks past, or the text ends).
void forEachKeyword(QStringView t, const std::function<void(qsizetype, qsizetype)>& visit) {
    const QSet<QStringView>& words = keywords();
    const qsizetype n = t.size();
    qsizetype i = 0;
    while (i < n) {
        if (!isAsciiLetter(t[i].unicode())) {
            ++i;
            continue;
        }
        // Takes the whole run of letters before looking it up, so "format" is never read as the
        // keyword "for".
        qsizetype j = i + 1;
        while (j < n && isAsciiLetter(t[j].unicode()))
            ++j;
        bool boundaryAfter = j == n;
        if (!boundaryAfter) {
            const char32_t next = codePointAt(t, j);
            boundaryAfter = !isWordCharacter(next) && !isIgnoredByBoundary(next);
        }
        // Nine is the length of the longest keywords, "extension" and "interface"; a longer
        // keyword would need a higher limit. The look backwards rejects words joined to a digit or
        // underscore, such as "_let".
        if (boundaryAfter && j - i <= 9 && !previousIsWord(t, i) && words.contains(t.mid(i, j - i)))
            visit(i, j);
        i = j;
    }
}

const Palette& palette(bool dark) {
    // The colours are given by position, in the field order of Palette: base, keyword, string,
    // number, jsonKey, comment. Reordering the fields would swap colours without a compile error.
    static const Palette darkPalette{rgb(0.90, 0.91, 0.94), rgb(0.98, 0.50, 0.68), rgb(0.96, 0.66, 0.44),
                                     rgb(0.64, 0.76, 1.00), rgb(0.48, 0.84, 0.96), rgb(0.52, 0.58, 0.65)};
    static const Palette lightPalette{rgb(0.16, 0.18, 0.22), rgb(0.68, 0.14, 0.48), rgb(0.76, 0.24, 0.14),
                                      rgb(0.12, 0.36, 0.78), rgb(0.05, 0.42, 0.62), rgb(0.42, 0.48, 0.54)};
    return dark ? darkPalette : lightPalette;
}

StyledText highlight(const QString& text, CodeLanguage language, bool dark, double fontSize,
                     qsizetype maxCharacters) {
    // All offsets from here on refer to this shortened copy, not to `text`.
    const QString t = text.left(TextUnits::prefixEnd(text, std::max<qsizetype>(maxCharacters, 1)));
    if (t.isEmpty())
        return {};
    const Patterns& p = patterns();

    // One role and one weight flag per UTF-16 unit; later passes overwrite earlier ones.
    std::vector<uint8_t> role(size_t(t.size()), base);
    std::vector<uint8_t> strong(size_t(t.size()), 0);
    // A weight of -1 changes the role but keeps the flag of an earlier pass; 0 and 1 set it. The
    // comment pass passes 0 and so clears the semibold flag of keywords it covers.
    auto paint = [&](qsizetype start, qsizetype end, Role r, int weight) {
        for (qsizetype i = start; i < end; ++i) {
            role[size_t(i)] = r;
            if (weight >= 0)
                strong[size_t(i)] = uint8_t(weight);
        }
    };
    const bool json = language == CodeLanguage::json;
    IcuRegex::forEachMatch(p.number.get(), t, [&](qsizetype s, qsizetype e) { paint(s, e, number, -1); });
    if (!json)
        forEachKeyword(t, [&](qsizetype s, qsizetype e) { paint(s, e, keyword, 1); });
    // Runs after numbers and keywords, so that digits and words inside quotes take the string
    // colour.
    IcuRegex::forEachMatch(p.string.get(), t, [&](qsizetype s, qsizetype e) { paint(s, e, string, -1); });
    // A key also matches the string pattern, so this pass has to come later. In {"id": 7} the key
    // is painted as a string first, then as a semibold key, while 7 stays a number.
    if (json)
        IcuRegex::forEachMatch(p.jsonKey.get(), t, [&](qsizetype s, qsizetype e) { paint(s, e, jsonKey, 1); });
    else
        IcuRegex::forEachMatch(p.comment.get(), t, [&](qsizetype s, qsizetype e) { paint(s, e, comment, 0); });

    const Palette& colors = palette(dark);
    const QColor* roleColors[] = {&colors.base,   &colors.keyword, &colors.string,
                                  &colors.number, &colors.jsonKey, &colors.comment};
    StyledFont regular;
    regular.monospace = true;
    regular.pointSize = fontSize;
    StyledFont semibold = regular;
    semibold.weight = StyledFont::semiboldWeight;

    // Indexed by weight flag, then role, so the run loop only looks up one of twelve ready-made
    // styles.
    TextAttributes styles[2][6];
    for (int w = 0; w < 2; ++w)
        for (int r = 0; r < 6; ++r) {
            styles[w][r].font = w ? semibold : regular;
            styles[w][r].foreground = *roleColors[r];
        }
    StyledText result;
    qsizetype start = 0;
    // Goes one step past the last unit so that the final stretch is appended too; the size test
    // comes first and keeps that step from reading out of range. "let x" gives two runs, a keyword
    // of 3 units and a base run of 2.
    for (qsizetype i = 1; i <= t.size(); ++i) {
        if (i < t.size() && role[size_t(i)] == role[size_t(start)] && strong[size_t(i)] == strong[size_t(start)])
            continue;
        result.append(QStringView(t).mid(start, i - start), styles[strong[size_t(start)]][role[size_t(start)]]);
        start = i;
    }
    return result;
}

} // namespace SyntaxHighlighter
