#include "core/InputLimits.h"

#include "core/UnicodeText.h"

namespace InputLimits {

bool exceedsCharacters(const QString& text, qsizetype limit) {
    // A character is at least one UTF-16 unit.
    if (text.size() <= limit)
        return false;
    if (text.size() > maxTextBytes)
        return true;
    return UnicodeText::graphemeCount(text, limit + 1) > limit;
}

bool exceedsUtf8Bytes(QStringView text, qsizetype limit) {
    // A unit is one to three bytes, a surrogate pair four bytes for two units.
    if (text.size() > limit)
        return true;
    if (text.size() <= limit / 3)
        return false;
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        if (u < 0x80)
            bytes += 1;
        else if (u < 0x800)
            bytes += 2;
        else if (!QChar::isSurrogate(u))
            bytes += 3;
        else if (QChar::isHighSurrogate(u) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode()))
            bytes += 4, ++i;
        else
            bytes += 1; // a lone surrogate is written as "?"
        if (bytes > limit)
            return true;
    }
    return false;
}

} // namespace InputLimits
