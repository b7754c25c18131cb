// The application model over a large history: a capture until the refreshed model shows it, a
// search keystroke until its results are applied (debounces left out: the scheduler runs every
// deferred step on the next turn), and the main thread's share of one refresh.
//
//   model_bench [--clips N] [--rounds N]      (default: 100000 clips, 200 rounds)
#include "support/BenchOptions.h"
#include "support/ClipGenerator.h"

#include "core/Clock.h"
#include "core/NotificationCenter.h"
#include "core/Scheduler.h"
#include "core/UserDefaults.h"
#include "core/search/SearchStatement.h"
#include "core/store/Database.h"
#include "model/AppModel.h"
#include "model/SnapshotWorker.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QUuid>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sqlite3.h>
#include <vector>

namespace {

using Steady = std::chrono::steady_clock;

double msBetween(Steady::time_point a, Steady::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// Every deferred step runs on the next turn of the event loop; the time the steps take is summed.
class NextTurnScheduler : public Scheduler {
public:
    Ticket schedule(double, Task task) override {
        return inner.schedule(0, [this, task = std::move(task)] {
            const auto start = Steady::now();
            task();
            taskMs += msBetween(start, Steady::now());
        });
    }
    void cancel(Ticket ticket) override { inner.cancel(ticket); }
    double taskMs = 0;

private:
    TimerScheduler inner;
};

// The pooled worker, with the main thread's time spent delivering each result.
class TimedWorker : public SnapshotWorker {
public:
    void start(Fetch fetch, QObject* context, Deliver deliver) override {
        Fetch timed = [this, fetch = std::move(fetch)] {
            const auto start = Steady::now();
            Result result = fetch();
            lastFetchMs.store(msBetween(start, Steady::now()));
            return result;
        };
        inner.start(std::move(timed), context, [this, deliver = std::move(deliver)](Result result) {
            const auto start = Steady::now();
            deliver(std::move(result));
            lastDeliverMs = msBetween(start, Steady::now());
        });
    }
    PooledSnapshotWorker inner;
    double lastDeliverMs = 0;
    std::atomic<double> lastFetchMs{0}; // written on the pool's thread
};

struct Summary {
    double p50 = 0, p90 = 0, p95 = 0, max = 0;
};

Summary summarise(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    auto at = [&](double p) { return values[std::min(values.size() - 1, size_t(p * (values.size() - 1) + 0.5))]; };
    return {at(0.5), at(0.9), at(0.95), values.back()};
}

void report(const char* what, const std::vector<double>& values, double limit = 0) {
    const Summary s = summarise(values);
    std::printf("  %-52s p50 %7.2f ms  p90 %7.2f ms  p95 %7.2f ms  max %7.2f ms", what, s.p50, s.p90, s.p95, s.max);
    if (limit > 0)
        std::printf("  (limit p50 %.0f ms: %s)", limit, s.p50 <= limit ? "met" : "MISSED");
    std::printf("\n");
}

// Runs the event loop until the model has applied `count` snapshots.
bool waitForApplied(AppModel& model, quint64 count) {
    QElapsedTimer timer;
    timer.start();
    while (model.appliedSnapshotCount() < count) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        if (timer.elapsed() > 30000)
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int clips = intOption(argc, argv, "--clips", 100000);
    const int rounds = intOption(argc, argv, "--rounds", 200);
    setvbuf(stdout, nullptr, _IOLBF, 0);

    QTemporaryDir temporary;
    const QString root = temporary.path() + "/store";
    sqlite3* raw = ClipGenerator::createStoreConnection(root);
    if (!raw)
        return 1;
    const auto fillStart = Steady::now();
    if (ClipGenerator::fillThroughSql(raw, clips) != clips)
        return 1;
    std::printf("== model_bench, %d clips (filled in %.1f s)\n", clips, msBetween(fillStart, Steady::now()) / 1000);

    const auto mostCommon = ClipGenerator::mostCommonWord(raw);
    const QString common = mostCommon.first;
    const int commonCount = mostCommon.second;
    sqlite3_close_v2(raw);
    std::printf("  most common word \"%s\" in %d clips\n", qPrintable(common), commonCount);

    Database store(root);
    UserDefaults defaults;
    NextTurnScheduler scheduler;
    TimedWorker worker;
    AppModel::Services services;
    services.defaults = &defaults;
    services.clock = &Clock::system();
    services.scheduler = &scheduler;
    services.worker = &worker;
    AppModel model(store, services);

    model.refresh(false, 0);
    if (!waitForApplied(model, 1))
        return 1;

    // The store's own part of a refresh after a change: a snapshot that reads the source
    // applications and upload records again, beside one that may keep them.
    {
        std::vector<double> fresh, kept;
        for (int i = 0; i < 10; ++i) {
            auto start = Steady::now();
            store.fetchPanelSnapshot(std::nullopt, SearchQuery(), std::nullopt, std::nullopt, 8192);
            fresh.push_back(msBetween(start, Steady::now()));
            start = Steady::now();
            store.fetchPanelSnapshot(std::nullopt, SearchQuery(), store.dataVersion(), std::nullopt, 8192);
            kept.push_back(msBetween(start, Steady::now()));
        }
        report("store snapshot, metadata read again", fresh, 10);
        report("store snapshot, metadata kept", kept, 10);
    }

    // 1. A capture: the row is stored, the notification posted, the model refreshed.
    ClipGenerator generator(0xC0FFEE, 1'900'000'000);
    std::vector<double> capture, mainThread, inserts, fetches;
    for (int i = 0; i < rounds; ++i) {
        ClipItem clip = generator.nextText();
        const quint64 before = model.appliedSnapshotCount();
        const auto start = Steady::now();
        const InsertResult stored = store.insertClip(clip, true, false);
        inserts.push_back(msBetween(start, Steady::now()));
        const double tasksBefore = scheduler.taskMs;
        const auto postStart = Steady::now();
        NotificationCenter::defaultCenter().post(Notifications::clipboardDidCapture, stored.id);
        const double postMs = msBetween(postStart, Steady::now());
        if (!waitForApplied(model, before + 1) || model.clips().first().id != stored.id)
            return 1;
        capture.push_back(msBetween(start, Steady::now()));
        fetches.push_back(worker.lastFetchMs.load());
        // The main thread's part: the request, its work item and the delivery of the result.
        mainThread.push_back(postMs + (scheduler.taskMs - tasksBefore) + worker.lastDeliverMs);
    }
    report("capture -> refreshed model", capture, 10);
    report("  of which the store's insert", inserts);
    report("  of which the snapshot fetch (worker thread)", fetches);

    // 2. A keystroke that completes a common word: the search text set, its results applied.
    std::vector<double> keystroke, searchMain;
    model.beginSearch(std::nullopt);
    for (int i = 0; i < rounds; ++i) {
        model.clearSearchTextSilently();
        model.setSearchText(common.left(common.size() - 1));
        const quint64 typed = model.appliedSnapshotCount();
        if (!waitForApplied(model, typed + 1))
            return 1;
        const quint64 before = model.appliedSnapshotCount();
        const auto start = Steady::now();
        model.setSearchText(common);
        if (!waitForApplied(model, before + 1))
            return 1;
        keystroke.push_back(msBetween(start, Steady::now()));
        searchMain.push_back(worker.lastDeliverMs);
    }
    std::printf("  search results shown: %lld\n", static_cast<long long>(model.clips().size()));
    report("search keystroke -> applied results (common word)", keystroke, 20);

    report("main-thread time per refresh (capture)", mainThread, 4);
    report("main-thread delivery per search refresh", searchMain, 4);
    return 0;
}
