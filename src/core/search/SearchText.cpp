/*
 * Lower-cases, splits and measures text with ICU, which sees the QString's UTF-16 code units
 * directly. Splitting and the white-space test walk the text by code point through the same two
 * helpers, so they agree on what separates words. No function keeps state between calls.
 */
#include "core/search/SearchText.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>

namespace SearchText {

QString lowered(const QString& text) {
    icu::UnicodeString s(reinterpret_cast<const char16_t*>(text.utf16()), int32_t(text.size()));
    s.toLower(icu::Locale::getRoot());
    // Copies out of the local ICU string before it goes away. The length is taken from the result
    // because lower-casing can change it: "İ" becomes two code units.
    return QString(reinterpret_cast<const QChar*>(s.getBuffer()), s.length());
}

// Code point at i; an unpaired surrogate is returned as itself (never white space).
static char32_t codePointAt(const QString& text, qsizetype i, qsizetype* width) {
    const char16_t c = text.at(i).unicode();
    if (QChar::isHighSurrogate(c) && i + 1 < text.size() && QChar::isLowSurrogate(text.at(i + 1).unicode())) {
        *width = 2;
        return QChar::surrogateToUcs4(c, text.at(i + 1).unicode());
    }
    *width = 1;
    return c;
}

static bool isWhiteSpace(char32_t c) {
    return u_isUWhiteSpace(UChar32(c));
}

// Pieces of `text` between runs of Unicode White_Space; no empty pieces.
QStringList splitAtWhiteSpace(const QString& text) {
    QStringList pieces;
    // Where the open piece begins, or -1 between pieces. For "a  bc", the first space closes "a",
    // the second finds nothing open, and "bc" is added after the loop.
    qsizetype start = -1;
    for (qsizetype i = 0; i < text.size();) {
        qsizetype width = 1;
        const char32_t c = codePointAt(text, i, &width);
        if (isWhiteSpace(c)) {
            if (start >= 0)
                pieces.append(text.mid(start, i - start));
            start = -1;
        } else if (start < 0) {
            start = i;
        }
        i += width;
    }
    if (start >= 0)
        pieces.append(text.mid(start));
    return pieces;
}

bool containsWhiteSpace(const QString& text) {
    for (qsizetype i = 0; i < text.size();) {
        qsizetype width = 1;
        if (isWhiteSpace(codePointAt(text, i, &width)))
            return true;
        i += width;
    }
    return false;
}

bool hasAtLeastGraphemes(const QString& text, int count) {
    if (text.size() < count)
        return false; // every grapheme takes at least one code unit
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !it)
        return text.size() >= count;
    // This constructor borrows the text's buffer instead of copying it, so `text` must stay
    // unchanged while the iterator runs.
    const icu::UnicodeString s(false, reinterpret_cast<const char16_t*>(text.utf16()), int32_t(text.size()));
    it->setText(s);
    int seen = 0;
    // Each boundary after the start ends one grapheme. "e" plus a combining accent passes the size
    // check for 2 but yields one boundary, so the answer is false.
    for (int32_t pos = it->next(); pos != icu::BreakIterator::DONE; pos = it->next())
        if (++seen >= count)
            return true;
    return false;
}

} // namespace SearchText
