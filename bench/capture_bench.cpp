// Clipboard capture on a real X server: from the moment another X client owns the clipboard to the
// clip's row in the store (1 KB texts); a 4 MB random printable text followed by three copies a second
// apart (its insert time, whether all four are kept, how late the next copy's row is, the longest wait of
// a main-thread store read made every 10 ms and the longest main-thread stall meanwhile); the existence walk
// over a 100,000-entry file list; the CPU the idle monitor costs; and a 20 MB text copied with xclip and
// refused for its size (the read that takes its transfer to the end, and another program's paste after it).
//
//   capture_bench [--copies N] [--idle-seconds S]
// Without $DISPLAY it starts its own Xvfb; it skips (exit 0) when there is none.
#include "capture/ClipboardCapture.h"
#include "capture/ClipboardMonitor.h"
#include "capture/ClipboardSnapshot.h"
#include "core/Clock.h"
#include "core/FileProbe.h"
#include "core/InputLimits.h"
#include "core/NotificationCenter.h"
#include "core/Paths.h"
#include "core/UserDefaults.h"
#include "core/store/Database.h"
#include "platform/x11/X11Pasteboard.h"
#include "support/ClipboardOwner.h"
#include "support/XcbHelpers.h"
#include "support/PrivateXServer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <random>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>
#include <xcb/xcb.h>

namespace {

using SteadyClock = std::chrono::steady_clock;

double percentile(std::vector<double> v, double p) {
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

using Owner = BenchClipboard::Owner;

// Notes when the monitor hands a snapshot on (after the poll saw the change and read it).
class TimingHandler : public CaptureHandler {
public:
    explicit TimingHandler(CaptureHandler& inner) : inner(inner) {}
    void capture(ClipboardMonitor& monitor, const ClipboardSnapshot& snapshot, const CaptureSession& session,
                 std::function<void()> done) override {
        handedOn = SteadyClock::now();
        inner.capture(monitor, snapshot, session, std::move(done));
    }
    CaptureHandler& inner;
    SteadyClock::time_point handedOn;
};

// The longest gap between ticks of a 2 ms main-thread timer: how long the main thread was held.
class StallMeter {
public:
    StallMeter() {
        timer.setInterval(2);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const auto now = SteadyClock::now();
            longest = std::max(longest, std::chrono::duration<double, std::milli>(now - last).count());
            last = now;
        });
        last = SteadyClock::now();
        timer.start();
    }
    double longestMs() const { return longest; }
    // Leaves out a stretch the bench itself held the main thread (handing the owner its next copy).
    void skip() { last = SteadyClock::now(); }

private:
    QTimer timer;
    SteadyClock::time_point last;
    double longest = 0;
};

// A main-thread store read every 10 ms, as the panel, the menus and the actions make them (a clip, the
// pinboards, the concealed clips, the clip count in turn): the longest one.
class ReadMeter {
public:
    explicit ReadMeter(Database& store) {
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [this, &store] {
            const auto start = SteadyClock::now();
            switch (reads++ % 4) {
            case 0:
                store.fetchClip(1);
                break;
            case 1:
                store.fetchPinboards();
                break;
            case 2:
                store.concealedClipIDs();
                break;
            default:
                store.totalClipCount();
                break;
            }
            longest = std::max(longest, std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count());
        });
        timer.start();
    }
    double longestMs() const { return longest; }
    int count() const { return reads; }

private:
    QTimer timer;
    int reads = 0;
    double longest = 0;
};

// What `tr -dc '[:print:]' < /dev/urandom | head -c N` gives.
std::string randomPrintable(size_t bytes) {
    std::mt19937 rng(42);
    std::string out(bytes, ' ');
    for (char& c : out) {
        c = static_cast<char>(0x20 + rng() % 95);
    }
    return out;
}

std::string kilobyteText(int n) {
    std::string s = "capture bench copy " + std::to_string(n) + " ";
    const char* words[] = {"alpha ", "bravo ", "charlie ", "delta ", "echo ", "foxtrot ", "golf "};
    for (int i = 0; s.size() < 1024; ++i) {
        s += words[(i * 7 + n) % 7];
    }
    s.resize(1024);
    return s;
}

} // namespace

int main(int argc, char** argv) {
    int copies = 40;
    int idleSeconds = 60;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--copies")) {
            copies = std::atoi(argv[i + 1]);
        } else if (!std::strcmp(argv[i], "--idle-seconds")) {
            idleSeconds = std::atoi(argv[i + 1]);
        }
    }

    QTemporaryDir root;
    qputenv("XDG_DATA_HOME", root.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", root.filePath(QStringLiteral("config")).toUtf8());
    QCoreApplication app(argc, argv);

    QProcess xvfb;
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        const QString display = startPrivateXServer(xvfb, "capture_bench", "640x480x24");
        if (display.isEmpty())
            return 0;
        qputenv("DISPLAY", display.toUtf8());
    }

    Paths::setDataRootOverride(root.filePath(QStringLiteral("store")));
    Database database(root.filePath(QStringLiteral("store")));
    UserDefaults defaults;
    defaults.set(QStringLiteral("hasCompletedOnboarding"), true);
    defaults.set(QStringLiteral("soundEffects"), false);
    X11Pasteboard board;
    if (!board.isValid()) {
        std::puts("capture_bench: X11 clipboard unavailable; skipped");
        return 0;
    }
    ClipboardCapture classifying(database);
    TimingHandler handler(classifying);
    ClipboardMonitor monitor(board, defaults, NotificationCenter::defaultCenter(), &database, nullptr, [] {
        return ClipSource{QStringLiteral("org.example.Bench"), QStringLiteral("Bench")};
    });
    monitor.setCaptureHandler(&handler);
    monitor.start();

    SteadyClock::time_point stored;
    qint64 storedID = 0;
    QObject context;
    NotificationCenter::defaultCenter().observe(Notifications::clipboardDidCapture, &context, [&](const QVariant& v) {
        stored = SteadyClock::now();
        storedID = v.toLongLong();
    });

    std::vector<double> latencies;
    std::vector<double> readTimes;
    std::vector<double> storeTimes;
    {
        Owner owner;
        for (int n = 0; n < copies; ++n) {
            storedID = 0;
            const std::string text = kilobyteText(n);
            SteadyClock::time_point taken = owner.copy(text);
            QDeadlineTimer deadline(10'000);
            while (storedID == 0 && !deadline.hasExpired()) {
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
            }
            if (storedID == 0) {
                std::printf("copy %d was not stored within 10 s\n", n);
                return 1;
            }
            latencies.push_back(std::chrono::duration<double, std::milli>(stored - taken).count());
            storeTimes.push_back(std::chrono::duration<double, std::milli>(stored - handler.handedOn).count());
            // Spread the copies over the poll phase.
            QThread::msleep(97 + (n * 37) % 200);
            QCoreApplication::processEvents();
        }
        // The read alone, on the same change, outside the poll.
        for (int n = 0; n < 20; ++n) {
            auto start = SteadyClock::now();
            auto snap = ClipboardSnapshot::read(board, board.changeCount(), {}, std::nullopt, ::Clock::system());
            readTimes.push_back(std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count());
            if (!snap || !snap->plainText) {
                std::puts("snapshot read failed");
                return 1;
            }
        }
    }

    // A slow store: a 4 MB random printable text, then three 1 KB copies a second apart while it is stored.
    double bigStall = 0;
    double bigCopyToStored = 0;
    double nextCopyToStored = 0;
    double longestRead = 0;
    int reads = 0;
    int keptOfFour = 0;
    {
        const std::string big = randomPrintable(4'000'000);
        std::vector<std::string> texts = {big};
        for (int n = 0; n < 3; ++n) {
            texts.push_back(kilobyteText(1000 + n));
        }
        std::vector<qint64> ids;
        std::vector<SteadyClock::time_point> storedAt;
        QObject collect;
        NotificationCenter::defaultCenter().observe(Notifications::clipboardDidCapture, &collect,
                                                    [&](const QVariant& v) {
                                                        ids.push_back(v.toLongLong());
                                                        storedAt.push_back(SteadyClock::now());
                                                    });
        Owner owner;
        StallMeter stall;
        ReadMeter storeReads(database);
        std::vector<SteadyClock::time_point> taken;
        taken.push_back(owner.copy(texts[0]));
        stall.skip();
        for (int n = 1; n < 4; ++n) {
            QDeadlineTimer second(1000);
            while (!second.hasExpired()) {
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
            }
            taken.push_back(owner.copy(texts[n]));
            stall.skip();
        }
        QDeadlineTimer deadline(600'000);
        while (ids.size() < 4 && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
        bigStall = stall.longestMs();
        longestRead = storeReads.longestMs();
        reads = storeReads.count();
        // Each stored row to the copy it came from.
        for (size_t i = 0; i < ids.size(); ++i) {
            const std::optional<ClipItem> row = database.fetchClip(ids[i]);
            for (size_t n = 0; row && n < texts.size(); ++n) {
                if (row->text != QString::fromStdString(texts[n])) {
                    continue;
                }
                const double late = std::chrono::duration<double, std::milli>(storedAt[i] - taken[n]).count();
                if (n == 0) {
                    bigCopyToStored = late;
                } else if (n == 1) {
                    nextCopyToStored = late;
                }
            }
        }
        const QList<ClipItem> all = database.fetchAllClips(false);
        for (const std::string& t : texts) {
            const QString text = QString::fromStdString(t);
            keptOfFour += std::any_of(all.begin(), all.end(), [&](const ClipItem& c) { return c.text == text; });
        }
    }
    // The store's insert of such a text alone.
    double bigInsert = 0;
    {
        ClipItem clip;
        clip.kind = ClipKind::text;
        clip.text = QString::fromStdString(randomPrintable(4'000'000));
        clip.text[0] = QLatin1Char('#'); // another text than the copy's
        clip.fingerprint = Fingerprint::text(clip.text);
        clip.uuid = Database::newUUIDString();
        clip.createdAt = ::Clock::system().now();
        const auto start = SteadyClock::now();
        database.insertClip(clip, true, false);
        bigInsert = std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
    }

    // The existence walk of a copied list of 100,000 files, none of which exists but the last.
    double listWalk = 0;
    {
        QStringList paths;
        for (int i = 0; i < 100'000; ++i) {
            paths << root.filePath(QStringLiteral("nowhere/file-%1.txt").arg(i));
        }
        paths.back() = root.path();
        const auto start = SteadyClock::now();
        const auto kinds = FileProbe::look(paths, QDeadlineTimer(60'000), true);
        listWalk = std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
        if (kinds.back() != FileProbe::Kind::directory) {
            std::puts("file list walk did not reach the end");
            return 1;
        }
    }

    const double bound = ClipboardMonitor::pollIntervalMs + 30.0;
    std::printf("copy to stored row, 1 KB text, %d copies (poll interval %d ms):\n", copies,
                ClipboardMonitor::pollIntervalMs);
    std::printf("  p50 %.1f ms  p95 %.1f ms  max %.1f ms  (bound %.0f ms: %s)\n", percentile(latencies, 0.5),
                percentile(latencies, 0.95), percentile(latencies, 1.0), bound,
                percentile(latencies, 1.0) <= bound ? "met" : "NOT met");
    std::printf("  hand-off to stored row (rules, insert, notification): p50 %.2f ms  max %.2f ms\n",
                percentile(storeTimes, 0.5), percentile(storeTimes, 1.0));
    std::printf("  snapshot read of the same change: p50 %.2f ms  max %.2f ms\n", percentile(readTimes, 0.5),
                percentile(readTimes, 1.0));

    std::printf("4 MB random printable text, then three copies a second apart while it is stored:\n");
    std::printf("  kept %d of 4 copies; the big copy to its stored row %.0f ms; store insert of such a text alone "
                "%.0f ms\n",
                keptOfFour, bigCopyToStored, bigInsert);
    std::printf("  the copy 1 s after it to its stored row %.0f ms (bound 1000 ms: %s)\n", nextCopyToStored,
                nextCopyToStored <= 1000 ? "met" : "NOT met");
    std::printf("  main-thread store reads every 10 ms: %d, the longest %.1f ms (bound 50 ms: %s); longest main-thread "
                "stall %.1f ms\n",
                reads, longestRead, longestRead <= 50 ? "met" : "NOT met", bigStall);
    std::printf("file list of 100,000 entries: existence walk %.0f ms (on the reader thread, in slices of %d)\n",
                listWalk, FileProbe::batchSize);

    // Idle: nothing changes; only the poll timer runs.
    QTimer::singleShot(1000, &app, [] {}); // let the owner's departure settle
    QDeadlineTimer settle(1000);
    while (!settle.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    }
    const double cpuStart = cpuSeconds();
    const auto wallStart = SteadyClock::now();
    QTimer::singleShot(idleSeconds * 1000, &app, &QCoreApplication::quit);
    app.exec();
    const double wall = std::chrono::duration<double>(SteadyClock::now() - wallStart).count();
    const double cpu = cpuSeconds() - cpuStart;
    std::printf("idle monitor: %.3f s CPU over %.1f s = %.3f%% of one core (bound 0.5%%: %s)\n", cpu, wall,
                100.0 * cpu / wall, 100.0 * cpu / wall < 0.5 ? "met" : "NOT met");
    monitor.stop();

    // A 20 MB text copied with xclip, refused for its size: the read that takes the refused transfer to its
    // end, then another program's paste of the same copy.
    {
        QFile file(root.filePath(QStringLiteral("big.txt")));
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray(20'000'000, 'y'));
        file.close();
        QProcess copy;
        const qint64 before = board.changeCount();
        copy.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                             QStringLiteral("-i"), file.fileName()});
        if (!copy.waitForFinished(10'000) || copy.exitCode() != 0) {
            std::puts("refused 20 MB xclip copy: xclip unavailable; skipped");
        } else {
            QDeadlineTimer owned(10'000);
            while (board.changeCount() == before && !owned.hasExpired()) {
                QThread::msleep(5);
            }
            const auto start = SteadyClock::now();
            const bool refused = !board.string(PasteboardTypes::string, InputLimits::maxTextBytes + 1);
            const double drain = std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
            QProcess paste;
            const auto pasteStart = SteadyClock::now();
            paste.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"),
                                                  QStringLiteral("clipboard")});
            const bool ended = paste.waitForFinished(60'000);
            const double pasteMs = std::chrono::duration<double, std::milli>(SteadyClock::now() - pasteStart).count();
            const qsizetype pasted = paste.readAllStandardOutput().size();
            if (!ended) {
                paste.kill();
                paste.waitForFinished(5000);
            }
            std::printf("refused 20 MB xclip copy: %s, its read and drain %.0f ms; xclip -o then got %lld bytes in "
                        "%.0f ms%s\n",
                        refused ? "refused" : "NOT refused", drain, static_cast<long long>(pasted), pasteMs,
                        ended ? "" : " and did not end");
        }
    }

    if (xvfb.state() == QProcess::Running) {
        xvfb.kill();
        xvfb.waitForFinished(5000);
    }
    return 0;
}
