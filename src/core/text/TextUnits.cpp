/*
 * Finds character boundaries in UTF-16 text with ICU, and measures, trims, decodes and checks text
 * without it. Each boundary function builds a CharacterIterator for the one call, which ties a
 * cloned breaker to the caller's buffer. Indexes are UTF-16 code units throughout. A missing
 * breaker is the one sign that ICU failed: next() then reports the end at once, while following()
 * and preceding() move by one code unit.
 */
#include "core/text/TextUnits.h"

#include <QStringDecoder>
#include <memory>
#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

namespace TextUnits {

namespace {
// Making a break iterator loads rules; cloning a per-thread prototype is much cheaper.
icu::BreakIterator* newCharacterBreaker() {
    // The initialiser runs once per thread, so a failed creation stays null and is not tried again
    // on that thread.
    thread_local std::unique_ptr<icu::BreakIterator> prototype = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> b(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status))
            b.reset();
        return b;
    }();
    return prototype ? prototype->clone() : nullptr;
}
} // namespace

struct CharacterIterator::Impl {
    std::unique_ptr<icu::BreakIterator> breaker;
    // utext_openUChars fills an existing UText only if it was initialised this way first.
    UText text = UTEXT_INITIALIZER;
    qsizetype length = 0;
};

CharacterIterator::CharacterIterator(QStringView text) : d(new Impl) {
    d->length = text.size();
    UErrorCode status = U_ZERO_ERROR;
    // ICU reads the caller's buffer in place, so the viewed text must outlive the iterator and
    // stay unchanged.
    utext_openUChars(&d->text, reinterpret_cast<const UChar*>(text.utf16()), text.size(), &status);
    d->breaker.reset(newCharacterBreaker());
    if (d->breaker && U_SUCCESS(status))
        d->breaker->setText(&d->text, status);
    // Catches a failure of either the open or setText.
    if (U_FAILURE(status))
        d->breaker.reset();
}

CharacterIterator::~CharacterIterator() {
    d->breaker.reset();
    utext_close(&d->text);
    delete d;
}

qsizetype CharacterIterator::next() {
    if (!d->breaker)
        return -1;
    // A new breaker stands at 0, so "ab" gives 1, 2, then -1.
    const int32_t b = d->breaker->next();
    return b == icu::BreakIterator::DONE ? -1 : b;
}

qsizetype CharacterIterator::following(qsizetype index) {
    if (!d->breaker)
        return std::min(index + 1, d->length);
    // Gives the first boundary strictly after index: from 0 in "e", U+0301, "x" it is 2.
    const int32_t b = d->breaker->following(int32_t(index));
    return b == icu::BreakIterator::DONE ? d->length : b;
}

qsizetype CharacterIterator::preceding(qsizetype index) {
    if (!d->breaker)
        return std::max<qsizetype>(index - 1, 0);
    const int32_t b = d->breaker->preceding(int32_t(index));
    return b == icu::BreakIterator::DONE ? 0 : b;
}

qsizetype prefixEnd(QStringView text, qsizetype count) {
    if (count <= 0)
        return 0;
    // A character takes at least one code unit, so a text this short cannot hold more than count
    // of them.
    if (text.size() <= count)
        return text.size();
    CharacterIterator it(text);
    qsizetype end = 0;
    for (qsizetype i = 0; i < count; ++i) {
        const qsizetype b = it.next();
        if (b < 0)
            return text.size();
        end = b;
    }
    return end;
}

qsizetype suffixStart(QStringView text, qsizetype count) {
    if (count <= 0)
        return text.size();
    if (text.size() <= count)
        return 0;
    CharacterIterator it(text);
    qsizetype start = text.size();
    // Walks back from the end: "abc" with a count of 2 goes 3, 2, 1.
    for (qsizetype i = 0; i < count && start > 0; ++i)
        start = it.preceding(start);
    return start;
}

qsizetype characterStart(QStringView text, qsizetype index) {
    if (index <= 0)
        return 0;
    // With "a" and then a surrogate pair at 1 and 2, index 2 goes forward to 3 and back to 1.
    CharacterIterator it(text);
    // preceding() moves an offset inside a surrogate pair back first, so ask from the character's end.
    return it.preceding(it.following(index));
}

qsizetype characterEnd(QStringView text, qsizetype index) {
    if (index >= text.size())
        return text.size();
    CharacterIterator it(text);
    return it.following(index);
}

qsizetype utf8Length(QStringView text) {
    qsizetype n = 0;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = text[i].unicode();
        if (c < 0x80)
            n += 1;
        else if (c < 0x800)
            n += 2;
        else if (QChar::isHighSurrogate(c) && i + 1 < size && QChar::isLowSurrogate(text[i + 1].unicode())) {
            // A pair is one code point of four bytes, so its second half is skipped. A lone
            // surrogate falls to the last branch and counts three.
            n += 4;
            ++i;
        } else
            n += 3;
    }
    return n;
}

bool isWhiteSpace(char32_t c) { return u_isUWhiteSpace(UChar32(c)); }

// The tab is a control character by category, so it needs its own test.
bool isBlank(char32_t c) { return c == '\t' || u_charType(UChar32(c)) == U_SPACE_SEPARATOR; }

// The result views the same buffer. " \tab\n" stops at start 2 and end 4; a text of white space
// alone gives an empty view, since the second loop never passes start.
QStringView trimmed(QStringView text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end) {
        char32_t c = text[start].unicode();
        qsizetype w = 1;
        if (QChar::isHighSurrogate(c) && start + 1 < end && text[start + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[start], text[start + 1]);
            w = 2;
        }
        if (!isWhiteSpace(c))
            break;
        start += w;
    }
    while (end > start) {
        char32_t c = text[end - 1].unicode();
        qsizetype w = 1;
        if (QChar::isLowSurrogate(c) && end - 2 >= start && text[end - 2].isHighSurrogate()) {
            c = QChar::surrogateToUcs4(text[end - 2], text[end - 1]);
            w = 2;
        }
        if (!isWhiteSpace(c))
            break;
        end -= w;
    }
    return text.mid(start, end - start);
}

std::optional<QString> decodeUtf8(const QByteArray& bytes) {
    // Stateless makes a sequence cut off at the end an error instead of keeping it for a next
    // call; ConvertInitialBom keeps a leading byte order mark in the text.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    // decode() converts only when its result becomes a QString, so the type must be spelled out
    // for hasError() to know the outcome.
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

bool isWellFormed(QStringView text) {
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate()) {
            if (i + 1 >= size || !text[i + 1].isLowSurrogate())
                return false;
            // Skips the matched low half, so a low surrogate met by the loop is always unpaired.
            ++i;
        } else if (c.isLowSurrogate()) {
            return false;
        }
    }
    return true;
}

} // namespace TextUnits
