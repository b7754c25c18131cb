// libFuzzer harness: arbitrary bytes → RtfReader. Any crash, sanitizer report or broken run invariant aborts;
// what the reader produces is also written back out and must read again.

#include "core/text/RtfReader.h"
#include "core/text/RtfWriter.h"

#include <cstdio>
#include <cstdlib>

namespace {

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "rtf_reader_fuzz: %s\n", what);
        std::abort();
    }
}

void checkRuns(const StyledText& text) {
    qsizetype covered = 0;
    for (const StyledRun& run : text.runs()) {
        check(run.start == covered && run.length > 0, "runs are not contiguous");
        covered = run.end();
    }
    check(covered == text.length(), "runs do not cover the text");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    QString error;
    const auto text = RtfReader::read(input, &error);
    if (!text) {
        check(!error.isEmpty(), "failure without a message");
        return 0;
    }
    checkRuns(*text);
    const auto again = RtfReader::read(RtfWriter::write(*text));
    check(again.has_value(), "written RTF does not read back");
    check(again->text() == text->text(), "written RTF reads back different text");
    checkRuns(*again);
    return 0;
}
