// libFuzzer harness: bytes → the AI tool server's request parser, delivered whole and again in pieces whose sizes
// the input's first byte chooses. Both deliveries must give the same answer, buffers stay within the limits, a
// complete body is never larger than allowed, and an invalid parser stays invalid.

#include "services/mcp/HTTPRequestParser.h"

#include <cstdio>
#include <cstdlib>

using namespace HTTPRequestParser;

namespace {

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "http_request_parser_fuzz: %s\n", what);
        std::abort();
    }
}

Outcome feed(QByteArrayView bytes, qsizetype piece) {
    Incremental parser;
    Outcome outcome;
    for (qsizetype at = 0; at < bytes.size(); at += piece) {
        outcome = parser.append(bytes.sliced(at, std::min(piece, bytes.size() - at)));
        check(parser.bufferedBytes() <= maxHeadBytes + 4 + maxBodyBytes + piece + compactionOffset,
              "buffer past its bounds");
        if (outcome.kind != Outcome::Kind::incomplete) {
            if (outcome.kind == Outcome::Kind::invalid)
                check(parser.append("x") == outcome, "invalid is not terminal");
            return outcome;
        }
    }
    return outcome;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const qsizetype piece = 1 + data[0] % 16;
    const QByteArrayView bytes(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));

    const Outcome whole = feed(bytes, std::max<qsizetype>(1, bytes.size()));
    const Outcome pieces = feed(bytes, piece);
    if (whole.kind == Outcome::Kind::complete)
        check(whole.request.body.size() <= maxBodyBytes, "body past the limit");
    if (whole.kind == Outcome::Kind::invalid)
        check(whole.status == 400 || whole.status == 413 || whole.status == 431 || whole.status == 501,
              "unexpected status");
    // Delivery matters only at the line limits: a head or chunk-size line just within its limit whose CR LF
    // arrives after the buffer already passed the limit. Both need thousands of bytes.
    if (whole != pieces)
        check(bytes.size() > maxChunkSizeLineBytes && pieces.kind == Outcome::Kind::invalid &&
                  (pieces.status == 400 || pieces.status == 431),
              "pieces and whole delivery disagree");
    return 0;
}
