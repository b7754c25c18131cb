// Sync through the PostgreSQL backend against a throwaway local server (started by the bench, TLS as
// in the product): pushing text clips, fetching them into a second store, and a run with nothing to do; then
// the Sync Server dialog's Test Connection on its worker, with the longest gap between main-thread ticks while it
// runs (limit 16 ms).
//
//   sync_bench [--clips N] [--idle-runs R] [--tests T]
#include "support/BenchOptions.h"
#include "support/ClipGenerator.h"

#include "model/settings/SyncServerDialogSource.h"
#include "core/NotificationCenter.h"
#include "core/UserDefaults.h"
#include "core/store/Database.h"
#include "services/sync/PgCloudService.h"
#include "services/sync/ServiceSyncClient.h"
#include "services/sync/SyncPageBuffer.h"
#include "services/sync/SyncRecords.h"
#include "services/sync/postgres/PgTestServer.h"

#include <QCoreApplication>
#include <QTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

const CloudZoneId zone{QStringLiteral("SorvantaZone")};

struct Computer {
    explicit Computer(const QString& root)
        : store(root), cloud(std::make_shared<PgCloudService>(
                           [] { return PgTestServer::shared().settingsFor(QStringLiteral("alice")); },
                           PgTestServer::shared().passwords(), PgCloudService::Options{root + "/sync-staging"})),
          client(cloud) {}
    Database store;
    std::shared_ptr<PgCloudService> cloud;
    ServiceSyncClient client;
    std::optional<QByteArray> token;
    double fetchSeconds = 0, commitSeconds = 0;

    // Fetches pages into the store until the server has no more; returns the changes applied.
    int fetchAll(const QString& root) {
        int applied = 0;
        for (;;) {
            auto start = Clock::now();
            auto buffer = std::make_shared<SyncPageBuffer>(root);
            client.fetch(zone, token, buffer).waitForFinished();
            const SyncDownloadPage page = buffer->page();
            fetchSeconds += secondsSince(start);
            start = Clock::now();
            store.commitSyncPage(page, QStringLiteral("bench"));
            commitSeconds += secondsSince(start);
            applied += int(page.changes.size());
            token = page.token;
            if (!page.moreComing)
                return applied;
        }
    }
};

} // namespace

// Test Connection as the dialog runs it, for alice, `rounds` times: how long each took and the longest gap
// between 1 ms ticks of the main thread meanwhile.
void testConnection(int rounds, bool baseline) {
    UserDefaults defaults;
    NotificationCenter notifications;
    SyncServerDialogSource source(defaults, PgTestServer::shared().passwords(), notifications, {},
                                  SyncServerDialogSource::Options());
    const SyncServerSettings server = PgTestServer::shared().settingsFor(QStringLiteral("alice"));
    SyncServerForm form;
    form.host = server.host;
    form.port = QString::number(server.port);
    form.database = server.database;
    form.user = server.user;
    form.roots = SyncServerForm::Roots::file;
    form.rootFile = server.rootCert;
    std::vector<double> times;
    double longestGap = 0;
    double longestCall = 0; // the main thread's own part: handing the test to the worker
    int connected = 0;
    for (int i = 0; i < rounds; ++i) {
        auto last = Clock::now();
        QTimer tick;
        tick.setInterval(1);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const auto now = Clock::now();
            longestGap = std::max(longestGap, std::chrono::duration<double, std::milli>(now - last).count());
            last = now;
        });
        bool done = false;
        const auto start = Clock::now();
        tick.start();
        if (baseline) {
            // The same wait with nothing running: what the machine's own load leaves of the ticks.
            QTimer::singleShot(200, [&] { done = true; });
        } else {
            const auto asked = Clock::now();
            source.test(form, std::nullopt, [&](const SyncServerSource::TestOutcome& outcome) {
                done = true;
                connected += outcome.result == SyncServerSource::TestOutcome::Result::connected;
            });
            longestCall = std::max(longestCall, secondsSince(asked) * 1000);
        }
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        times.push_back(secondsSince(start) * 1000);
        tick.stop();
    }
    std::sort(times.begin(), times.end());
    if (baseline) {
        std::printf("  longest main-thread gap in as many 200 ms waits with nothing running %.2f ms\n", longestGap);
        return;
    }
    std::printf("Sync Server dialog, Test Connection (%d of %d connected): median %.1f ms, max %.1f ms\n", connected,
                rounds, times[times.size() / 2], times.back());
    std::printf("  longest main-thread gap meanwhile %.2f ms (limit 16 ms: %s); the main thread's own call at "
                "most %.2f ms\n",
                longestGap, longestGap <= 16 ? "met" : "MISSED", longestCall);
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int clips = intOption(argc, argv, "--clips", 10'000);
    const int idleRuns = intOption(argc, argv, "--idle-runs", 20);
    PgTestServer& server = PgTestServer::shared();
    if (!server.problem().isEmpty()) {
        std::fprintf(stderr, "no PostgreSQL server: %s\n", qPrintable(server.problem()));
        return 1;
    }
    QTemporaryDir folder;
    const QString rootA = folder.filePath("a"), rootB = folder.filePath("b");
    Computer a(rootA), b(rootB);
    a.client.ensureZone(zone).waitForFinished();

    ClipGenerator generator;
    std::vector<CloudRecord> records;
    std::vector<ClipItem> texts;
    for (int i = 0; i < clips; ++i)
        texts.push_back(generator.nextText());

    auto start = Clock::now();
    for (const ClipItem& clip : texts)
        records.push_back(SyncRecords::recordFor(clip, std::nullopt, std::nullopt, rootA + "/blobs", zone));
    auto pushed = a.client.saveBatch(std::move(records));
    pushed.waitForFinished();
    const double pushSeconds = secondsSince(start);
    const auto outcomes = pushed.result();
    const auto saved = std::count_if(outcomes.begin(), outcomes.end(),
                                     [](const auto& o) { return std::holds_alternative<CloudRecord>(o.second); });
    std::printf("push: %lld of %d text clips in %.2f s = %.0f records/s\n", static_cast<long long>(saved), clips,
                pushSeconds, double(saved) / pushSeconds);

    start = Clock::now();
    const int fetched = b.fetchAll(rootB);
    const double fetchSeconds = secondsSince(start);
    std::printf("fetch into a second store: %d changes in %.2f s = %.0f records/s (%lld clips stored)\n", fetched,
                fetchSeconds, fetched / fetchSeconds, static_cast<long long>(b.store.fetchAllClips(false).size()));
    std::printf("  of it: server and client %.2f s, store commit %.2f s\n", b.fetchSeconds, b.commitSeconds);

    // A run with nothing to do: account, zone, no pending records, one empty page.
    std::vector<double> idle;
    for (int i = 0; i < idleRuns; ++i) {
        start = Clock::now();
        b.client.accountStatus().waitForFinished();
        b.client.userRecordName().waitForFinished();
        b.client.ensureZone(zone).waitForFinished();
        const auto pending = b.store.pendingRecords();
        b.fetchAll(rootB);
        idle.push_back(secondsSince(start) * 1000);
        if (!pending.isEmpty())
            std::printf("unexpected pending records: %lld\n", static_cast<long long>(pending.size()));
    }
    std::sort(idle.begin(), idle.end());
    std::printf("idle run (%d runs): median %.1f ms, max %.1f ms\n", idleRuns, idle[idle.size() / 2], idle.back());
    const int tests = intOption(argc, argv, "--tests", 10);
    testConnection(tests, false);
    testConnection(tests, true);
    return 0;
}
