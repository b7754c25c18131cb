#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QMap>
#include <QString>
#include <optional>
#include <variant>

// One complete HTTP/1.1 request as the AI tool server reads it.
struct HTTPRequest {
    QString method;                 // case kept
    QString path;                   // the target without its query
    QMap<QString, QString> headers; // lower-cased names, trimmed values
    QByteArray body;
    bool operator==(const HTTPRequest&) const = default;
};

// The request parser of the loopback server: pure and input-driven. The server feeds it every chunk it
// reads from one connection; everything it buffers is bounded by the limits below.
namespace HTTPRequestParser {

constexpr qsizetype maxHeadBytes = 16384;
constexpr qint64 maxBodyBytes = 4194304;
constexpr qsizetype maxChunkSizeLineBytes = 4096;
constexpr qsizetype maxTrailerBytes = 16384;
constexpr qsizetype maxChunkSizeDigits = 8;
// Decoded chunk bytes are dropped from the front of the buffer once the cursor passes this offset.
constexpr qsizetype compactionOffset = 65536;

inline constexpr QByteArrayView headerSeparator{"\r\n\r\n"};
inline constexpr QByteArrayView crlf{"\r\n"};

struct Outcome {
    enum class Kind { complete, invalid, incomplete };
    Kind kind = Kind::incomplete;
    HTTPRequest request; // complete only
    int status = 0;      // invalid only: 400, 413, 431 or 501

    static Outcome complete(HTTPRequest request) { return {Kind::complete, std::move(request), 0}; }
    static Outcome invalid(int status) { return {Kind::invalid, {}, status}; }
    static Outcome incomplete() { return {}; }
    bool operator==(const Outcome&) const = default;
};

struct BodyMode {
    enum class Kind { contentLength, chunked };
    Kind kind = Kind::contentLength;
    qint64 length = 0; // contentLength only
    bool operator==(const BodyMode&) const = default;
};

struct ParsedHead {
    QString method;
    QString path;
    QMap<QString, QString> headers;
    qsizetype bodyStartOffset = 0;
    BodyMode bodyMode;
    bool operator==(const ParsedHead&) const = default;
};

struct HeadParseError {
    int status = 400;
    bool operator==(const HeadParseError&) const = default;
};

// The request line and header lines (without the blank line that ends them).
std::variant<ParsedHead, HeadParseError> parseHead(QByteArrayView head, qsizetype headByteCount,
                                                   qsizetype bodyStartOffset);
// One chunk-size line without its CR LF.
std::variant<qint64, HeadParseError> parseChunkSize(QByteArrayView line, qint64 remainingCapacity);

// Browsers may reach the server only from a loopback page; a request without an Origin is no browser's.
bool isAllowedOrigin(const std::optional<QString>& origin);
// The name the request was sent to must be a loopback one with the server's port: a page whose own name was
// made to point at 127.0.0.1 still sends that name.
bool isAllowedHost(const std::optional<QString>& host, quint16 port);

// One parser per connection, for one request. Not thread-safe.
class Incremental {
public:
    // Feeds the next received bytes (possibly none) and tells what the buffer holds now. Once invalid,
    // every later call answers the same status without looking at its data.
    Outcome append(QByteArrayView data);

    const std::optional<ParsedHead>& parsedHead() const { return head; }
    int headerParseCount() const { return headParses; }
    qsizetype bufferedBytes() const { return buffer.size(); }

private:
    struct ReadingSizeLine {};
    struct ReadingData {
        qint64 remaining = 0;
    };
    struct ReadingDataCRLF {};
    struct ReadingTrailers {
        qsizetype consumedBytes = 0;
    };
    using ChunkedState = std::variant<ReadingSizeLine, ReadingData, ReadingDataCRLF, ReadingTrailers>;

    Outcome evaluate();
    Outcome decodeChunked(const ParsedHead& parsed);
    void compactIfPastLimit();

    QByteArray buffer;
    qsizetype headerScanOffset = 0;
    std::optional<ParsedHead> head;
    int headParses = 0;
    ChunkedState chunkedState = ReadingSizeLine{};
    QByteArray chunkedBody;
    qsizetype chunkCursor = 0;
    bool chunkCursorSet = false;
    std::optional<int> terminalStatus;
};

} // namespace HTTPRequestParser
