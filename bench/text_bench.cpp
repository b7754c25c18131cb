// Text tools: code detection plus highlighting of a 100 KB source text (budget 20 ms together) and reading a
// 1 MB RTF document (budget 50 ms); also the card-sized calls that run per drawn clip.
#include "core/text/CodeDetector.h"
#include "core/text/RichTextNormalizer.h"
#include "core/text/RtfReader.h"
#include "core/text/RtfWriter.h"
#include "core/text/SearchHighlighter.h"
#include "core/text/SyntaxHighlighter.h"
#include "core/text/TextTransform.h"

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace {
// Results of timed calls are added here. Because it is volatile, each store has to happen, so the
// optimiser cannot discard the work as unused.
volatile qsizetype sink = 0;

// Median wall time of `runs` calls, in milliseconds, after one warm-up call.
double medianMs(int runs, const std::function<void()>& body) {
    body();
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        body();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    // With an odd count this is the true middle: 21 runs give index 10. An even count would give
    // the upper of the two middle values. There must be at least one run.
    return times[times.size() / 2];
}

// A budget of 0 means none and prints the time alone. A missed budget shows only as OVER in the
// text; the exit code stays 0.
void report(const char* name, double ms, double budget = 0) {
    if (budget > 0)
        std::printf("%-52s %9.3f ms  (budget %.0f ms: %s)\n", name, ms, budget, ms <= budget ? "ok" : "OVER");
    else
        std::printf("%-52s %9.3f ms\n", name, ms);
}

// Repeats one block and cuts it to exactly the asked length, possibly in mid-token. The length
// counts UTF-16 units, which equal bytes here only while the block stays ASCII.
QString sourceText(qsizetype bytes) {
    const QString block = QStringLiteral(
        "import { render } from \"./view\";\n"
        "// Keeps the latest 200 items and renders them.\n"
        "export function update(items, limit = 200) {\n"
        "    const kept = items.slice(-limit).map((item) => ({ id: item.id, title: 'Item #' + item.id }));\n"
        "    if (kept.length === 0 || limit < 0x10) {\n"
        "        return null; /* nothing to show */\n"
        "    }\n"
        "    console.log(`rendering ${kept.length} items at ${3.25 * limit}px`);\n"
        "    return render(kept, { dark: true, size: 11.5 });\n"
        "}\n\n");
    QString text;
    while (text.size() < bytes)
        text += block;
    return text.left(bytes);
}

// Grows one document by 2000 pieces a pass and writes it all out again until the RTF is long
// enough, so the result may overshoot the asked size.
QByteArray rtfDocument(qsizetype bytes) {
    StyledText doc;
    const QString words[] = {"The ", "quick ", "brown ", "fox ", "jumps ", "over ", "the ", "lazy ", "dog; ",
                             "naïve ", "café ", "Grüße ", "日本語 ", "😀 "};
    int i = 0;
    QByteArray rtf;
    while (true) {
        for (int k = 0; k < 2000; ++k, ++i) {
            TextAttributes a;
            // The size changes with every step of i, so neighbouring pieces never share a font.
            // For i = 12 it is Helvetica, size 12, weight 700.
            a.font = StyledFont{i % 7 == 0 ? "Menlo" : "Helvetica", double(10 + i % 5), i % 3 == 0 ? 700 : 400,
                                i % 4 == 0, i % 7 == 0};
            if (i % 5 == 0)
                a.foreground = QColor(i % 256, 40, 200);
            if (i % 11 == 0)
                a.link = "https://example.com/" + QString::number(i);
            // The 14 must match the length of the word list. Every 40th piece ends a line.
            doc.append(words[i % 14] + (i % 40 == 0 ? "\n" : ""), a);
        }
        rtf = RtfWriter::write(doc);
        if (rtf.size() >= bytes)
            return rtf;
    }
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);

    const QString source = sourceText(100 * 1024);
    std::printf("source text: %lld UTF-16 units\n", static_cast<long long>(source.size()));
    const double detect = medianMs(21, [&] { sink = sink + int(*CodeDetector::detect(source)); });
    // The language is fixed so that detection stays out of this figure.
    const double highlight = medianMs(11, [&] {
        sink = sink + SyntaxHighlighter::highlight(source, CodeLanguage::javascript, true, 13, 1'000'000).runCount();
    });
    report("CodeDetector::detect (100 KB)", detect);
    report("SyntaxHighlighter::highlight (100 KB)", highlight);
    // Adds the two medians already measured; the pair is not run again for this line.
    report("detect + highlight (100 KB)", detect + highlight, 20);
    report("detect + highlight, card (2400 characters)", medianMs(101, [&] {
               // Detection gets the whole source even here; only the highlighter receives the 2400
               // limit.
               const auto language = CodeDetector::detect(source);
               sink = sink + SyntaxHighlighter::highlight(source, *language, false, 11.5, 2400).runCount();
           }));
    report("detect + highlight, preview (64000 characters)", medianMs(11, [&] {
               const auto language = CodeDetector::detect(source);
               sink = sink + SyntaxHighlighter::highlight(source, *language, false, 13, 64000).runCount();
           }));

    const QByteArray rtf = rtfDocument(1024 * 1024);
    std::printf("RTF document: %lld bytes\n", static_cast<long long>(rtf.size()));
    std::optional<StyledText> read;
    // The last result stays in read and is the input of the writer and normalizer cases, so this
    // must run before them.
    report("RtfReader::read (1 MB)", medianMs(11, [&] { read = RtfReader::read(rtf); }), 50);
    std::printf("  -> %lld characters, %lld runs\n", static_cast<long long>(read->length()), read->runCount());
    report("RtfWriter::write (same document)", medianMs(11, [&] { sink = sink + RtfWriter::write(*read).size(); }));
    report("RichTextNormalizer, card (2000 units)", medianMs(101, [&] {
               sink = sink + RichTextNormalizer::legibleAttributedString(*read, true, 13, 2000).runCount();
           }));

    const QString card = source.left(1600);
    // The sample holds "item" and "Item" but never "ITEM", so that term matches only when case is
    // ignored.
    report("SearchHighlighter::highlight (1600 characters, 2 terms)", medianMs(101, [&] {
               sink = sink + SearchHighlighter::highlight(card, {"ITEM", "render"}, false, 13).runCount();
           }));
    // Each repeated object ends in a comma, so the final 1 is needed to keep the array valid JSON;
    // the result of apply is dereferenced below.
    const QString json = "[" + QString("{\"id\": 12345, \"name\": \"caf\\u00e9\", \"ok\": true},").repeated(1500) + "1]";
    report("TextTransform formatJSON (~75 KB)",
           medianMs(11, [&] { sink = sink + TextTransforms::apply(TextTransform::formatJSON, json)->size(); }));
    return 0;
}
