// Pasting on a real X server: from paste() to the text arriving in another program's text field,
// with the activation wait (20 ms pauses until the target is the active window) told apart from the
// rest; the main-thread time of putting a 4K image clip on the clipboard; and what a reader's request
// for that image as PNG or TIFF costs: the TIFF conversion itself, the whole request, and the longest
// stretch the main thread went without a turn of its event loop meanwhile.
//
//   paste_bench [--pastes N]
// Without $DISPLAY it starts its own Xvfb and openbox; it skips (exit 0) when they are missing.
#include "core/UserDefaults.h"
#include "core/store/Database.h"
#include "model/PasteService.h"
#include "platform/x11/X11ActiveAppTracker.h"
#include "platform/x11/X11PasteKeystroke.h"
#include "platform/x11/X11Pasteboard.h"
#include "support/TargetProgram.h"
#include "support/PrivateXServer.h"

#include <QApplication>
#include <QBuffer>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

using SteadyClock = std::chrono::steady_clock;

double ms(SteadyClock::time_point from, SteadyClock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

double percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

void report(const char* name, const std::vector<double>& v) {
    std::printf("  %-44s p50 %7.2f ms   p95 %7.2f ms   max %7.2f ms\n", name, percentile(v, 0.5), percentile(v, 0.95),
                percentile(v, 1.0));
}

bool waitUntil(const std::function<bool()>& done, int timeoutMs = 10'000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

// The stand-in for another application: one text field that reports its text.
class Target : public TargetProgram {
public:
    Target() : TargetProgram(QStringLiteral(E2E_TARGET_BIN)) {}
};

// A 3840x2160 picture with the texture of a screenshot: flat panels, text and a photo-like area.
QByteArray screenshotPNG() {
    QImage image(3840, 2160, QImage::Format_RGB32);
    image.fill(QColor(236, 236, 238));
    QPainter p(&image);
    p.fillRect(0, 0, 3840, 80, QColor(40, 40, 44));
    p.setPen(Qt::black);
    QFont f = p.font();
    f.setPixelSize(28);
    p.setFont(f);
    for (int y = 140; y < 1400; y += 40)
        p.drawText(120, y, QStringLiteral("Line %1 of a document shown in a window, with ordinary words").arg(y));
    QRandomGenerator rng(7);
    for (int y = 1200; y < 2100; ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 2000; x < 3700; ++x)
            row[x] = qRgb((x / 7 + rng.bounded(24)) & 255, (y / 5 + rng.bounded(24)) & 255, ((x + y) / 11) & 255);
    }
    p.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "png").write(image);
    return png;
}

} // namespace

int main(int argc, char** argv) {
    int pastes = 40;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--pastes"))
            pastes = std::atoi(argv[i + 1]);
    }
    QTemporaryDir root;
    qputenv("XDG_DATA_HOME", root.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", root.filePath(QStringLiteral("config")).toUtf8());

    QProcess xvfb;
    QProcess wm;
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        if (QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty()) {
            std::puts("paste_bench: no X display, and no openbox for one of its own; skipped");
            return 0;
        }
        const QString display = startPrivateXServer(xvfb, "paste_bench", "1280x800x24");
        if (display.isEmpty())
            return 0;
        qputenv("DISPLAY", display.toUtf8());
        wm.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        QThread::sleep(1);
    }
    qunsetenv("WAYLAND_DISPLAY");
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);

    Database store(root.filePath(QStringLiteral("store")));
    UserDefaults defaults(root.filePath(QStringLiteral("settings.json")));
    defaults.set(QStringLiteral("soundEffects"), false);
    X11Pasteboard board;
    X11PasteKeystroke keys(false);
    X11ActiveAppTracker apps;
    if (!board.isValid() || !keys.isTrusted()) {
        std::puts("paste_bench: X11 clipboard or XTest unavailable; skipped");
        return 0;
    }
    int pauses = 0;
    PasteService service(board, defaults, &store, &keys, &apps, PasteService::Feedback{nullptr, [] {}},
                         [&](std::function<void()> resume) {
                             ++pauses;
                             QTimer::singleShot(PasteDelivery::pauseMilliseconds, Qt::PreciseTimer, &app,
                                                std::move(resume));
                         });

    Target target;
    Target panel; // has the keyboard before each paste, as our panel would
    if (!target.start() || !panel.start()) {
        std::puts("paste_bench: the target program did not start");
        return 1;
    }
    auto makeActive = [&](quint32 window) { return ::makeActive(keys, window, 20); };
    if (!makeActive(target.window)) {
        std::puts("paste_bench: the target window could not be activated");
        return 1;
    }
    service.rememberTargetApp();

    struct Run {
        std::vector<double> total, delivered, arrival, ownWaits, beyond;
    };
    auto measure = [&](bool fromPanel, Run& run) {
        for (int n = 0; n < pastes; ++n) {
            if (!makeActive(fromPanel ? panel.window : target.window))
                return false;
            QThread::msleep(30);
            QCoreApplication::processEvents();
            const QString marker = QStringLiteral(" paste-%1-%2").arg(fromPanel).arg(n);
            const QString expected = target.text + marker;
            ClipItem clip;
            clip.text = marker;
            pauses = 0;
            std::optional<bool> sent;
            SteadyClock::time_point deliveredAt;
            const auto start = SteadyClock::now();
            service.paste({clip}, false, false, false, [&](bool ok) {
                sent = ok;
                deliveredAt = SteadyClock::now();
            });
            if (!waitUntil([&] { return sent.has_value() && target.text == expected; })) {
                std::printf("paste %d did not arrive (sent: %d)\n", n, sent.value_or(false));
                return false;
            }
            const double total = ms(start, target.changedAt);
            run.total.push_back(total);
            run.delivered.push_back(ms(start, deliveredAt));
            run.arrival.push_back(ms(deliveredAt, target.changedAt));
            run.ownWaits.push_back(pauses * double(PasteDelivery::pauseMilliseconds));
            run.beyond.push_back(total - pauses * double(PasteDelivery::pauseMilliseconds));
        }
        return true;
    };

    Run fromPanel;
    Run alreadyActive;
    if (!measure(true, fromPanel) || !measure(false, alreadyActive))
        return 1;
    std::printf("paste() to text in the target window, %d pastes each:\n", pastes);
    std::puts(" another window active first (the target must be activated):");
    report("paste() -> text arrives", fromPanel.total);
    report("  of which activation pauses (20 ms each)", fromPanel.ownWaits);
    report("  beyond those pauses", fromPanel.beyond);
    report("  paste() -> keystroke sent", fromPanel.delivered);
    report("  keystroke sent -> text arrives", fromPanel.arrival);
    std::puts(" target already active:");
    report("paste() -> text arrives", alreadyActive.total);
    report("  of which activation pauses", alreadyActive.ownWaits);
    report("  keystroke sent -> text arrives", alreadyActive.arrival);

    // A 4K image clip: the write on the main thread, then TIFF made when a reader asks for it.
    const QByteArray png = screenshotPNG();
    QFile blob(store.blobsPath() + QStringLiteral("/screen.png"));
    if (!blob.open(QIODevice::WriteOnly) || blob.write(png) != png.size())
        return 1;
    blob.close();
    ClipItem image;
    image.kind = ClipKind::image;
    image.blobPath = QStringLiteral("screen.png");
    std::vector<double> writes;
    for (int n = 0; n < 20; ++n) {
        const auto start = SteadyClock::now();
        service.writeToPasteboard({image}, false);
        writes.push_back(ms(start, SteadyClock::now()));
        QCoreApplication::processEvents();
    }
    std::printf("4K image clip (3840x2160, PNG %.1f MB):\n", png.size() / 1e6);
    report("writeToPasteboard on the main thread", writes);
    // The conversion alone, on this thread: what a reader's request for TIFF costs somebody.
    std::vector<double> renders;
    for (int n = 0; n < 3; ++n) {
        const QList<PasteboardItem> items = PasteService::pasteboardItems(image, false, store.blobsPath());
        std::shared_ptr<LazyData> lazy;
        for (const auto& r : items.value(0).representations) {
            if (r.lazy)
                lazy = r.lazy;
        }
        if (!lazy)
            break;
        const auto start = SteadyClock::now();
        const std::optional<QByteArray> bytes = lazy->get();
        renders.push_back(ms(start, SteadyClock::now()));
        if (!bytes)
            break;
    }
    report("TIFF made from the PNG (decode + encode)", renders);

    // xclip asks for PNG, then TIFF, while a 5 ms timer measures how long the event loop goes without a turn.
    for (const char* format : {"png", "tiff"}) {
        std::vector<double> whole;
        std::vector<double> stalls;
        for (int n = 0; n < 3; ++n) {
            service.writeToPasteboard({image}, false);
            QCoreApplication::processEvents();
            QProcess xclip;
            double longestGap = 0;
            auto last = SteadyClock::now();
            QTimer tick;
            tick.setTimerType(Qt::PreciseTimer);
            QObject::connect(&tick, &QTimer::timeout, [&] {
                const auto now = SteadyClock::now();
                longestGap = std::max(longestGap, ms(last, now));
                last = now;
            });
            // Into a file: reading 25 MB through a pipe would cost this thread time the owner does not spend.
            const QString received = root.filePath(QStringLiteral("received"));
            xclip.setStandardOutputFile(received);
            const auto start = SteadyClock::now();
            xclip.start(QStringLiteral("xclip"),
                        {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                         QStringLiteral("-t"), QStringLiteral("image/") + QLatin1String(format)});
            if (!xclip.waitForStarted(5000))
                break;
            last = SteadyClock::now();
            tick.start(5);
            waitUntil([&] { return xclip.state() == QProcess::NotRunning; }, 60'000);
            tick.stop();
            whole.push_back(ms(start, SteadyClock::now()));
            stalls.push_back(longestGap);
            if (n == 0)
                std::printf("  image/%s on request: %.1f MB\n", format, QFileInfo(received).size() / 1e6);
        }
        report("  requested by xclip -> received", whole);
        report("  longest main-thread stall meanwhile", stalls);
    }

    // The same probe on an idle loop for a second: what this machine's load alone adds.
    std::vector<double> idle;
    for (int n = 0; n < 3; ++n) {
        double longestGap = 0;
        auto last = SteadyClock::now();
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const auto now = SteadyClock::now();
            longestGap = std::max(longestGap, ms(last, now));
            last = now;
        });
        tick.start(5);
        const QDeadlineTimer second(1000);
        waitUntil([&] { return second.hasExpired(); });
        idle.push_back(longestGap);
    }
    report("  the same probe, idle for 1 s", idle);
    if (wm.state() != QProcess::NotRunning) {
        wm.kill();
        wm.waitForFinished(5000);
    }
    return 0;
}
