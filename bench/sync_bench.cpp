// Sync through the PostgreSQL backend against a throwaway local server (started by the bench, TLS as
// in the product): pushing text clips, fetching them into a second store, and a run with nothing to do.
//
//   sync_bench [--clips N] [--idle-runs R]
#include "support/BenchOptions.h"
#include "support/ClipGenerator.h"

#include "core/store/Database.h"
#include "services/sync/PgCloudService.h"
#include "services/sync/ServiceSyncClient.h"
#include "services/sync/SyncPageBuffer.h"
#include "services/sync/SyncRecords.h"
#include "services/sync/postgres/PgTestServer.h"

#include <QCoreApplication>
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
    return 0;
}
