/*
 * Counts, cuts, trims, recases and folds text by Unicode rules, mostly through ICU. The grapheme
 * functions share one break iterator per thread: each call that uses it sets its own text first
 * and then steps with next(), so one walk must end before another starts on that thread. Without
 * an iterator they work in UTF-16 units instead.
 */
#include "core/UnicodeText.h"

#include "core/IcuText.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

namespace {
// A character iterator per thread: creating one is costly and an instance is not thread-safe.
icu::BreakIterator* characterIterator() {
    // The initialiser runs once per thread, so after a failed creation the pointer stays null
    // there and callers keep to their fallback.
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status))
            it.reset();
        return it;
    }();
    return iterator.get();
}
} // namespace

namespace UnicodeText {

bool isAscii(QStringView text) {
    for (QChar c : text)
        if (c.unicode() >= 0x80)
            return false;
    return true;
}

qsizetype graphemeCount(const QString& text) {
    if (isAscii(text)) {
        qsizetype count = text.size();
        // CR LF is the one ASCII pair that forms a single grapheme: "a\r\nb" has 4 units and
        // counts 3. Starting at 1 keeps text[i - 1] in range.
        for (qsizetype i = 1; i < text.size(); ++i)
            if (text[i] == QLatin1Char('\n') && text[i - 1] == QLatin1Char('\r'))
                --count;
        return count;
    }
    icu::BreakIterator* it = characterIterator();
    if (!it)
        return text.size();
    const icu::UnicodeString u = icuView(text);
    // The iterator refers to u rather than copying it, so u must outlive the walk.
    it->setText(u);
    qsizetype count = 0;
    for (int32_t p = it->next(); p != icu::BreakIterator::DONE; p = it->next())
        ++count;
    return count;
}

qsizetype graphemeCount(const QString& text, qsizetype atMost) {
    if (atMost <= 0 || text.isEmpty())
        return 0;
    icu::BreakIterator* it = characterIterator();
    if (!it)
        return std::min(text.size(), atMost);
    const icu::UnicodeString u = icuView(text);
    it->setText(u);
    qsizetype count = 0;
    // The limit is tested first, so a long text costs at most atMost steps.
    while (count < atMost && it->next() != icu::BreakIterator::DONE)
        ++count;
    return count;
}

bool isBlank(QStringView text) {
    const char16_t* s = text.utf16();
    const qsizetype length = text.size();
    for (qsizetype i = 0; i < length;) {
        UChar32 c;
        // Advances i by one or two units, reading a surrogate pair as one code point. Empty text
        // never gets here and counts as blank.
        U16_NEXT(s, i, length, c);
        if (!u_isUWhiteSpace(c))
            return false;
    }
    return true;
}

QString prefixGraphemes(const QString& text, qsizetype count) {
    if (count <= 0)
        return QString();
    icu::BreakIterator* it = characterIterator();
    if (!it)
        return text.left(count);
    const icu::UnicodeString u = icuView(text);
    it->setText(u);
    int32_t end = 0;
    // Each next() gives the end of one grapheme in UTF-16 units. For "e" plus U+0301 plus "x" and
    // a count of 1, end is 2, so the accent stays with its letter.
    for (qsizetype n = 0; n < count; ++n) {
        const int32_t p = it->next();
        if (p == icu::BreakIterator::DONE)
            return text;
        end = p;
    }
    return text.left(end);
}

bool isWhitespaceOrNewline(char32_t c) {
    return u_isUWhiteSpace(UChar32(c));
}

QString trimmed(const QString& text) {
    const char16_t* s = reinterpret_cast<const char16_t*>(text.utf16());
    const int32_t length = int32_t(text.size());
    int32_t start = 0;
    while (start < length) {
        UChar32 c;
        int32_t next = start;
        U16_NEXT(s, next, length, c);
        if (!u_isUWhiteSpace(c))
            break;
        start = next;
    }
    int32_t end = length;
    while (end > start) {
        UChar32 c;
        int32_t previous = end;
        // Steps back on a copy, so end moves only past whitespace; start is the lower bound. For "
        // a " start is 2 and end becomes 3, which leaves "a".
        U16_PREV(s, start, previous, c);
        if (!u_isUWhiteSpace(c))
            break;
        end = previous;
    }
    if (start == 0 && end == length)
        return text;
    return text.mid(start, end - start);
}

QString lowercased(const QString& text) {
    // Case mapping changes u in place, hence a copy here and not a view. The root locale keeps the
    // result independent of the user's language.
    icu::UnicodeString u(reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()));
    return fromIcu(u.toLower(icu::Locale::getRoot()));
}

QString uppercased(const QString& text) {
    icu::UnicodeString u(reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()));
    return fromIcu(u.toUpper(icu::Locale::getRoot()));
}

QString titlecased(const QString& text) {
    icu::UnicodeString u(reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()));
    return fromIcu(u.toTitle(nullptr, icu::Locale::getRoot()));
}

QString folded(const QString& text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status))
        return text.toCaseFolded();
    // Decomposition splits accents off so that the loop can drop them: "É" becomes "E" plus
    // U+0301, the mark goes, and foldCase() gives "e".
    icu::UnicodeString decomposed = nfd->normalize(icuView(text), status);
    if (U_FAILURE(status))
        return text.toCaseFolded();
    icu::UnicodeString stripped;
    for (int32_t i = 0; i < decomposed.length();) {
        const UChar32 c = decomposed.char32At(i);
        if (u_charType(c) != U_NON_SPACING_MARK)
            stripped.append(c);
        i += U16_LENGTH(c);
    }
    return fromIcu(stripped.foldCase());
}

} // namespace UnicodeText
