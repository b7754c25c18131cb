#include "core/text/SyntaxHighlighter.h"

#include "core/text/IcuRegex.h"
#include "core/text/TextUnits.h"

#include <vector>

namespace SyntaxHighlighter {

namespace {

struct Patterns {
    std::unique_ptr<icu::RegexPattern> keyword;
    std::unique_ptr<icu::RegexPattern> number;
    std::unique_ptr<icu::RegexPattern> string;
    std::unique_ptr<icu::RegexPattern> jsonKey;
    std::unique_ptr<icu::RegexPattern> comment;
};

// Compiled once (thread-safe static initialisation) and only read afterwards; each call makes its own matchers.
const Patterns& patterns() {
    static const Patterns p{
        IcuRegex::compile(
            u"\\b(func|struct|class|enum|protocol|extension|import|let|var|const|return|if|else|guard|switch|case|"
            u"default|for|while|in|try|catch|throw|throws|async|await|private|public|internal|static|final|override|"
            u"init|self|Self|nil|null|None|true|false|True|False|def|from|as|lambda|yield|export|interface|type|"
            u"function|typeof|new|SELECT|FROM|WHERE|INSERT|INTO|VALUES|UPDATE|SET|DELETE|JOIN|LEFT|INNER|ORDER|BY|"
            u"GROUP|LIMIT|CREATE|TABLE|ALTER|AND|OR|NOT)\\b"),
        IcuRegex::compile(u"\\b(0x[0-9a-fA-F]+|\\d+(\\.\\d+)?)\\b"),
        // A negated class also matches line breaks; "." after a backslash does not.
        IcuRegex::compile(u"\"(?:[^\"\\\\]|\\\\.)*\"|'(?:[^'\\\\]|\\\\.)*'|`(?:[^`\\\\]|\\\\.)*`"),
        IcuRegex::compile(u"\"(?:[^\"\\\\]|\\\\.)*\"\\s*(?=:)"),
        IcuRegex::compile(u"(//[^\\n]*|#[^\\n]*|/\\*[\\s\\S]*?\\*/|--[^\\n]*)"),
    };
    return p;
}

enum Role : uint8_t { base, keyword, string, number, jsonKey, comment };

QColor rgb(double r, double g, double b) { return QColor::fromRgbF(float(r), float(g), float(b), 1.0f); }

} // namespace

const Palette& palette(bool dark) {
    static const Palette darkPalette{rgb(0.90, 0.91, 0.94), rgb(0.98, 0.50, 0.68), rgb(0.96, 0.66, 0.44),
                                     rgb(0.64, 0.76, 1.00), rgb(0.48, 0.84, 0.96), rgb(0.52, 0.58, 0.65)};
    static const Palette lightPalette{rgb(0.16, 0.18, 0.22), rgb(0.68, 0.14, 0.48), rgb(0.76, 0.24, 0.14),
                                      rgb(0.12, 0.36, 0.78), rgb(0.05, 0.42, 0.62), rgb(0.42, 0.48, 0.54)};
    return dark ? darkPalette : lightPalette;
}

StyledText highlight(const QString& text, CodeLanguage language, bool dark, double fontSize,
                     qsizetype maxCharacters) {
    const QString t = text.left(TextUnits::prefixEnd(text, std::max<qsizetype>(maxCharacters, 1)));
    if (t.isEmpty())
        return {};
    const Patterns& p = patterns();

    // One role and one weight flag per UTF-16 unit; later passes overwrite earlier ones.
    std::vector<uint8_t> role(size_t(t.size()), base);
    std::vector<uint8_t> strong(size_t(t.size()), 0);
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
        IcuRegex::forEachMatch(p.keyword.get(), t, [&](qsizetype s, qsizetype e) { paint(s, e, keyword, 1); });
    IcuRegex::forEachMatch(p.string.get(), t, [&](qsizetype s, qsizetype e) { paint(s, e, string, -1); });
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

    std::vector<StyledRun> runs;
    qsizetype start = 0;
    for (qsizetype i = 1; i <= t.size(); ++i) {
        if (i < t.size() && role[size_t(i)] == role[size_t(start)] && strong[size_t(i)] == strong[size_t(start)])
            continue;
        TextAttributes attributes;
        attributes.font = strong[size_t(start)] ? semibold : regular;
        attributes.foreground = *roleColors[role[size_t(start)]];
        runs.push_back(StyledRun{start, i - start, std::move(attributes)});
        start = i;
    }
    return StyledText(t, runs);
}

} // namespace SyntaxHighlighter
