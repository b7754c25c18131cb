// Capture timings through the whole path (fake pasteboard -> monitor -> classification -> blob, thumbnail and
// row in a real store): a 4K screenshot PNG and a 1 MB rich-text copy, with the longest time the main thread's
// event loop could not run meanwhile. Also the image ingest alone, and hostile copies: a tiny GIF that
// declares 10000 x 10000 pixels offered only as image/gif (time, main-thread gap and peak memory, measured
// first so the peak is its own), HTML built to exhaust the parser (refused) and the slowest HTML that the
// bounds still accept, and texts built to make a backtracking credential matcher quadratic.
#include "capture/CaptureRulesStore.h"
#include "capture/SecretDetector.h"
#include "core/text/HtmlReader.h"
#include "capture/ClipboardCapture.h"
#include "capture/ClipboardMonitor.h"
#include "media/BlobStore.h"
#include "core/Paths.h"
#include "core/NotificationCenter.h"
#include "core/UserDefaults.h"
#include "core/store/Database.h"
#include "core/text/RtfReader.h"
#include "core/text/RtfWriter.h"
#include "core/text/StyledText.h"
#include "platform/fake/FakePasteboard.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImageWriter>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <sys/resource.h>
#include <cstdio>
#include <vector>

namespace {

// Something like a desktop: panels, gradients and a lot of text, which is what screenshots compress like.
QByteArray screenshotPNG(int width, int height, int variant) {
    // Draws the same scene for each variant except for the number in the text lines. That number
    // makes the PNGs differ from run to run, so each copy brings new content.
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient background(0, 0, width, height);
    background.setColorAt(0, QColor(40, 60, 90));
    background.setColorAt(1, QColor(200, 120, 60));
    painter.fillRect(image.rect(), background);
    painter.setFont(QFont(QStringLiteral("DejaVu Sans"), 11));
    for (int window = 0; window < 6; ++window) {
        // The frames overlap like stacked windows. The last one starts at x = 80 + 5 * 520 = 2680
        // and is 1400 wide, so at 3840 pixels its right edge is clipped.
        const QRect frame(80 + window * 520, 100 + window * 180, 1400, 1000);
        painter.fillRect(frame, QColor(250, 250, 250));
        // Taking 970 off the bottom of a 1000-pixel frame leaves a title bar 30 pixels high.
        painter.fillRect(frame.adjusted(0, 0, 0, -970), QColor(60, 60, 70));
        painter.setPen(QColor(30, 30, 30));
        for (int line = 0; line < 55; ++line) {
            painter.drawText(frame.left() + 12, frame.top() + 50 + line * 17,
                             QStringLiteral("%1  The quick brown fox jumps over the lazy dog; 0123456789 run %2")
                                 .arg(line)
                                 .arg(variant));
        }
    }
    // Painting has to be finished before the image is encoded below.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "png").write(image);
    return bytes;
}

// About `bytes` of RTF: paragraphs with bold, italic, coloured and linked runs.
QByteArray richTextOfSize(qsizetype bytes, int variant, QString* plain) {
    // The styled text grows paragraph by paragraph and is written out as RTF now and then, until
    // that RTF reaches the wanted size. The result is therefore at least `bytes` long and can
    // overshoot by up to eight paragraphs.
    StyledText text;
    TextAttributes bold;
    bold.font = StyledFont{QStringLiteral("DejaVu Sans"), 12, StyledFont::boldWeight};
    TextAttributes body;
    body.font = StyledFont{QStringLiteral("DejaVu Serif"), 12};
    TextAttributes link = body;
    link.link = QStringLiteral("https://example.com/page");
    link.foreground = QColor(20, 60, 200);
    QByteArray rtf;
    for (int paragraph = 0; rtf.size() < bytes; ++paragraph) {
        text.append(QStringLiteral("Heading %1 of run %2\n").arg(paragraph).arg(variant), bold);
        for (int i = 0; i < 40; ++i) {
            text.append(QStringLiteral("Plain words in a sentence with caf\u00E9 and na\u00EFve spelling, "), body);
            text.append(QStringLiteral("a link"), link);
            text.append(QStringLiteral(". "), body);
        }
        text.append(QStringLiteral("\n"), body);
        // Each write serialises the whole text so far, so it is done only after paragraphs 8, 16,
        // 24 and so on. The loop can end only right after a write, which is why the returned RTF
        // and *plain describe the same text.
        if (paragraph % 8 == 7)
            rtf = RtfWriter::write(text);
    }
    *plain = text.text();
    return rtf;
}

// ru_maxrss is in KiB on Linux and is a high-water mark: it never falls during the process. A
// step's own peak shows only if nothing before it used more.
long peakResidentMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

double msOf(const std::function<void()>& work) {
    QElapsedTimer clock;
    clock.start();
    work();
    return clock.nsecsElapsed() / 1e6;
}

// Takes a copy because it sorts. The list must not be empty; with an even count it returns the
// upper of the two middle values.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The list must not be empty, since the end iterator would be dereferenced.
double maxOf(const std::vector<double>& values) {
    return *std::max_element(values.begin(), values.end());
}

// Runs the monitor's poll for one copy and spins the event loop until the capture has finished; records
// the elapsed time and the longest gap between ticks of a 1 ms timer on the main thread.
struct Rig {
    // Sits between the monitor and the real capture: it passes the copy on and wraps the done
    // callback, which is how run() learns that the capture is over.
    struct Tracking : CaptureHandler {
        ClipboardCapture* inner = nullptr;
        bool finished = false;
        void capture(ClipboardMonitor& m, const ClipboardSnapshot& s, const CaptureSession& session,
                     std::function<void()> done) override {
            // The callback keeps a pointer to this object, so the Rig has to outlive a capture
            // that is still running. It raises the flag first and then calls the monitor's own
            // callback.
            inner->capture(m, s, session, [this, done] {
                finished = true;
                done();
            });
        }
    };

    // The order of these members matters. root comes before db, whose path lies inside it, and db
    // before capture, which is built from it. Destruction runs the other way, so the directory is
    // removed after the database object is gone.
    QTemporaryDir root;
    Database db{root.filePath(QStringLiteral("store"))};
    UserDefaults defaults;
    FakePasteboard board;
    std::unique_ptr<ClipboardMonitor> monitor;
    ClipboardCapture capture{db};
    Tracking tracking;
    double pollMs = 0; // the longest poll on the main thread (the snapshot is read on the reader thread)

    Rig() {
        // Set before the monitor is built and started, so that it finds these values from the
        // beginning.
        defaults.set(QStringLiteral("hasCompletedOnboarding"), true);
        defaults.set(QStringLiteral("soundEffects"), false);
        monitor =
            std::make_unique<ClipboardMonitor>(board, defaults, NotificationCenter::defaultCenter(), &db, nullptr, [] {
                return ClipSource{QStringLiteral("org.example.Bench"), QStringLiteral("Bench")};
            });
        // Has to be set before the monitor can deliver a copy, because Tracking::capture calls
        // through this pointer unchecked.
        tracking.inner = &capture;
        monitor->setCaptureHandler(&tracking);
        monitor->start();
    }

    // Returns true only if the copy added exactly one clip to the store. With keepContents the
    // contents argument is ignored and the board is used as the caller prepared it.
    bool run(const QList<QPair<QString, QByteArray>>& contents, double* elapsedMs, double* stallMs,
             bool keepContents = false) {
        if (!keepContents)
            board.setContents(contents);
        tracking.finished = false;
        QElapsedTimer sinceTick;
        double stall = 0;
        QTimer ticker;
        ticker.setInterval(1);
        // A tick can run only when the main thread returns to its event loop, so the time between
        // two ticks is the time the loop was held up. An undisturbed loop shows about 1 ms; work
        // that blocks for 20 ms shows as a gap of at least 20 ms.
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            stall = std::max(stall, sinceTick.nsecsElapsed() / 1e6);
            sinceTick.restart();
        });
        const int before = db.totalClipCount();
        // Started before the ticker, because the first tick already reads it.
        sinceTick.start();
        ticker.start();
        // Handles events that are already waiting, so that their cost does not count towards the
        // elapsed time of this copy.
        QCoreApplication::processEvents();
        QElapsedTimer clock;
        clock.start();
        monitor->poll();
        pollMs = std::max(pollMs, clock.nsecsElapsed() / 1e6);
        // There is no time limit here: the loop relies on the poll leading to a capture whose done
        // callback runs.
        while (!tracking.finished) // sleeps until the next event, as the application's loop does
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        *elapsedMs = clock.nsecsElapsed() / 1e6;
        // Gives a tick that the last piece of work held up its turn. If the ticker were stopped
        // first, that gap would be missing from the stall.
        QCoreApplication::processEvents();
        ticker.stop();
        *stallMs = stall;
        return db.totalClipCount() == before + 1;
    }
};

} // namespace

int main(int argc, char** argv) {
    // Qt picks its platform plugin while the application object is built, so the variable has to
    // be set before that. A value the user has set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    Rig rig;
    if (!rig.db.isReady()) {
        std::printf("store not ready\n");
        return 1;
    }

    // First, while the process is small: a 35-byte GIF whose screen is 10000 x 10000, offered alone.
    {
        // Decoded in full at four bytes a pixel, such a picture would take 400 MB, which would
        // stand out in the peak printed below.
        QByteArray gif("GIF89a");
        gif += QByteArray::fromHex("10271027800000");       // screen 10000 x 10000, two colours
        gif += QByteArray::fromHex("000000ffffff");         // the colour table
        gif += QByteArray::fromHex("2c000000000100010000"); // one 1 x 1 frame
        gif += QByteArray::fromHex("0202440100") + QByteArray(";"); // its pixel, then the end
        const long before = peakResidentMiB();
        double elapsed = 0, stall = 0;
        // The type is offered with empty data, and the GIF itself is set as the board's fallback
        // image bytes. The run below has to keep this set-up, as it would otherwise replace the
        // contents with its empty list.
        rig.board.setContents({{QStringLiteral("com.compuserve.gif"), {}}});
        rig.board.setFallbackImageBytes(gif);
        const bool stored = rig.run({}, &elapsed, &stall, /*keepContents=*/true);
        std::printf("%lld-byte GIF declaring 10000 x 10000 offered alone: %s in %.0f ms, longest main-thread gap "
                    "%.1f ms, peak resident %ld MB (%ld MB before)\n",
                    (long long)gif.size(), stored ? "stored" : "refused", elapsed, stall, peakResidentMiB(), before);
    }

    // The event loop's own gaps with nothing to do: what the machine's load alone costs.
    {
        // Uses the same 1 ms ticker as Rig::run, so this figure can be held directly against the
        // gaps reported for the captures.
        QElapsedTimer sinceTick, clock;
        double idleGap = 0;
        QTimer ticker;
        ticker.setInterval(1);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            idleGap = std::max(idleGap, sinceTick.nsecsElapsed() / 1e6);
            sinceTick.restart();
        });
        sinceTick.start();
        clock.start();
        ticker.start();
        // The ticker also wakes this wait; without it the loop could sleep long past the two
        // seconds.
        while (clock.elapsed() < 2000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        std::printf("idle event loop, longest gap over 2 s: %.1f ms\n", idleGap);
    }

    // An odd count makes the median a measured value, here the fourth of seven in order.
    constexpr int runs = 7;
    // Drawn and encoded up front, so that neither is part of a timing. The ingest and the capture
    // measurements below share these pictures.
    std::vector<QByteArray> shots;
    for (int i = 0; i < runs; ++i)
        shots.push_back(screenshotPNG(3840, 2160, i));
    std::printf("4K screenshot PNG: %.1f KiB\n", shots.front().size() / 1024.0);

    // The ingest alone (fingerprint, blob, thumbnail), on the pool.
    std::vector<double> ingestMs;
    // A directory apart from the one given to the database, created here before the first ingest.
    const QString blobs = rig.root.filePath(QStringLiteral("ingest-blobs"));
    QDir().mkpath(blobs);
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer clock;
        clock.start();
        const auto uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        // The lambda holds references to the loop's variables, so the wait on the next line must
        // stay inside the iteration. The time includes handing the job to the pool.
        auto result = QtConcurrent::run([&] { return BlobStore::ingestImage(shots[i], uuid, blobs, blobs, {}, {}); });
        result.waitForFinished();
        ingestMs.push_back(clock.nsecsElapsed() / 1e6);
    }
    std::printf("image ingest alone (fingerprint + blob + thumbnail): median %.1f ms, max %.1f ms\n", median(ingestMs),
                maxOf(ingestMs));

    // One image row stored alone (the store's part of the path).
    {
        std::vector<double> insertMs;
        for (int i = 0; i < runs; ++i) {
            ClipItem clip;
            clip.kind = ClipKind::image;
            clip.uuid = Database::newUUIDString();
            clip.blobPath = clip.uuid + QStringLiteral(".png");
            // Derived from the fresh uuid, so each row has its own fingerprint. No image file is
            // written for blobPath; only the row is timed.
            clip.fingerprint = Fingerprint::text(clip.uuid);
            clip.meta = QStringLiteral("3840 \u00D7 2160");
            clip.createdAt = Date::now();
            QElapsedTimer clock;
            clock.start();
            rig.db.insertClip(clip, true, false);
            insertMs.push_back(clock.nsecsElapsed() / 1e6);
        }
        std::printf("store insert of an image row alone: median %.1f ms, max %.1f ms\n", median(insertMs),
                    maxOf(insertMs));
    }

    // The full path for the same pictures: the difference from the ingest figure above is what the
    // poll, the classification, the row and the event loop add.
    std::vector<double> imageMs, imageStall;
    for (int i = 0; i < runs; ++i) {
        double elapsed = 0, stall = 0;
        if (!rig.run({{PasteboardTypes::png, shots[i]}}, &elapsed, &stall)) {
            std::printf("image capture stored nothing\n");
            return 1;
        }
        imageMs.push_back(elapsed);
        imageStall.push_back(stall);
    }
    std::printf("4K PNG copy -> blob + thumbnail + row: median %.1f ms, max %.1f ms; "
                "longest main-thread gap %.1f ms\n",
                median(imageMs), maxOf(imageMs), maxOf(imageStall));

    // pollMs is the maximum over the runs so far, which are the GIF and the screenshots. The
    // rich-text and HTML copies come later and are not in it.
    std::printf("longest poll on the main thread (the read runs on the reader thread): %.1f ms\n", rig.pollMs);

    std::vector<double> rtfMs, rtfStall, htmlMs, htmlStall;
    for (int i = 0; i < runs; ++i) {
        QString plain;
        const QByteArray rtf = richTextOfSize(1024 * 1024, i, &plain);
        if (i == 0)
            std::printf("rich text: %.1f KiB RTF, %lld characters\n", rtf.size() / 1024.0, (long long)plain.size());
        // The single steps are timed once, on the first document, to show where the time of the
        // whole capture goes.
        if (i == 0) {
            QElapsedTimer clock;
            clock.start();
            const auto parsed = RtfReader::read(rtf);
            const double readMs = clock.nsecsElapsed() / 1e6;
            clock.restart();
            ClipItem clip;
            clip.kind = ClipKind::richText;
            clip.uuid = Database::newUUIDString();
            // The added word gives this row a text and fingerprint of its own, different from
            // those of the copy captured below. run() counts the clips afterwards, so the extra
            // row does not disturb its check.
            clip.text = plain + QStringLiteral(" probe");
            clip.fingerprint = Fingerprint::text(clip.text);
            const double hashMs = clock.nsecsElapsed() / 1e6;
            clock.restart();
            rig.db.insertClip(clip, true, false);
            const double insertMs = clock.nsecsElapsed() / 1e6;
            clock.restart();
            // The verdict is dropped; only the time matters here.
            CaptureRulesStore::evaluate(plain, QStringLiteral("org.example.Bench"), rig.defaults);
            const double rulesMs = clock.nsecsElapsed() / 1e6;
            clock.restart();
            Paths::writeFileAtomically(rig.root.filePath(QStringLiteral("probe.rtf")), rtf);
            std::printf("  parts: RTF read %.1f ms (%s), text fingerprint %.1f ms, row insert %.1f ms, rules and "
                        "secret test %.1f ms, atomic file write %.1f ms; document text %s the copied text\n",
                        readMs, parsed ? "ok" : "failed", hashMs, insertMs, rulesMs, clock.nsecsElapsed() / 1e6,
                        parsed && parsed->text() == plain ? "equals" : "differs from");
        }
        double elapsed = 0, stall = 0;
        // Offers both forms of one document, as a word processor's copy does.
        if (!rig.run({{PasteboardTypes::rtf, rtf}, {PasteboardTypes::string, plain.toUtf8()}}, &elapsed, &stall)) {
            std::printf("rich-text capture stored nothing\n");
            return 1;
        }
        rtfMs.push_back(elapsed);
        rtfStall.push_back(stall);

        QString html = QStringLiteral("<html><body>");
        // size() counts UTF-16 units. The markup is plain ASCII, so this equals the number of
        // UTF-8 bytes put on the board.
        for (int p = 0; html.size() < 1024 * 1024; ++p) {
            html += QStringLiteral("<h2>Heading %1 of run %2</h2><p>").arg(p).arg(i);
            for (int w = 0; w < 40; ++w)
                html +=
                    QStringLiteral("Plain words with <b>bold</b>, <i>italic</i> and <a href=\"https://example.com\">a "
                                   "link</a>. ");
            html += QStringLiteral("</p>");
        }
        html += QStringLiteral("</body></html>");
        if (!rig.run({{PasteboardTypes::html, html.toUtf8()}}, &elapsed, &stall)) {
            std::printf("HTML capture stored nothing\n");
            return 1;
        }
        htmlMs.push_back(elapsed);
        htmlStall.push_back(stall);
    }
    std::printf(
        "1 MB RTF + plain text copy -> blob + row: median %.1f ms, max %.1f ms; longest main-thread gap %.1f ms\n",
        median(rtfMs), maxOf(rtfMs), maxOf(rtfStall));
    std::printf("1 MB HTML copy -> RTF blob + row: median %.1f ms, max %.1f ms; longest main-thread gap %.1f ms\n",
                median(htmlMs), maxOf(htmlMs), maxOf(htmlStall));

    // Hostile HTML: refused before the parser, and the slowest shapes the bounds still let through.
    {
        const auto repeat = [](const QString& piece, int times) { return piece.repeated(times); };
        const auto table = [&](int rows, int cells, const QString& cell) {
            return "<table>" + repeat("<tr>" + repeat(cell, cells) + "</tr>", rows) + "</table>";
        };
        struct Shape {
            const char* name;
            QString html;
        };
        // The first table declares 20 * 65535 = 1,310,700 columns in each of 80 rows, from little
        // markup; the accepted grid comes to 10 rows of 10 * 100 columns, or 10,000 places. The
        // lists are never closed, so each lies inside the one before. "accepted" is only part of a
        // name: the outcome printed is what the reader returned.
        const QList<Shape> shapes = {
            {"33 KB of <td colspan=65535> rows", table(80, 20, QStringLiteral("<td colspan=65535>x</td>"))},
            {"160 KB of nested lists", repeat(QStringLiteral("<ul><li>item"), 13'400)},
            {"accepted: 2500 cells", table(250, 10, QStringLiteral("<td>cell</td>"))},
            {"accepted: grid of 10000 by spans", table(10, 10, QStringLiteral("<td colspan=100>x</td>"))},
            {"accepted: lists nested 100 deep", repeat(QStringLiteral("<ul><li>item"), 100)},
            {"accepted: 5000 paragraphs", repeat(QStringLiteral("<p>A short paragraph of text.</p>"), 5000)},
            {"accepted: 2500 cells, each with a list", table(250, 10, QStringLiteral("<td><ul><li>a<li>b</ul></td>"))},
        };
        for (const Shape& s : shapes) {
            QString refusal;
            bool read = false;
            const double ms = msOf([&] { read = HtmlReader::read(s.html, &refusal).has_value(); });
            std::printf("HTML %s (%lld KB): %s in %.1f ms\n", s.name, (long long)s.html.toUtf8().size() / 1024,
                        read ? "converted" : qPrintable(QStringLiteral("refused (%1)").arg(refusal)), ms);
        }
    }

    // Texts that make a backtracking credential matcher retry every start of one long run.
    for (const char* unit : {"-eyJ", "eyJaaaaaaaaaaa.", "-sk-", "xoxb-", "ghp_"}) {
        QString text;
        // Whole units are appended, so the text can end slightly above the limit: "xoxb-" stops at
        // 104,858 repeats, or 524,290 characters.
        while (text.size() < 512 * 1024)
            text += QLatin1String(unit);
        bool found = false;
        const double ms = msOf([&] { found = SecretDetector::containsSecret(text); });
        std::printf("credential scan of \"%s\" repeated to 512 KiB: %.1f ms (%s)\n", unit, ms,
                    found ? "found" : "none");
    }
    // The timings and the outcomes of the hostile inputs do not affect the exit status; it is 1
    // only when the store is not ready or an ordinary copy was not stored.
    return 0;
}
