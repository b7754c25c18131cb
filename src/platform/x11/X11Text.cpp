/*
 * Turns the raw bytes of a selection reply into a QString. The name of the reply's type decides
 * first; when it settles nothing, a UTF-16 byte-order mark and then the requested target do, with
 * UTF-8 as the fallback. Compound text goes through a byte scanner that remembers which character
 * set each half of the code table holds. The functions keep no state between calls.
 */
#include "platform/x11/X11Text.h"

#include <QSet>
#include <QStringDecoder>

namespace X11Text {
namespace {

constexpr char esc = 0x1b;
const QChar replacement(0xFFFD);

// Two bytes are enough to tell: FF FE is little-endian, FE FF big-endian. Shorter input has no
// mark.
bool hasByteOrderMark(const QByteArray& bytes) {
    return bytes.size() >= 2 && ((uchar(bytes[0]) == 0xFF && uchar(bytes[1]) == 0xFE) ||
                                 (uchar(bytes[0]) == 0xFE && uchar(bytes[1]) == 0xFF));
}

// The character set designated to one half of the code table.
enum class Set { ascii, latin1Right, unknown };

} // namespace

QString decodeCompoundText(const QByteArray& bytes) {
    QString out;
    out.reserve(bytes.size());
    // Without any designation the left half is ASCII and the right half Latin-1, so the bytes 63
    // 61 66 E9 give "café". A designation lasts until the next one for the same half; UTF-8 and
    // extended segments leave both as they were.
    Set gl = Set::ascii;
    Set gr = Set::latin1Right;
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    // Lookahead past the end reads 0, which matches none of the bytes tested below, so a sequence
    // cut off at the end needs no length checks of its own.
    auto at = [&](qsizetype k) { return k < n ? uchar(bytes[k]) : uchar(0); };
    while (i < n) {
        const uchar c = uchar(bytes[i]);
        if (c == uchar(esc)) {
            const uchar a = at(i + 1);
            if (a == '%' && at(i + 2) == 'G') {
                // UTF-8 until ESC % @ (or the end).
                const qsizetype start = i + 3;
                qsizetype end = bytes.indexOf(QByteArrayLiteral("\x1b%@"), start);
                if (end < 0)
                    end = n;
                out += QString::fromUtf8(bytes.constData() + start, end - start);
                i = end < n ? end + 3 : n;
                continue;
            }
            if (a == '%' && at(i + 2) == '/' && at(i + 3) >= '0' && at(i + 3) <= '4') {
                // Extended segment: ESC % / F M L, then "name" STX and the bytes; M L count both.
                const qsizetype length = qsizetype(at(i + 4) & 0x7f) * 128 + (at(i + 5) & 0x7f);
                const qsizetype start = i + 6;
                // A length that runs past the input is cut to what is there, and the scan then
                // ends.
                const qsizetype end = qMin(n, start + length);
                const QByteArray segment = bytes.mid(start, end - start);
                // Without an STX the name stays empty, so a non-empty segment falls to the last
                // branch and becomes a single U+FFFD, however long it is.
                const qsizetype stx = segment.indexOf('\x02');
                const QByteArray name = (stx < 0 ? QByteArray() : segment.left(stx)).toLower();
                const QByteArray body = stx < 0 ? QByteArray() : segment.mid(stx + 1);
                if (name == "utf-8" || name == "iso10646-1")
                    out += QString::fromUtf8(body);
                else if (name == "iso8859-1")
                    out += QString::fromLatin1(body);
                else if (!segment.isEmpty())
                    out += replacement;
                i = end;
                continue;
            }
            // Designations: ESC ( F and ESC ) F (94 sets), ESC - F (96 set), ESC $ ( F and ESC $ ) F (94^n sets).
            qsizetype k = i + 1;
            bool multiByte = false;
            if (at(k) == '$') {
                multiByte = true;
                ++k;
            }
            const uchar intro = at(k);
            const uchar final = at(k + 1);
            if ((intro == '(' || intro == ')' || intro == '-') && final >= 0x30 && final <= 0x7e) {
                // '(' sets the left half, ')' and '-' the right one. Whatever is not recognised
                // must still be stored as unknown, or the bytes after it would be read in the
                // previous set.
                Set set = Set::unknown;
                if (!multiByte && intro == '(' && (final == 'B' || final == 'J'))
                    set = Set::ascii;
                else if (!multiByte && intro == '-' && final == 'A')
                    set = Set::latin1Right;
                (intro == '(' ? gl : gr) = set;
                i = k + 2;
                continue;
            }
            // Anything else: skip the escape sequence (intermediate bytes, then one final byte).
            k = i + 1;
            while (k < n && at(k) >= 0x20 && at(k) <= 0x2f)
                ++k;
            // Moves past at least the ESC, so a lone ESC at the end cannot stall the loop.
            i = qMin(n, k + 1);
            continue;
        }
        if (c == 0x9b) {
            // Direction control (CSI 1 ], CSI 2 ], CSI ]): no text.
            qsizetype k = i + 1;
            while (k < n && at(k) >= 0x20 && at(k) <= 0x3f)
                ++k;
            // For 9B 31 5D the loop passes 31, stops at 5D, and the scan resumes right after it.
            i = qMin(n, k + 1);
            continue;
        }
        // Tested before the character sets, so line breaks and tabs survive even while the left
        // half is unknown.
        if (c == '\n' || c == '\t') {
            out += QChar(c);
        } else if (c >= 0x20 && c < 0x7f) {
            out += gl == Set::ascii ? QChar(c) : replacement;
        } else if (c >= 0xa0) {
            out += gr == Set::latin1Right ? QChar(c) : replacement;
        }
        // Other controls carry no text.
        ++i;
    }
    return out;
}

// The order matters: a reply typed STRING is Latin-1 even if it starts with FF FE, because the
// mark is looked for only after the three known types.
QString decode(const QByteArray& bytes, const QString& replyType, const QString& target) {
    if (replyType == QLatin1String("STRING"))
        return QString::fromLatin1(bytes);
    if (replyType == QLatin1String("COMPOUND_TEXT"))
        return decodeCompoundText(bytes);
    if (replyType == QLatin1String("UTF8_STRING"))
        return QString::fromUtf8(bytes);
    // Some browsers send HTML and their URL type as UTF-16.
    if (hasByteOrderMark(bytes)) {
        // This decoder takes the byte order from the mark and leaves the mark out of the text.
        QStringDecoder dec(QStringDecoder::Utf16);
        return dec(bytes);
    }
    if (target == QLatin1String("text/x-moz-url")) {
        // No mark to go by here, so the byte order is fixed as little-endian.
        QStringDecoder dec(QStringDecoder::Utf16LE);
        return dec(bytes);
    }
    // TEXT answered with an unusual type, and the MIME types: UTF-8.
    if (target == QLatin1String("STRING"))
        return QString::fromLatin1(bytes);
    return QString::fromUtf8(bytes);
}

// The comparison is exact, including case.
bool isMetaTarget(const QString& target) {
    static const QSet<QString> set = {QStringLiteral("TARGETS"), QStringLiteral("MULTIPLE"), QStringLiteral("TIMESTAMP"),
                                      QStringLiteral("SAVE_TARGETS"), QStringLiteral("DELETE"),
                                      QStringLiteral("INSERT_SELECTION"), QStringLiteral("INSERT_PROPERTY"),
                                      QStringLiteral("_QT_SELECTION"), QStringLiteral("_QT_CLIPBOARD_SENTINEL")};
    return set.contains(target);
}

} // namespace X11Text
