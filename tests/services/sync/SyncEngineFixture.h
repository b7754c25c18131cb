#pragma once

#include "core/Clock.h"
#include "core/ClipTypes.h"
#include "core/NotificationCenter.h"
#include "core/Settings.h"
#include "core/UserDefaults.h"
#include "core/store/Database.h"
#include "services/sync/MemoryCloud.h"
#include "services/sync/ServiceSyncClient.h"
#include "services/sync/SyncEngine.h"
#include "services/sync/SyncRecords.h"
#include "services/sync/SyncTimers.h"
#include "support/TestApplication.h"
#include "support/Wait.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <map>
#include <memory>

// Runs nothing by itself: advance() moves the fake clock and runs what fell due, in due order.
class ManualSyncTimers : public SyncTimers {
public:
    explicit ManualSyncTimers(FakeClock& clock) : clock(clock) {}
    Ticket schedule(double seconds, Task task) override {
        const Ticket ticket = next++;
        queue.emplace(std::make_pair(clock.now().secondsSince1970 + std::max(0.0, seconds), ticket), std::move(task));
        return ticket;
    }
    void cancel(Ticket ticket) override {
        std::erase_if(queue, [&](const auto& entry) { return entry.first.second == ticket; });
    }
    void advance(double seconds) {
        const double until = clock.now().secondsSince1970 + seconds;
        while (!queue.empty() && queue.begin()->first.first <= until) {
            auto it = queue.begin();
            clock.set(Date::fromSeconds(std::max(clock.now().secondsSince1970, it->first.first)));
            Task task = std::move(it->second);
            queue.erase(it);
            task();
        }
        clock.set(Date::fromSeconds(until));
    }
    // Seconds until the earliest task; negative when none waits.
    double nextDueIn() const {
        return queue.empty() ? -1 : queue.begin()->first.first - clock.now().secondsSince1970;
    }
    int pendingCount() const { return int(queue.size()); }

private:
    FakeClock& clock;
    std::map<std::pair<double, Ticket>, Task> queue;
    Ticket next = 1;
};

// One computer: its own store in a temporary folder and its own engine, on a shared cloud service.
struct SyncComputer {
    QTemporaryDir folder;
    FakeClock clock;
    ManualSyncTimers timers{clock};
    UserDefaults defaults;
    std::unique_ptr<Database> store;
    std::shared_ptr<ServiceSyncClient> client;
    std::unique_ptr<SyncEngine> engine;
    bool configured = true;

    explicit SyncComputer(std::shared_ptr<CloudService> cloud) {
        store = std::make_unique<Database>(folder.path() + QStringLiteral("/store"));
        client = std::make_shared<ServiceSyncClient>(std::move(cloud));
        SyncEngine::Services s;
        s.store = store.get();
        s.defaults = &defaults;
        s.client = client;
        s.timers = &timers;
        s.clock = &clock;
        s.serverConfigured = [this] { return configured; };
        engine = std::make_unique<SyncEngine>(s);
        defaults.set(Settings::Keys::cloudSync, true);
    }
    ~SyncComputer() {
        engine.reset();
        client.reset();
    }

    // One run at once, to its end.
    bool sync() {
        engine->syncNow();
        return finish();
    }
    bool finish(int timeoutMs = 30000) {
        return waitUntil([&] { return !engine->isSyncing(); }, timeoutMs);
    }

    ClipItem addText(const QString& text, const std::optional<QString>& title = std::nullopt) {
        ClipItem clip;
        clip.kind = ClipKind::text;
        clip.text = text;
        clip.title = title;
        clip.fingerprint = Fingerprint::text(text);
        clip.createdAt = clock.now();
        clip.uuid = Database::newUUIDString();
        const InsertResult r = store->insertClip(clip, true, false);
        return *store->fetchClip(r.id);
    }
    ClipItem addBlobClip(ClipKind kind, const QString& blobName, const QByteArray& bytes,
                         const QString& text = QStringLiteral("blob")) {
        QFile file(store->blobsPath() + QLatin1Char('/') + blobName);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        ClipItem clip;
        clip.kind = kind;
        clip.text = text;
        clip.blobPath = blobName;
        clip.fingerprint = Fingerprint::data(bytes);
        clip.createdAt = clock.now();
        clip.uuid = Database::newUUIDString();
        const InsertResult r = store->insertClip(clip, true, false);
        return *store->fetchClip(r.id);
    }
    QString stateText() const { return engine->statusText(); }
};
