/*
 * Runs the HTTP request parser over literal requests and checks each answer: complete with method,
 * path, headers and body, or invalid with an HTTP status. A shared table of requests goes through
 * one checking helper twice, delivered whole and cut into pieces, because the result must not
 * depend on where the network splits the bytes. Both deliveries start a fresh parser, since a
 * parser keeps its buffer and its final answer between appends. The remaining tests cover header
 * merging, targets, buffer size and repeated appends, then the free functions for chunk sizes,
 * origins and hosts, which need no parser object.
 */
#include "services/mcp/HTTPRequestParser.h"

#include "support/Printers.h"

#include <QRandomGenerator>
#include <gtest/gtest.h>

using namespace HTTPRequestParser;

namespace {

// The parser lives for one call, so nothing buffered or refused in one row can leak into the next.
Outcome parseWhole(const QByteArray& bytes) {
    Incremental parser;
    return parser.append(bytes);
}

// Feeds the bytes in pieces of the given sizes (the last piece takes the rest) and stops at the first answer
// that is not `incomplete`, as the server does.
Outcome parsePieces(const QByteArray& bytes, const std::function<qsizetype()>& nextSize) {
    Incremental parser;
    qsizetype at = 0;
    // Returned as constructed when `bytes` is empty, because the loop then never appends anything.
    Outcome outcome;
    while (at < bytes.size()) {
        // The clamp lets a caller ask for more than is left. `nextSize` must return at least 1, or
        // `at` would stop advancing and the loop would not end.
        const qsizetype size = std::min(nextSize(), bytes.size() - at);
        outcome = parser.append(QByteArrayView(bytes).sliced(at, size));
        at += size;
        // Bytes after the first final answer are not fed, so a row with surplus bytes may end
        // before its data is used up.
        if (outcome.kind != Outcome::Kind::incomplete)
            return outcome;
    }
    return outcome;
}

// Each line in `headers` must bring its own CR LF, because the "\r\n" added here is the blank line
// that ends the head. The body is appended as it is, with no length header, so a row can declare a
// length that does not match it.
QByteArray post(const QByteArray& headers, const QByteArray& body = {}) {
    return "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n" + body;
}

// The caller writes the sizes, the CR LFs and the closing zero chunk. An empty argument therefore
// gives a finished head whose body is still to come.
QByteArray chunked(const QByteArray& chunks) {
    return post("Transfer-Encoding: chunked\r\n", chunks);
}

// A non-zero `status` is the HTTP status the refusal must carry; `body` and `path` are then not
// compared.
struct Case {
    const char* name;
    QByteArray bytes;
    int status;       // 0: complete
    QByteArray body;  // when complete
    QString path = QStringLiteral("/mcp");
};

// One table for the head, the declared length and chunked bodies: each row is checked delivered at once,
// one byte at a time, split in two at every position, and in random pieces.
const std::vector<Case>& cases() {
    // Built on the first call and kept for the whole run, so references to rows stay valid and the
    // large bodies are not built again for the second test.
    static const std::vector<Case> rows = [] {
        // 4194304 is 4 * 1024 * 1024, the largest body accepted. A declared 4194305 is answered
        // with 413 from the head alone, without waiting for a body.
        const QByteArray big(4194304, 'x');
        // Malformed lengths give 400, well-formed ones that are too large give 413. Twenty nines
        // do not fit in 64 bits and must still count as too large, not wrap to a small number.
        // Chunk sizes are hexadecimal: 400000 is 4194304 and fills the limit exactly, so the
        // following size of 1 is refused before its data arrives. Leading zeros do not count as
        // digits, so 00000000ff is 255, but 4097 zeros make the line itself too long.
        std::vector<Case> r{
            {"no body", post(""), 0, ""},
            {"declared body", post("Content-Length: 5\r\n", "hello"), 0, "hello"},
            {"bytes past the declared body are ignored", post("Content-Length: 2\r\n", "hello"), 0, "he"},
            {"blanks around the length", post("Content-Length:   3  \r\n", "abc"), 0, "abc"},
            {"two equal lengths", post("Content-Length: 3\r\nContent-Length: 3\r\n", "abc"), 0, "abc"},
            {"two different lengths", post("Content-Length: 3\r\nContent-Length: 4\r\n", "abcd"), 400, ""},
            {"plus sign", post("Content-Length: +3\r\n", "abc"), 400, ""},
            {"hexadecimal prefix", post("Content-Length: 0x3\r\n", "abc"), 400, ""},
            {"inner blank", post("Content-Length: 1 2\r\n", "abc"), 400, ""},
            {"empty length", post("Content-Length:\r\n", "abc"), 400, ""},
            {"length one past the limit", post("Content-Length: 4194305\r\n"), 413, ""},
            {"twenty-digit length", post("Content-Length: 99999999999999999999\r\n"), 413, ""},
            {"largest body", post("Content-Length: 4194304\r\n", big), 0, big},
            {"HTTP/2", "POST /mcp HTTP/2\r\n\r\n", 400, ""},
            {"two pieces", "POST /mcp\r\n\r\n", 400, ""},
            {"doubled blanks", "POST  /mcp   HTTP/1.1\r\n\r\n", 0, ""},
            {"query cut off", "POST /mcp?session=1 HTTP/1.1\r\n\r\n", 0, ""},
            {"header without colon", post("Broken\r\n"), 400, ""},
            {"empty header name", post("  : x\r\n"), 400, ""},
            {"head that is not UTF-8", post("X-Name: \xff\xfe\r\n"), 431, ""},
            {"chunked in capitals", post("Transfer-Encoding: CHUNKED\r\n", "0\r\n\r\n"), 0, ""},
            {"gzip then chunked", post("Transfer-Encoding: gzip, chunked\r\n", "0\r\n\r\n"), 501, ""},
            {"trailing comma", post("Transfer-Encoding: chunked,\r\n", "0\r\n\r\n"), 400, ""},
            {"coding and length", post("Transfer-Encoding: chunked\r\nContent-Length: 5\r\n", "0\r\n\r\n"), 400, ""},
            {"one chunk", chunked("5\r\nhello\r\n0\r\n\r\n"), 0, "hello"},
            {"two chunks", chunked("3\r\nhel\r\n2\r\nlo\r\n0\r\n\r\n"), 0, "hello"},
            {"leading zeros and an extension", chunked("0005;name=value\r\nhello\r\n0\r\n\r\n"), 0, "hello"},
            {"blanks before the extension", chunked("5 \t;ext\r\nhello\r\n0\r\n\r\n"), 0, "hello"},
            {"blank before the digits", chunked(" 5;ext\r\nhello\r\n0\r\n\r\n"), 400, ""},
            {"blank after the digits", chunked("5 \r\nhello\r\n0\r\n\r\n"), 400, ""},
            {"not hexadecimal", chunked("5g\r\nhello\r\n0\r\n\r\n"), 400, ""},
            {"nine significant digits", chunked("100000000\r\n"), 413, ""},
            {"eight zeros then ff", chunked("00000000ff\r\n" + QByteArray(255, 'y') + "\r\n0\r\n\r\n"), 0,
             QByteArray(255, 'y')},
            {"chunk data without CR LF", chunked("5\r\nhelloXY0\r\n\r\n"), 400, ""},
            {"sizes crossing the limit", chunked("400000\r\n" + QByteArray(4194304, 'z') + "\r\n1\r\n"), 413, ""},
            {"trailer accepted", chunked("5\r\nhello\r\n0\r\nX-Check: 1\r\n\r\n"), 0, "hello"},
            {"trailer without colon", chunked("5\r\nhello\r\n0\r\nbroken\r\n\r\n"), 400, ""},
            {"trailers too long", chunked("0\r\nX-A: " + QByteArray(16380, 'a') + "\r\n\r\n"), 431, ""},
            {"chunk-size line too long", chunked(QByteArray(4097, '0') + "\r\n"), 400, ""},
        };
        // The request line and Host take 45 bytes of the head before "X-Fill: ".
        r.push_back({"long head", post("X-Fill: " + QByteArray(16380 - 45, 'f') + "\r\n"), 0, ""});
        r.push_back({"head one byte over", post("X-Fill: " + QByteArray(16385 - 45, 'f') + "\r\n"), 431, ""});
        return r;
    }();
    return rows;
}

// The trace adds the row's name and the kind of delivery to a failure, which the shared assertions
// could not tell by themselves.
void expectOutcome(const Case& c, const Outcome& outcome, const char* how) {
    SCOPED_TRACE(std::string(c.name) + " (" + how + ")");
    // A refused row ends here, as its outcome carries no request to compare.
    if (c.status != 0) {
        EXPECT_EQ(outcome.kind, Outcome::Kind::invalid);
        EXPECT_EQ(outcome.status, c.status);
        return;
    }
    // A failed ASSERT leaves this helper but not the caller's loop, so the later rows are still
    // checked. The request fields are compared only after the outcome is known to be complete.
    ASSERT_EQ(outcome.kind, Outcome::Kind::complete) << "status " << outcome.status;
    EXPECT_EQ(outcome.request.method, "POST");
    EXPECT_EQ(outcome.request.path, c.path);
    EXPECT_EQ(outcome.request.body, c.body);
}

} // namespace

TEST(HTTPRequestParser, TableDeliveredAtOnce) {
    for (const Case& c : cases())
        expectOutcome(c, parseWhole(c.bytes), "at once");
}

TEST(HTTPRequestParser, TableDeliveredInPieces) {
    // The fixed seed gives the same piece sizes in every run, so a failure can be repeated.
    QRandomGenerator random(42);
    for (const Case& c : cases()) {
        // The rows with 4 MiB bodies are left out here, since they would need over four million
        // appends. The rows near the 16384-byte head limit are below 20000 and do get the
        // byte-by-byte delivery.
        if (c.bytes.size() < 20000)
            expectOutcome(c, parsePieces(c.bytes, [] { return 1; }), "byte at a time");
        // The upper bound is exclusive, so sizes run from 1 to 8999 and are never the zero that
        // would stall `parsePieces`.
        expectOutcome(c, parsePieces(c.bytes, [&] { return random.bounded(1, 9000); }), "random pieces");
    }
    // Every split point of a small chunked request, including inside the head's terminator.
    const Case& oneChunk =
        *std::find_if(cases().begin(), cases().end(), [](const Case& c) { return c.name == std::string("one chunk"); });
    // The cut runs from 1 to size - 1, which keeps both pieces non-empty.
    for (qsizetype cut = 1; cut < oneChunk.bytes.size(); ++cut) {
        bool first = true;
        expectOutcome(oneChunk, parsePieces(oneChunk.bytes, [&] {
                          // The second call asks for the full size, which `parsePieces` cuts down
                          // to what remains after the first piece.
                          const qsizetype size = first ? cut : oneChunk.bytes.size();
                          first = false;
                          return size;
                      }),
                      "split in two");
    }
}

// Repeated headers follow different rules: `expect` and `host` values are joined with ", " in
// order of arrival, while the last `authorization` replaces the earlier one. A header without a
// value stays in the map as an empty string, so it can be told from one that was not sent.
TEST(HTTPRequestParser, HeadersAreLowerCasedTrimmedAndMerged) {
    const Outcome outcome = parseWhole(post("X-Name:\t  value  \r\nExpect: 100-continue\r\nexpect: other\r\n"
                                            "Authorization: Bearer a\r\nauthorization: Bearer b\r\nX-Empty:\r\n"
                                            "HOST: rebound.example\r\n"));
    ASSERT_EQ(outcome.kind, Outcome::Kind::complete);
    // A second Host is kept beside the first, so that no check can read only the one it likes.
    const QMap<QString, QString> expected{{"host", "127.0.0.1, rebound.example"},
                                          {"x-name", "value"},
                                          {"expect", "100-continue, other"},
                                          {"authorization", "Bearer b"},
                                          {"x-empty", ""}};
    // Comparing the whole map also catches an entry that should not be there.
    EXPECT_EQ(outcome.request.headers, expected);
    // The parser itself asks for no Host header, and it keeps the method's case: "get" is not
    // turned into "GET". HTTP/1.0 is accepted beside 1.1.
    EXPECT_EQ(parseWhole("GET /mcp?a=b HTTP/1.1\r\n\r\n").request.method, "GET");
    EXPECT_EQ(parseWhole("get / HTTP/1.0\r\n\r\n").request.method, "get");
}

// The target is cut at its first "?", so "/mcp?x=1?y" gives "/mcp". When nothing is left, as with
// a bare "?", the path becomes "/".
TEST(HTTPRequestParser, PathsOfTargets) {
    const std::vector<std::pair<const char*, const char*>> rows{
        {"/mcp", "/mcp"}, {"/mcp?x=1?y", "/mcp"}, {"/mcp?", "/mcp"}, {"?", "/"}, {"*", "*"},
        // The empty piece before "?" is dropped, so what follows stands as the path (and misses "/mcp").
        {"?/mcp", "/mcp"},
    };
    for (const auto& [target, path] : rows) {
        const Outcome outcome = parseWhole(QByteArray("POST ") + target + " HTTP/1.1\r\n\r\n");
        ASSERT_EQ(outcome.kind, Outcome::Kind::complete) << target;
        EXPECT_EQ(outcome.request.path, path) << target;
    }
}

TEST(HTTPRequestParser, BoundedHeadSearchAndTerminalStatus) {
    Incremental parser;
    // Without a blank line, 16384 bytes may still be the start of a head; the next byte settles
    // that it is too long.
    EXPECT_EQ(parser.append(QByteArray(16384, 'a')).kind, Outcome::Kind::incomplete);
    EXPECT_EQ(parser.append("a"), Outcome::invalid(431));
    // The terminator comes too late. A refusal is final, and the head is not parsed afterwards, as
    // the zero count shows.
    EXPECT_EQ(parser.append("\r\n\r\n"), Outcome::invalid(431));
    EXPECT_EQ(parser.headerParseCount(), 0);

    Incremental terminated;
    EXPECT_EQ(terminated.append("BAD\r\n\r\n"), Outcome::invalid(400));
    // A well-formed request does not revive a parser that has answered 400, so a new request needs
    // a new parser.
    EXPECT_EQ(terminated.append("POST /mcp HTTP/1.1\r\n\r\n"), Outcome::invalid(400));

    // An empty append looks at what is buffered again; the head is parsed once.
    Incremental waiting;
    // One of the two declared bytes is present, so the head is finished while the body is not.
    EXPECT_EQ(waiting.append(post("Content-Length: 2\r\n", "a")).kind, Outcome::Kind::incomplete);
    EXPECT_EQ(waiting.append({}).kind, Outcome::Kind::incomplete);
    EXPECT_EQ(waiting.append("b").request.body, "ab");
    EXPECT_EQ(waiting.headerParseCount(), 1);
}

// 100 chunks of 0x8000 (32768) bytes carry 3276800 bytes of data, below the body limit. The buffer
// must stay under twice `compactionOffset` meanwhile, so decoded chunks have to leave it as the
// body grows.
TEST(HTTPRequestParser, ChunkedBodyKeepsTheBufferSmall) {
    Incremental parser;
    ASSERT_EQ(parser.append(chunked("")).kind, Outcome::Kind::incomplete);
    const QByteArray chunk = "8000\r\n" + QByteArray(0x8000, 'c') + "\r\n";
    qsizetype largest = 0;
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(parser.append(chunk).kind, Outcome::Kind::incomplete);
        // Measured after each append, because the size at the end would hide an earlier peak.
        largest = std::max(largest, parser.bufferedBytes());
    }
    EXPECT_LT(largest, 2 * compactionOffset);
    const Outcome outcome = parser.append("0\r\n\r\n");
    ASSERT_EQ(outcome.kind, Outcome::Kind::complete);
    EXPECT_EQ(outcome.request.body.size(), 100 * 0x8000);
}

TEST(HTTPRequestParser, ChunkSizeLines) {
    struct Row {
        QByteArray line;
        // How many bytes the body may still take. A size equal to it fits ("A" is 10 of 10), one
        // above it gives 413 ("10" is 16 of 15).
        qint64 capacity;
        std::variant<qint64, HeadParseError> expected;
    };
    // In the fourth row the capacity is 2^40 and the size only 2^32, so it is the nine significant
    // digits that are refused, not the amount. A line without a digit before the extension or the
    // end is malformed.
    const std::vector<Row> rows{
        {"0", 0, qint64(0)},
        {"00000000ff", 255, qint64(255)},
        {"ffffffff", maxBodyBytes, HeadParseError{413}},
        {"100000000", qint64(1) << 40, HeadParseError{413}},
        {"10", 15, HeadParseError{413}},
        {"A;x", 10, qint64(10)},
        {";x", 10, HeadParseError{400}},
        {"", 10, HeadParseError{400}},
        {"a\rb", 100, HeadParseError{400}},
        {"\xff", 100, HeadParseError{400}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(parseChunkSize(row.line, row.capacity), row.expected) << row.line.toStdString();
}

TEST(HTTPRequestParser, AllowedOrigins) {
    const std::vector<std::pair<std::optional<QString>, bool>> rows{
        {std::nullopt, true},
        {"http://localhost", true},
        {"https://LOCALHOST:8443", true},
        {"http://127.0.0.1:3000", true},
        {"chrome-extension://[::1]", true},
        {"http://[::1]:6274", true},
        {"null", false},
        {"file:///tmp/page.html", false},
        {"localhost", false},
        {"http://127.0.0.2", false},
        {"http://localhost.evil.example", false},
        {"https://example.com", false},
    };
    for (const auto& [origin, allowed] : rows)
        EXPECT_EQ(isAllowedOrigin(origin), allowed) << origin.value_or("(none)").toStdString();
}

TEST(HTTPRequestParser, AllowedHosts) {
    struct Row {
        std::optional<QString> host;
        quint16 port;
        bool allowed;
    };
    // A port must be plain digits in range: a plus sign is refused, and so is a number too long
    // for any integer type. IPv6 needs its brackets with nothing but a port after them. The row
    // with a comma has the form the parser gives to two merged Host headers, so a second Host
    // cannot hide behind a good first one.
    const std::vector<Row> rows{
        {"127.0.0.1:47321", 47321, true},
        {"localhost:47321", 47321, true},
        {"LocalHost:47321", 47321, true},
        {"[::1]:47321", 47321, true},
        {"127.0.0.1", 80, true},
        {"localhost:", 80, true},
        {"[::1]", 80, true},
        {"127.0.0.1", 47321, false},
        {"127.0.0.1:47322", 47321, false},
        {"127.0.0.1:+47321", 47321, false},
        {"127.0.0.1:99999999999999999999999", 47321, false},
        {"rebound.example:47321", 47321, false},
        {"localhost.rebound.example:47321", 47321, false},
        {"127.0.0.1.rebound.example:47321", 47321, false},
        {"127.0.0.2:47321", 47321, false},
        {"[::ffff:127.0.0.1]:47321", 47321, false},
        {"::1:47321", 47321, false},
        {"[::1]x:47321", 47321, false},
        {"[::1:47321", 47321, false},
        {"127.0.0.1:47321, rebound.example:47321", 47321, false},
        {"", 80, false},
        {std::nullopt, 47321, false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(isAllowedHost(row.host, row.port), row.allowed) << row.host.value_or("(none)").toStdString();
}
