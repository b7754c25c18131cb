/*
 * Turns the bytes of one connection into one HTTP request, or into a status code that says why it
 * is refused. Received bytes gather in a buffer until the blank line after the headers appears;
 * the head is then parsed once and decides how the body is read, by a declared length or chunk by
 * chunk. Chunked decoding is a state machine whose state and cursor live in the object, so it can
 * stop at any byte and go on with the next append. The free functions keep no state. The Origin
 * and Host checks stand apart: the parser does not call them.
 */
#include "services/mcp/HTTPRequestParser.h"

#include "core/UnicodeText.h"

#include <QStringDecoder>
#include <QUrl>
#include <limits>

namespace HTTPRequestParser {
namespace {

// Stateless makes a sequence cut off at the end count as an error instead of being held for a next
// call. ConvertInitialBom keeps a leading byte order mark in the text, where the decoder would
// otherwise drop it silently.
std::optional<QString> decodeUTF8(QByteArrayView bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// Blanks, tabs and the other horizontal spaces; never line breaks.
bool isHorizontalSpace(QChar c) {
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QString trimmedHorizontal(const QString& text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isHorizontalSpace(text.at(start)))
        ++start;
    while (end > start && isHorizontalSpace(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

// Accepts only 0 to 9, not the digits of other scripts, because digitValue subtracts '0' from each
// character without checking. Empty text is no number.
bool isASCIIDigits(const QString& text) {
    if (text.isEmpty())
        return false;
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
    }
    return true;
}

// The value of an all-digit text, or nothing when it does not fit a signed 64-bit integer.
std::optional<qint64> digitValue(const QString& digits) {
    qint64 value = 0;
    for (QChar c : digits) {
        const int digit = c.unicode() - u'0';
        // Tested before multiplying, since signed overflow is undefined. With value
        // 922337203685477580, a digit of 7 gives exactly the largest qint64 and passes; with 8 the
        // bound drops to 922337203685477579 and the text is refused.
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// Returns -1 for anything but a hex digit, so parseChunkSize can use it both to check a character
// and to convert it.
int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// "/a?x=1" gives "/a", "?x" gives "x", and "?" or an empty target gives "/".
QString pathOf(const QString& target) {
    const qsizetype mark = target.indexOf(u'?');
    const QString first = mark < 0 ? target : target.left(mark);
    if (!first.isEmpty())
        return first;
    // An empty piece before "?" is dropped, so the query takes its place.
    const QString rest = mark < 0 ? QString() : target.mid(mark + 1);
    return rest.isEmpty() ? QStringLiteral("/") : rest;
}

} // namespace

std::variant<ParsedHead, HeadParseError> parseHead(QByteArrayView headBytes, qsizetype headByteCount,
                                                   qsizetype bodyStartOffset) {
    // The size is checked before decoding, so an oversized head costs no conversion.
    if (headByteCount > maxHeadBytes)
        return HeadParseError{431};
    const std::optional<QString> text = decodeUTF8(headBytes);
    if (!text)
        return HeadParseError{431};

    const QStringList lines = text->split(QStringLiteral("\r\n"));
    // Runs of spaces count as one separator. split returns at least one piece even for empty text,
    // so first() is valid and an empty head ends as 400 here.
    const QStringList requestLine = lines.first().split(u' ', Qt::SkipEmptyParts);
    if (requestLine.size() != 3 || !requestLine.at(2).startsWith(QLatin1String("HTTP/1.")))
        return HeadParseError{400};

    QMap<QString, QString> headers;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QString& line = lines.at(i);
        const qsizetype colon = line.indexOf(u':');
        if (colon < 0)
            return HeadParseError{400};
        const QString name = UnicodeText::lowercased(trimmedHorizontal(line.left(colon)));
        if (name.isEmpty())
            return HeadParseError{400};
        const QString value = trimmedHorizontal(line.mid(colon + 1));
        // What a repeated header does depends on its name. Content-Length may repeat only with
        // identical text, so "5" and "05" conflict. Transfer-Encoding, Expect and Host are joined,
        // so no value is hidden: a joined Host holds ", " and can't pass isAllowedHost. For other
        // names the last value wins.
        auto stored = headers.find(name);
        if (stored == headers.end()) {
            headers.insert(name, value);
        } else if (name == QLatin1String("content-length")) {
            if (*stored != value)
                return HeadParseError{400};
        } else if (name == QLatin1String("transfer-encoding") || name == QLatin1String("expect") ||
                   name == QLatin1String("host")) {
            *stored += QStringLiteral(", ") + value;
        } else {
            *stored = value;
        }
    }

    BodyMode mode;
    if (headers.contains(QStringLiteral("transfer-encoding"))) {
        // Both headers together would give two answers to where the body ends, so neither is
        // preferred.
        if (headers.contains(QStringLiteral("content-length")))
            return HeadParseError{400};
        QStringList codings;
        for (const QString& piece : headers.value(QStringLiteral("transfer-encoding")).split(u',')) {
            const QString coding = UnicodeText::lowercased(trimmedHorizontal(piece));
            if (coding.isEmpty())
                return HeadParseError{400};
            codings.append(coding);
        }
        // The list must be exactly one "chunked": "gzip, chunked" and "chunked, chunked" both give
        // 501, while an empty piece, as in "chunked,", has already given 400.
        if (codings != QStringList{QStringLiteral("chunked")})
            return HeadParseError{501};
        mode.kind = BodyMode::Kind::chunked;
    } else {
        // Without a Content-Length the body is taken as empty, not as running to the end of the
        // connection.
        const QString declared = headers.value(QStringLiteral("content-length"), QStringLiteral("0"));
        if (!isASCIIDigits(declared))
            return HeadParseError{400};
        const std::optional<qint64> length = digitValue(declared);
        // A number too big for qint64 is answered like one over the limit. What passes is at most
        // maxBodyBytes, so evaluate can add it to an offset without overflow.
        if (!length || *length > maxBodyBytes)
            return HeadParseError{413};
        mode = BodyMode{BodyMode::Kind::contentLength, *length};
    }

    return ParsedHead{requestLine.at(0), pathOf(requestLine.at(1)), std::move(headers), bodyStartOffset, mode};
}

std::variant<qint64, HeadParseError> parseChunkSize(QByteArrayView line, qint64 remainingCapacity) {
    // The caller cuts the line at the first CR LF pair, so a lone CR or LF can still be inside.
    // The whole line is checked, including the extension that is otherwise ignored.
    if (!decodeUTF8(line) || line.contains('\r') || line.contains('\n'))
        return HeadParseError{400};
    QByteArrayView size = line;
    const qsizetype extension = line.indexOf(';');
    if (extension >= 0) {
        size = line.first(extension);
        if (size.startsWith(' ') || size.startsWith('\t'))
            return HeadParseError{400};
        // Blanks are tolerated only between the size and ";": "5 ;x" is 5, but "5 " without an
        // extension fails the digit check below.
        while (!size.isEmpty() && (size.back() == ' ' || size.back() == '\t'))
            size.chop(1);
    }
    if (size.isEmpty())
        return HeadParseError{400};
    for (char c : size) {
        if (hexDigit(c) < 0)
            return HeadParseError{400};
    }
    // Zeros go before the digits are counted, so a padded size is not refused for its length.
    // "000" becomes empty and yields 0, the last chunk; this must come after the empty check
    // above.
    while (!size.isEmpty() && size.front() == '0')
        size = size.sliced(1);
    if (size.size() > maxChunkSizeDigits)
        return HeadParseError{413};
    // At most eight hex digits remain, so the value is at most 4294967295 and can't overflow.
    qint64 value = 0;
    for (char c : size)
        value = value * 16 + hexDigit(c);
    if (value > remainingCapacity)
        return HeadParseError{413};
    return value;
}

bool isAllowedOrigin(const std::optional<QString>& origin) {
    if (!origin)
        return true;
    // Browsers send the literal "null" for an origin they won't name, such as a sandboxed frame.
    if (*origin == QLatin1String("null"))
        return false;
    const QUrl url(*origin, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString host = url.host().toLower();
    return host == QLatin1String("localhost") || host == QLatin1String("127.0.0.1") || host == QLatin1String("::1") ||
           host == QLatin1String("[::1]");
}

bool isAllowedHost(const std::optional<QString>& host, quint16 port) {
    if (!host)
        return false;
    QString name = *host;
    QString portText;
    // An IPv6 address has colons of its own, so the port is looked for only after "]".
    // "[::1]:8080" splits into "[::1]" and "8080", the brackets staying with the name.
    if (name.startsWith(u'[')) {
        const qsizetype close = name.indexOf(u']');
        if (close < 0)
            return false;
        const QString rest = name.mid(close + 1);
        if (!rest.isEmpty() && !rest.startsWith(u':'))
            return false;
        portText = rest.mid(1);
        name = name.left(close + 1);
    } else if (const qsizetype colon = name.indexOf(u':'); colon >= 0) {
        portText = name.mid(colon + 1);
        name = name.left(colon);
    }
    name = name.toLower();
    if (name != QLatin1String("127.0.0.1") && name != QLatin1String("localhost") && name != QLatin1String("[::1]"))
        return false;
    // No port, or an empty one, is the scheme's own: 80.
    if (portText.isEmpty())
        return port == 80;
    if (!isASCIIDigits(portText))
        return false;
    // Compared as a 64-bit number, not narrowed to 16 bits first: 65616 does not wrap round to
    // match port 80.
    const std::optional<qint64> value = digitValue(portText);
    return value && *value == port;
}

Outcome Incremental::append(QByteArrayView data) {
    if (terminalStatus)
        return Outcome::invalid(*terminalStatus);
    if (!data.isEmpty())
        buffer.append(data);
    // Evaluation runs even when no bytes were added, so an empty append reports the current state.
    Outcome outcome = evaluate();
    if (outcome.kind == Outcome::Kind::invalid)
        terminalStatus = outcome.status;
    return outcome;
}

Outcome Incremental::evaluate() {
    if (!head) {
        // Resume three bytes early so a terminator split across chunks is found, and no byte is scanned twice.
        const qsizetype from = std::max<qsizetype>(0, headerScanOffset - 3);
        const qsizetype found = buffer.indexOf(headerSeparator, from);
        if (found < 0) {
            headerScanOffset = buffer.size();
            // The limit also holds while no terminator has come, which stops a head that never
            // ends from growing the buffer.
            return buffer.size() > maxHeadBytes ? Outcome::invalid(431) : Outcome::incomplete();
        }
        ++headParses;
        auto parsed = parseHead(QByteArrayView(buffer).first(found), found, found + headerSeparator.size());
        if (const auto* error = std::get_if<HeadParseError>(&parsed))
            return Outcome::invalid(error->status);
        // The parsed head owns its strings, so bytes may later be removed from the front of the
        // buffer.
        head = std::get<ParsedHead>(std::move(parsed));
    }

    if (head->bodyMode.kind == BodyMode::Kind::chunked) {
        // The cursor is placed only once; setting it again on a later append would decode the same
        // chunks twice.
        if (!chunkCursorSet) {
            chunkCursorSet = true;
            chunkCursor = head->bodyStartOffset;
            compactIfPastLimit();
        }
        return decodeChunked(*head);
    }

    const qint64 length = head->bodyMode.length;
    if (buffer.size() < head->bodyStartOffset + length)
        return Outcome::incomplete();
    // Bytes beyond the declared length are left out of the body.
    return Outcome::complete(
        HTTPRequest{head->method, head->path, head->headers, buffer.mid(head->bodyStartOffset, length)});
}

// Waiting for the threshold avoids moving the remaining bytes after every small chunk. Removal and
// cursor reset belong together, and views into the buffer are invalid afterwards.
void Incremental::compactIfPastLimit() {
    if (chunkCursor >= compactionOffset) {
        buffer.remove(0, chunkCursor);
        chunkCursor = 0;
    }
}

// Each pass handles one state and either moves on or returns. An incomplete return leaves the
// cursor at the first unconsumed byte, so the next append resumes there.
Outcome Incremental::decodeChunked(const ParsedHead& parsed) {
    for (;;) {
        const qsizetype available = buffer.size() - chunkCursor;
        if (std::holds_alternative<ReadingSizeLine>(chunkedState)) {
            const qsizetype end = buffer.indexOf(crlf, chunkCursor);
            if (end < 0)
                return available > maxChunkSizeLineBytes ? Outcome::invalid(400) : Outcome::incomplete();
            const QByteArrayView line = QByteArrayView(buffer).sliced(chunkCursor, end - chunkCursor);
            if (line.size() > maxChunkSizeLineBytes)
                return Outcome::invalid(400);
            // The capacity is what earlier chunks left over, which bounds the sum and not just
            // each chunk: with 4194300 bytes decoded, a size of 4 passes and 5 gives 413.
            auto size = parseChunkSize(line, maxBodyBytes - chunkedBody.size());
            chunkCursor = end + crlf.size();
            if (const auto* error = std::get_if<HeadParseError>(&size))
                return Outcome::invalid(error->status);
            const qint64 bytes = std::get<qint64>(size);
            if (bytes > 0)
                chunkedState = ReadingData{bytes};
            else
                chunkedState = ReadingTrailers{0};
        } else if (auto* data = std::get_if<ReadingData>(&chunkedState)) {
            if (available == 0)
                return Outcome::incomplete();
            const qsizetype taken = static_cast<qsizetype>(std::min<qint64>(data->remaining, available));
            chunkedBody.append(QByteArrayView(buffer).sliced(chunkCursor, taken));
            chunkCursor += taken;
            // Data is taken as it arrives, without waiting for the whole chunk: 4 bytes of a
            // 10-byte chunk leave 6 remaining.
            if (taken < data->remaining) {
                data->remaining -= taken;
                compactIfPastLimit();
                return Outcome::incomplete();
            }
            // This assignment destroys the ReadingData that data points to, so data must not be
            // used after it.
            chunkedState = ReadingDataCRLF{};
        } else if (std::holds_alternative<ReadingDataCRLF>(chunkedState)) {
            if (available == 0)
                return Outcome::incomplete();
            // A single byte is judged at once: CR may still become the pair, anything else can't.
            if (available == 1)
                return buffer.at(chunkCursor) == '\r' ? Outcome::incomplete() : Outcome::invalid(400);
            if (buffer.at(chunkCursor) != '\r' || buffer.at(chunkCursor + 1) != '\n')
                return Outcome::invalid(400);
            chunkCursor += crlf.size();
            chunkedState = ReadingSizeLine{};
        } else {
            auto& trailers = std::get<ReadingTrailers>(chunkedState);
            const qsizetype end = buffer.indexOf(crlf, chunkCursor);
            if (end < 0)
                return trailers.consumedBytes + available > maxTrailerBytes ? Outcome::invalid(431)
                                                                            : Outcome::incomplete();
            const QByteArrayView line = QByteArrayView(buffer).sliced(chunkCursor, end - chunkCursor);
            chunkCursor = end + crlf.size();
            // The empty line ends the request; "0" followed by two CR LF pairs gets here with no
            // trailers. Trailer lines are checked and counted but not added to the headers.
            if (line.isEmpty())
                return Outcome::complete(HTTPRequest{parsed.method, parsed.path, parsed.headers, chunkedBody});
            // The line end counts too, so "a: b" adds 6 bytes.
            const qsizetype total = trailers.consumedBytes + line.size() + crlf.size();
            if (total > maxTrailerBytes)
                return Outcome::invalid(431);
            const std::optional<QString> text = decodeUTF8(line);
            if (!text)
                return Outcome::invalid(400);
            const qsizetype colon = text->indexOf(u':');
            if (colon < 0 || trimmedHorizontal(text->left(colon)).isEmpty())
                return Outcome::invalid(400);
            trailers.consumedBytes = total;
        }
        compactIfPastLimit();
    }
}

} // namespace HTTPRequestParser
