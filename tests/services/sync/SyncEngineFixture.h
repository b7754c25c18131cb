/*
 * Bundles what one simulated computer needs to sync: a database in its own folder, settings, a
 * manual clock with its scheduler, a client and an engine. Tests add clips through the helpers,
 * call sync() and then inspect the store and the engine. Two objects given the same cloud behave
 * like two computers of one user.
 */
#pragma once

#include "core/ClipTypes.h"
#include "core/NotificationCenter.h"
#include "core/Settings.h"
#include "core/UserDefaults.h"
#include "core/store/Database.h"
#include "core/testing/ManualScheduler.h"
#include "services/sync/ServiceSyncClient.h"
#include "services/sync/SyncEngine.h"
#include "services/sync/SyncRecords.h"
#include "services/sync/testing/MemoryCloud.h"
#include "support/TestApplication.h"
#include "support/Wait.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

// One computer: its own store in a temporary folder and its own engine, on a shared cloud service.
struct SyncComputer {
    // Declared first so that it is removed last, after the store inside it is closed. The
    // scheduler likewise needs the clock declared before it.
    QTemporaryDir folder;
    FakeClock clock;
    ManualScheduler timers{clock};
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
        s.scheduler = &timers;
        s.clock = &clock;
        s.notifications = &NotificationCenter::defaultCenter();
        // Evaluated when the engine asks, so a test may change the flag after construction. The
        // captured pointer ties the engine to this object's address.
        s.serverConfigured = [this] { return configured; };
        engine = std::make_unique<SyncEngine>(s);
        defaults.set(Settings::Keys::cloudSync, true);
    }
    ~SyncComputer() {
        // The engine goes first because it holds plain pointers to the other members.
        engine.reset();
        client.reset();
    }

    // One run at once, to its end.
    bool sync() {
        // True means that no run is in progress any more, not that one succeeded or even started,
        // so callers check the engine's state as well.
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
        // Read back from the store, so the caller gets the row's id and the values as stored.
        return *store->fetchClip(r.id);
    }
    ClipItem addBlobClip(ClipKind kind, const QString& blobName, const QByteArray& bytes,
                         const QString& text = QStringLiteral("blob")) {
        // The file goes into the blobs folder under the bare name that the row keeps as its path.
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
