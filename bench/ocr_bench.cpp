// Text recognition speed: a rendered 1920x1080 screenshot of text, recognised on one core; then the
// recognition queue over a store of such screenshots: how long the main thread is ever kept from its
// event loop, and how many recognitions ever run at once. Last, the peak memory of recognising a
// 9000x9000 image full of text, measured in a child process that does nothing else.
//
//   ocr_bench [--peak PNG]   (--peak: recognise the file and print this process's peak resident size)
#include "capture/ocr/TextRecognitionQueue.h"
#include "capture/ocr/TextRecognizer.h"
#include "core/NotificationCenter.h"
#include "core/Paths.h"
#include "core/UserDefaults.h"
#include "core/store/Database.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <sched.h>
#include <sys/resource.h>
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

double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Times every event the main thread handles, in CPU time of that thread (wall time on a shared machine
// would count other processes' turns as ours).
class TimedApp : public QGuiApplication {
public:
    using QGuiApplication::QGuiApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        if (!measuring)
            return QGuiApplication::notify(receiver, event);
        const double start = threadCpuMs();
        const bool result = QGuiApplication::notify(receiver, event);
        const double spent = threadCpuMs() - start;
        longestEventMs = std::max(longestEventMs, spent);
        totalMs += spent;
        return result;
    }
    bool measuring = false;
    double longestEventMs = 0;
    double totalMs = 0;
};

long peakResidentMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

// A 9000 x 9000 page of body text (about 370 lines of 16 px type), saved as PNG.
void saveLargeTextImage(const QString& path) {
    QImage image(9000, 9000, QImage::Format_Grayscale8);
    image.fill(255);
    QPainter p(&image);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(16);
    p.setFont(font);
    for (int y = 30, n = 0; y < image.height(); y += 24, ++n)
        p.drawText(20, y, QStringLiteral("%1 ").arg(n) + QString::fromLatin1(paragraph).repeated(3));
    p.end();
    image.save(path);
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && qstrcmp(argv[1], "--peak") == 0) {
        QCoreApplication app(argc, argv);
        const long before = peakResidentMiB();
        QElapsedTimer t;
        t.start();
        const auto lines = TextRecognizer::recognize(QString::fromLocal8Bit(argv[2]));
        std::printf("%ld %ld %lld %.1f\n", before, peakResidentMiB(), (long long)lines.size(), t.nsecsElapsed() / 1e9);
        return 0;
    }
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    TimedApp app(argc, argv);

    cpu_set_t allCores;
    sched_getaffinity(0, sizeof(allCores), &allCores);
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
    const bool fastEnough = times[times.size() / 2] <= 3.0;

    // The queue, with the machine's cores as the application has them.
    sched_setaffinity(0, sizeof(allCores), &allCores);
    Paths::setDataRootOverride(dir.filePath(QStringLiteral("data")));
    Database db(dir.filePath(QStringLiteral("store")));
    UserDefaults defaults;
    const QByteArray png = [&] {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    const int images = 6;
    for (int i = 0; i < images; ++i) {
        ClipItem clip;
        clip.kind = ClipKind::image;
        clip.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        clip.blobPath = clip.uuid + QStringLiteral(".png");
        clip.fingerprint = Fingerprint::data(clip.uuid.toUtf8());
        clip.createdAt = Date::now();
        QFile f(db.blobsPath() + QLatin1Char('/') + *clip.blobPath);
        f.open(QIODevice::WriteOnly);
        f.write(png);
        f.close();
        db.insertClip(clip, false, false);
    }
    std::atomic<int> running{0};
    std::atomic<int> mostAtOnce{0};
    TextRecognitionQueue queue(db, defaults, NotificationCenter::defaultCenter(), [&](const QString& file) {
        const int now = ++running;
        mostAtOnce = std::max(mostAtOnce.load(), now);
        auto result = TextRecognizer::recognize(file);
        --running;
        return result;
    });
    QElapsedTimer passTime;
    passTime.start();
    // Requests while the pass runs merge into one follow-up pass.
    double longestCallMs = 0;
    for (int i = 0; i < 5; ++i) {
        const double start = threadCpuMs();
        queue.schedule(0);
        longestCallMs = std::max(longestCallMs, threadCpuMs() - start);
    }
    app.measuring = true;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!queue.isRunning())
            app.quit();
    });
    poll.start(20);
    app.exec();
    const double seconds = passTime.nsecsElapsed() / 1e9;
    app.measuring = false;
    std::printf("ocr queue: %d screenshots in %.2f s (%d passes), at most %d recognition(s) at once; "
                "main thread: longest event %.3f ms, longest schedule() %.3f ms, %.2f ms in all (thread CPU time)\n",
                images, seconds, int(queue.passesStarted()), mostAtOnce.load(), app.longestEventMs, longestCallMs,
                app.totalMs);
    const bool queueOk = mostAtOnce.load() == 1 && db.imagesNeedingOCR(10).isEmpty();

    // Memory: a child process recognises a 9000 x 9000 page; the bound is 300 MB for any accepted image.
    const QString large = dir.filePath(QStringLiteral("large.png"));
    saveLargeTextImage(large);
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--peak"), large});
    child.waitForFinished(-1);
    long before = 0, peak = 0;
    long long lineCount = 0;
    double seconds9k = 0;
    const bool measured = std::sscanf(child.readAllStandardOutput().constData(), "%ld %ld %lld %lf", &before, &peak,
                                      &lineCount, &seconds9k) == 4;
    std::printf("ocr 9000x9000 page of text: peak resident %ld MB (%ld MB before recognising), %lld lines in "
                "%.1f s (bound 300 MB: %s)\n",
                peak, before, lineCount, seconds9k, measured && peak < 300 ? "met" : "NOT met");
    return fastEnough && queueOk && measured && peak < 300 ? 0 : 1;
}
