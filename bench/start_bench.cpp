// The real program started again and again on its own Xvfb over a history of 100,000 clips: the time from
// its start to capture running, its resident memory once it has settled (before any page was shown), and
// whether the web engine is in it. `--program PATH` measures another build (an older one, to compare);
// `--rounds N` (default 10; the first round is cold); `--clips N`. Skips (exit 0) without Xvfb.
#include "support/BenchOptions.h"
#include "support/BenchProbes.h"
#include "support/ClipGenerator.h"
#include "support/PrivateXServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sqlite3.h>
#include <vector>

namespace {

// Sorts its own copy, so the caller's order stays, and takes the nearest rank: of nine values p
// 0.5 gives int(0.5 * 8 + 0.5) = 4, the fifth smallest, and p 1.0 gives the largest. The empty
// case must return first, since size() - 1 would wrap around; its -1 cannot be mistaken for a
// measurement.
double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5))];
}

// Searches the list of files Linux has mapped into the process, so it works only while pid is
// running. A maps file that cannot be opened counts as no.
bool mapsWebEngine(qint64 pid) {
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("WebEngine");
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/sorvanta");
    // Stops one short of argc so that argv[i + 1] exists; a later --program overrides an earlier
    // one.
    for (int i = 1; i + 1 < argc; ++i) {
        if (!std::strcmp(argv[i], "--program"))
            program = QString::fromLocal8Bit(argv[i + 1]);
    }
    const int rounds = intOption(argc, argv, "--rounds", 10);
    const int clips = intOption(argc, argv, "--clips", 100'000);
    QProcess xvfb;
    const QString display = startPrivateXServer(xvfb, "start_bench");
    if (display.isEmpty())
        return 0;

    QTemporaryDir home;
    const QString dataDir = home.filePath(QStringLiteral("data/Sorvanta"));
    {
        // The history is filled once and the connection closed before the first start, so every
        // round opens the same data folder.
        sqlite3* fill = ClipGenerator::createStoreConnection(dataDir);
        if (!fill || ClipGenerator::fillThroughSql(fill, clips) != clips) {
            std::puts("start_bench: could not fill the store");
            return 1;
        }
        sqlite3_close_v2(fill);
    }
    QDir().mkpath(home.filePath(QStringLiteral("config/Sorvanta")));
    {
        QFile settings(home.filePath(QStringLiteral("config/Sorvanta/settings.json")));
        settings.open(QIODevice::WriteOnly);
        settings.write(R"({"hasCompletedOnboarding": true, "soundEffects": false})");
    }
    const QProcessEnvironment env = privateEnvironment(home.path(), display);
    const QString log = dataDir + QStringLiteral("/logs/sorvanta.log");

    std::printf("start_bench: %s, %d clips, %d rounds\n", qPrintable(program), clips, rounds);
    std::vector<double> startMs, memoryMB;
    bool webEngine = false;
    for (int round = 0; round < rounds; ++round) {
        // A log left by the round before already holds "Capture started" and would end the wait
        // below at once.
        QFile::remove(log);
        QProcess sorvanta;
        sorvanta.setProcessEnvironment(env);
        sorvanta.setStandardOutputFile(QProcess::nullDevice());
        sorvanta.setStandardErrorFile(QProcess::nullDevice());
        QElapsedTimer timer;
        // Started before the process is, so the launch itself is part of the measured time.
        timer.start();
        sorvanta.start(program, {});
        if (!sorvanta.waitForStarted(10'000)) {
            std::puts("start_bench: the program did not start");
            return 1;
        }
        // The log is opened afresh on each check, and one that does not exist yet counts as not
        // capturing.
        const bool capturing = waitFor(
            [&] {
                QFile f(log);
                return f.open(QIODevice::ReadOnly) && f.readAll().contains("Capture started");
            },
            60'000);
        // Taken before the settling pause, which therefore stays out of the start time.
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        if (!capturing) {
            std::puts("start_bench: capture did not start");
            return 1;
        }
        // Settled: the first history is in and the panel is drawn off screen.
        QThread::msleep(3000);
        // Memory and mappings are read from the live process, so both must come before
        // terminate().
        const double mb = residentMB(sorvanta.processId());
        webEngine = webEngine || mapsWebEngine(sorvanta.processId());
        std::printf("  round %2d%s: capture running after %7.1f ms, resident %6.1f MB\n", round + 1,
                    round == 0 ? " (cold)" : "       ", ms, mb);
        // Round 0 is printed but not kept: ten rounds give nine warm values, and a single round
        // leaves both lists empty, so the summary shows -1.
        if (round > 0) {
            startMs.push_back(ms);
            memoryMB.push_back(mb);
        }
        // Asks first, kills after 10 s, then waits again, so that an old instance does not overlap
        // the next round on the same store and display.
        sorvanta.terminate();
        if (!sorvanta.waitForFinished(10'000))
            sorvanta.kill();
        sorvanta.waitForFinished(5'000);
    }
    std::printf("  warm start to capture running: p50 %.1f ms, worst %.1f ms\n", percentile(startMs, 0.5),
                percentile(startMs, 1.0));
    std::printf("  resident memory settled:       p50 %.1f MB, worst %.1f MB\n", percentile(memoryMB, 0.5),
                percentile(memoryMB, 1.0));
    std::printf("  web engine in the program: %s\n", webEngine ? "yes" : "no");
    xvfb.terminate();
    xvfb.waitForFinished(5'000);
    return 0;
}
