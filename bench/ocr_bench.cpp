// Text recognition speed: a rendered 1920x1080 screenshot of text, recognised on one core.
#include "capture/TextRecognizer.h"

#include <QElapsedTimer>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <sched.h>
#include <vector>

namespace {

const char* const paragraph =
    "The quick brown fox jumps over the lazy dog while seven wizards quietly judge the boxing match. "
    "Clipboard history keeps every copied snippet, image and link so that nothing is lost between windows. "
    "Search finds images by the words they show once their text has been recognised in the background. ";

QStringList wrap(const QString& text, const QFontMetrics& fm, int width) {
    QStringList lines;
    QString line;
    for (const QString& word : text.split(u' ', Qt::SkipEmptyParts)) {
        QString candidate = line.isEmpty() ? word : line + u' ' + word;
        if (fm.horizontalAdvance(candidate) > width && !line.isEmpty()) {
            lines << line;
            line = word;
        } else {
            line = candidate;
        }
    }
    if (!line.isEmpty())
        lines << line;
    return lines;
}

// A desktop-like screenshot: a title bar, a sidebar, body text in two sizes and a code block.
QImage renderScreenshot(QStringList* words) {
    QImage image(1920, 1080, QImage::Format_RGB32);
    image.fill(QColor(246, 246, 246));
    QPainter p(&image);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.fillRect(0, 0, 1920, 36, QColor(48, 48, 52));
    QFont ui(QStringLiteral("DejaVu Sans"));
    ui.setPixelSize(14);
    p.setFont(ui);
    p.setPen(Qt::white);
    p.drawText(QRect(0, 0, 1920, 36), Qt::AlignCenter, QStringLiteral("Release notes - Text Editor"));
    p.fillRect(0, 36, 280, 1044, QColor(232, 232, 236));
    p.setPen(QColor(30, 30, 30));
    const QStringList sidebar = {"Documents", "Downloads", "Pictures", "Projects", "Archive", "Settings"};
    for (int i = 0; i < sidebar.size(); ++i)
        p.drawText(24, 80 + i * 30, sidebar[i]);

    QFont body(QStringLiteral("DejaVu Sans"));
    body.setPixelSize(15);
    p.setFont(body);
    QString text;
    for (int i = 0; i < 4; ++i)
        text += QString::fromLatin1(paragraph);
    const QStringList lines = wrap(text, QFontMetrics(body), 1560);
    int y = 80;
    for (const QString& line : lines) {
        p.drawText(320, y, line);
        y += 24;
    }
    QFont mono(QStringLiteral("DejaVu Sans Mono"));
    mono.setPixelSize(14);
    p.setFont(mono);
    p.fillRect(310, y, 1000, 8 * 22 + 16, QColor(40, 42, 54));
    p.setPen(QColor(230, 230, 230));
    const QStringList code = {"int main(int argc, char** argv) {",
                              "    QApplication app(argc, argv);",
                              "    auto window = makeWindow(settings);",
                              "    window->show();",
                              "    return app.exec();",
                              "}"};
    for (int i = 0; i < code.size(); ++i)
        p.drawText(330, y + 30 + i * 22, code[i]);
    p.end();
    for (const QString& w : text.split(u' ', Qt::SkipEmptyParts))
        *words << w;
    return image;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QGuiApplication app(argc, argv);

    // One core: the figure must hold for a single core, whatever the engine's own threading does.
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(sched_getcpu(), &set);
    sched_setaffinity(0, sizeof(set), &set);

    QStringList words;
    QImage shot = renderScreenshot(&words);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("screenshot.png"));
    shot.save(path);

    // Warm-up loads the language model once, as the long-lived queue does.
    (void)TextRecognizer::recognize(path);
    std::vector<double> times;
    QList<RecognizedLine> lines;
    const int runs = 3;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        lines = TextRecognizer::recognize(path);
        times.push_back(t.nsecsElapsed() / 1e9);
    }
    std::sort(times.begin(), times.end());
    if (qEnvironmentVariableIsSet("OCR_BENCH_VERBOSE"))
        for (const RecognizedLine& l : lines)
            std::printf("  [%.3f %.3f %.3f %.3f] %s\n", l.x, l.y, l.width, l.height, qPrintable(l.text));

    const QString recognised = RecognizedLine::joinedText(lines);
    int found = 0;
    for (const QString& w : words)
        if (recognised.contains(w))
            ++found;
    std::printf("ocr 1920x1080 screenshot, 1 core: median %.2f s (min %.2f, max %.2f) over %d runs; "
                "%lld lines, %d/%lld body words found; languages %s\n",
                times[times.size() / 2], times.front(), times.back(), runs, (long long)lines.size(), found,
                (long long)words.size(), qPrintable(TextRecognizer::activeLanguages()));
    return times[times.size() / 2] <= 3.0 ? 0 : 1;
}
