/*
 * Changes letter case and identifier style, tidies whitespace, and converts to and from JSON
 * layouts, URL escapes and Base64. apply() picks the helper for a transform, and an empty optional
 * from it means the text could not be converted. The three identifier styles share
 * identifierWords(), whose words joinedWords() puts together again. applicableTransforms() decides
 * what to offer by running the JSON check and the Base64 decoding beforehand, unless the text is
 * over the parsing limit.
 */
#include "core/text/TextTransform.h"

#include "core/IcuText.h"
#include "core/text/HexDigit.h"
#include "core/text/JsonFormatter.h"
#include "core/text/TextUnits.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace TextTransforms {

namespace {

// The root locale keeps the result independent of the user's language; under Turkish rules "i"
// would not become a plain "I".
QString upper(QStringView text) { return fromIcu(toIcu(text).toUpper(icu::Locale::getRoot())); }
QString lower(QStringView text) { return fromIcu(toIcu(text).toLower(icu::Locale::getRoot())); }
// Title case follows the default locale, unlike upper() and lower(). With a null iterator ICU
// opens its own to find where the words start.
QString title(QStringView text) { return fromIcu(toIcu(text).toTitle(nullptr, icu::Locale::getDefault())); }

char32_t firstCodePoint(QStringView c) {
    if (c.size() >= 2 && c[0].isHighSurrogate() && c[1].isLowSurrogate())
        return QChar::surrogateToUcs4(c[0], c[1]);
    return c.isEmpty() ? 0 : c[0].unicode();
}
// Expects one whole character, so a leading high surrogate in a pair of units is enough to tell a
// surrogate pair from a letter with a combining mark.
bool isSingleCodePoint(QStringView c) { return c.size() == 1 || (c.size() == 2 && c[0].isHighSurrogate()); }

bool isUpperCharacter(QStringView c) {
    if (isSingleCodePoint(c) && u_hasBinaryProperty(UChar32(firstCodePoint(c)), UCHAR_UPPERCASE))
        return true;
    // Covers characters of several code points, such as "E" with a combining accent, which the
    // property test cannot judge. A digit is the same in both cases, so it counts as neither upper
    // nor lower.
    return upper(c) == c && lower(c) != c;
}
bool isLowerCharacter(QStringView c) {
    if (isSingleCodePoint(c) && u_hasBinaryProperty(UChar32(firstCodePoint(c)), UCHAR_LOWERCASE))
        return true;
    return lower(c) == c && upper(c) != c;
}
bool isNumberCharacter(QStringView c) {
    // The numeric type is wider than the decimal digits: it also takes in characters such as "²"
    // and "½".
    return u_getIntPropertyValue(UChar32(firstCodePoint(c)), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}
bool isAlphanumericCharacter(QStringView c) {
    // Letters, marks and numbers count. Underscore, hyphen and space do not, which makes them word
    // separators in identifierWords().
    const uint32_t mask = U_GET_GC_MASK(UChar32(firstCodePoint(c)));
    return (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

bool isLineBreak(char16_t c) {
    return c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 || c == 0x2029;
}

QStringView trimBlanks(QStringView piece) {
    qsizetype start = 0, end = piece.size();
    // Blanks and tabs are all in the Basic Multilingual Plane.
    while (start < end && TextUnits::isBlank(piece[start].unicode()))
        ++start;
    while (end > start && TextUnits::isBlank(piece[end - 1].unicode()))
        --end;
    return piece.mid(start, end - start);
}

QString trimWhitespace(const QString& text) {
    QStringList kept;
    // An empty line is kept only after a non-empty one, so a series of them shrinks to one:
    // "a\n\n\n  b" becomes "a\n\nb".
    bool previousNonEmpty = true;
    qsizetype start = 0;
    auto take = [&](qsizetype end) {
        const QStringView piece = trimBlanks(QStringView(text).mid(start, end - start));
        if (!piece.isEmpty() || previousNonEmpty)
            kept.append(piece.toString());
        previousNonEmpty = !piece.isEmpty();
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (isLineBreak(text[i].unicode())) {
            take(i);
            start = i + 1;
        }
    }
    // The last line has no break after it, so the loop does not take it.
    take(text.size());
    return TextUnits::trimmed(kept.join(u'\n')).toString();
}

QString capitalizedWord(const QString& word) {
    // Splits after the first whole character, so that a combining mark stays with its letter. The
    // rest is lowered: "HTTP" becomes "Http".
    const qsizetype firstEnd = TextUnits::characterEnd(word, 0);
    return upper(QStringView(word).left(firstEnd)) + lower(QStringView(word).mid(firstEnd));
}

bool isUrlUnreserved(uchar b) {
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9'))
        return true;
    // Leaves out "&", "=", "+", "/" and "?", so these are escaped, as is every byte from 0x80 up.
    return QByteArrayView("-._~!$'()*,;:@").contains(char(b));
}

std::optional<QString> urlEncode(const QString& text) {
    // toUtf8() would put a replacement character for an unpaired surrogate instead of failing, so
    // such text is refused first.
    if (!TextUnits::isWellFormed(text))
        return std::nullopt;
    static const char hex[] = "0123456789ABCDEF";
    const QByteArray bytes = text.toUtf8();
    QString out;
    out.reserve(bytes.size() * 3);
    for (char ch : bytes) {
        const uchar b = uchar(ch);
        if (isUrlUnreserved(b)) {
            out += QLatin1Char(char(b));
        } else {
            // Escapes bytes, not characters: a space becomes %20, and "é", two bytes in UTF-8,
            // becomes %C3%A9.
            out += u'%';
            out += QLatin1Char(hex[b >> 4]);
            out += QLatin1Char(hex[b & 15]);
        }
    }
    return out;
}

std::optional<QString> urlDecode(const QString& text) {
    if (!TextUnits::isWellFormed(text))
        return std::nullopt;
    // Collects bytes and decodes them together at the end, because one character may be spread
    // over several escapes.
    QByteArray bytes;
    bytes.reserve(text.size());
    qsizetype literalStart = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'%')
            continue;
        bytes += QStringView(text).mid(literalStart, i - literalStart).toUtf8();
        // Two digits must follow the percent sign, so "50%" and "a%2" fail instead of being taken
        // literally.
        if (i + 2 >= text.size())
            return std::nullopt;
        const int hi = hexDigitValue(text[i + 1].unicode());
        const int lo = hexDigitValue(text[i + 2].unicode());
        if (hi < 0 || lo < 0)
            return std::nullopt;
        bytes += char(hi * 16 + lo);
        // Skips the two digits; the loop's own step skips the percent sign. Literal text resumes
        // right behind the escape.
        i += 2;
        literalStart = i + 1;
    }
    bytes += QStringView(text).mid(literalStart).toUtf8();
    return TextUnits::decodeUtf8(bytes);
}

// Standard Base64 after dropping every character outside the alphabet; padding, when present, must complete
// the last group of four.
std::optional<QByteArray> base64Bytes(QStringView text) {
    QByteArray filtered;
    filtered.reserve(text.size());
    for (QChar ch : text) {
        const char16_t c = ch.unicode();
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
            c == '=')
            filtered += char(c);
    }
    // Base64 writes three bytes as four characters, so "TWFu" passes and "TWF" is refused.
    if (filtered.size() % 4 != 0)
        return std::nullopt;
    const qsizetype firstPad = filtered.indexOf('=');
    // Allows at most two padding characters, with nothing but padding after the first. "TQ=="
    // passes; "T=Q=" fails as three characters remain from the first "=", and "TQ=Q" fails as only
    // one of the last two is padding.
    if (firstPad >= 0 && (filtered.size() - firstPad > 2 || filtered.mid(firstPad).count('=') != filtered.size() - firstPad))
        return std::nullopt;
    auto result = QByteArray::fromBase64Encoding(filtered, QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return std::nullopt;
    return *result;
}

std::optional<QString> base64Decode(const QString& text) {
    const auto bytes = base64Bytes(TextUnits::trimmed(text));
    if (!bytes)
        return std::nullopt;
    return TextUnits::decodeUtf8(*bytes);
}

std::optional<QString> joinedWords(const QString& text, TextTransform style) {
    const QStringList words = identifierWords(text);
    // Happens when the text has no letter, mark or number, for example "---".
    if (words.isEmpty())
        return std::nullopt;
    if (style == TextTransform::camelCase) {
        QString out = lower(words.first());
        for (qsizetype i = 1; i < words.size(); ++i)
            out += capitalizedWord(words[i]);
        return out;
    }
    QStringList lowered;
    for (const QString& w : words)
        lowered.append(lower(w));
    // Every style other than camelCase and snakeCase ends up with hyphens, so this must be called
    // only for the three identifier styles.
    return lowered.join(style == TextTransform::snakeCase ? u'_' : u'-');
}

} // namespace

const std::array<TextTransform, 13>& all() {
    // fromRawValue() searches this list, so a transform left out here cannot be found by its raw
    // value. The size 13 is part of the type and has to grow with the list.
    static const std::array<TextTransform, 13> cases{
        TextTransform::uppercase,      TextTransform::lowercase,  TextTransform::titleCase,
        TextTransform::camelCase,      TextTransform::snakeCase,  TextTransform::kebabCase,
        TextTransform::trimWhitespace, TextTransform::formatJSON, TextTransform::minifyJSON,
        TextTransform::urlEncode,      TextTransform::urlDecode,  TextTransform::base64Encode,
        TextTransform::base64Decode};
    return cases;
}

// fromRawValue() compares these strings exactly, including letter case, so they must stay
// distinct, and a changed one no longer matches text saved with the old spelling.
QString rawValue(TextTransform transform) {
    switch (transform) {
    case TextTransform::uppercase:
        return QStringLiteral("uppercase");
    case TextTransform::lowercase:
        return QStringLiteral("lowercase");
    case TextTransform::titleCase:
        return QStringLiteral("titleCase");
    case TextTransform::camelCase:
        return QStringLiteral("camelCase");
    case TextTransform::snakeCase:
        return QStringLiteral("snakeCase");
    case TextTransform::kebabCase:
        return QStringLiteral("kebabCase");
    case TextTransform::trimWhitespace:
        return QStringLiteral("trimWhitespace");
    case TextTransform::formatJSON:
        return QStringLiteral("formatJSON");
    case TextTransform::minifyJSON:
        return QStringLiteral("minifyJSON");
    case TextTransform::urlEncode:
        return QStringLiteral("urlEncode");
    case TextTransform::urlDecode:
        return QStringLiteral("urlDecode");
    case TextTransform::base64Encode:
        return QStringLiteral("base64Encode");
    case TextTransform::base64Decode:
        return QStringLiteral("base64Decode");
    }
    return {};
}

std::optional<TextTransform> fromRawValue(const QString& raw) {
    for (TextTransform t : all())
        if (rawValue(t) == raw)
            return t;
    return std::nullopt;
}

QStringList identifierWords(const QString& text) {
    // The character ranges are collected first because the loop looks both one character back and
    // one ahead.
    std::vector<std::pair<qsizetype, qsizetype>> chars;
    TextUnits::forEachCharacter(text, [&](qsizetype s, qsizetype e) {
        chars.emplace_back(s, e);
        return true;
    });
    auto at = [&](size_t i) { return QStringView(text).mid(chars[i].first, chars[i].second - chars[i].first); };

    QStringList words;
    QString current;
    auto flush = [&] {
        // Skipping an empty word means that repeated, leading or trailing separators add nothing
        // to the list.
        if (!current.isEmpty())
            words.append(current);
        current.clear();
    };
    for (size_t i = 0; i < chars.size(); ++i) {
        const QStringView c = at(i);
        // Starts a new word before a capital that follows a lowercase letter or number, or that
        // follows a capital and precedes a lowercase letter. "parseHTTPResponse2Go" gives parse,
        // HTTP, Response2, Go: "R" begins a word because "e" follows it, while the "P" before it
        // does not.
        if (i > 0 && isUpperCharacter(c)) {
            const QStringView before = at(i - 1);
            const bool afterLowerOrNumber = isLowerCharacter(before) || isNumberCharacter(before);
            const bool endsAcronym =
                isUpperCharacter(before) && i + 1 < chars.size() && isLowerCharacter(at(i + 1));
            if (afterLowerOrNumber || endsAcronym)
                flush();
        }
        if (isAlphanumericCharacter(c))
            current += c;
        else
            flush();
    }
    flush();
    return words;
}

std::optional<QString> apply(TextTransform transform, const QString& text) {
    switch (transform) {
    case TextTransform::uppercase:
        return upper(text);
    case TextTransform::lowercase:
        return lower(text);
    case TextTransform::titleCase:
        return title(text);
    case TextTransform::camelCase:
    case TextTransform::snakeCase:
    case TextTransform::kebabCase:
        return joinedWords(text, transform);
    case TextTransform::trimWhitespace:
        return trimWhitespace(text);
    case TextTransform::formatJSON:
        return JsonFormatter::format(TextUnits::trimmed(text), JsonFormatter::Layout::pretty);
    case TextTransform::minifyJSON:
        return JsonFormatter::format(TextUnits::trimmed(text), JsonFormatter::Layout::compact);
    case TextTransform::urlEncode:
        return urlEncode(text);
    case TextTransform::urlDecode:
        return urlDecode(text);
    case TextTransform::base64Encode:
        if (!TextUnits::isWellFormed(text))
            return std::nullopt;
        // Base64 output is pure ASCII, so reading it as Latin-1 loses nothing.
        return QString::fromLatin1(text.toUtf8().toBase64());
    case TextTransform::base64Decode:
        return base64Decode(text);
    }
    return std::nullopt;
}

std::vector<TextTransform> applicableTransforms(const QString& text, bool exceedsParsingLimit) {
    const std::vector<TextTransform> base{TextTransform::trimWhitespace, TextTransform::uppercase,
                                          TextTransform::lowercase,      TextTransform::titleCase,
                                          TextTransform::camelCase,      TextTransform::snakeCase,
                                          TextTransform::kebabCase};
    std::vector<TextTransform> result;
    // The flag is tested first, so the length is not computed when the caller already knows the
    // text is too long. Neither JSON nor Base64 is then tried, and formatJSON, minifyJSON and
    // base64Decode are left out.
    if (exceedsParsingLimit || TextUnits::utf8Length(text) > parsingLimitBytes) {
        result = base;
        result.insert(result.end(), {TextTransform::urlEncode, TextTransform::urlDecode, TextTransform::base64Encode});
        return result;
    }
    const QStringView trimmed = TextUnits::trimmed(text);
    // Looks at the first character before parsing, so plain prose is not parsed and a bare value
    // such as 42 gets no JSON entries. These two go in front of the base list.
    if ((trimmed.startsWith(u'{') || trimmed.startsWith(u'[')) && JsonFormatter::isValid(trimmed))
        result.insert(result.end(), {TextTransform::formatJSON, TextTransform::minifyJSON});
    result.insert(result.end(), base.begin(), base.end());
    result.insert(result.end(), {TextTransform::urlEncode, TextTransform::urlDecode, TextTransform::base64Encode});
    qsizetype characters = 0;
    // Only whether there are four characters matters, so the visitor returns false at the fourth.
    TextUnits::forEachCharacter(trimmed, [&](qsizetype, qsizetype) { return ++characters < 4; });
    if (characters >= 4) {
        const auto bytes = base64Bytes(trimmed);
        // Offers decoding only where base64Decode() would succeed with a non-empty result. The
        // emptiness test is needed because text such as "...." has no Base64 characters, filters
        // down to nothing and would decode to zero bytes.
        if (bytes && !bytes->isEmpty() && TextUnits::decodeUtf8(*bytes))
            result.push_back(TextTransform::base64Decode);
    }
    return result;
}

} // namespace TextTransforms
