#pragma once

#include "core/ClipTypes.h"
#include "core/store/Database.h"
#include "support/RawDatabase.h"
#include "support/StoreFixture.h"

#include <QString>
#include <QTemporaryDir>
#include <QVariant>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <sqlite3.h>

// The store's private steps that tests look at directly.
struct DatabaseTestAccess {
    static void simulateMissingFullText(bool on) { Database::simulateMissingFullTextModule.store(on); }
    static int setSearchTimeBudget(int milliseconds) {
        return Database::searchTimeBudgetMilliseconds.exchange(milliseconds);
    }
    static std::optional<QSet<QString>> allBlobPaths(Database& db) {
        std::lock_guard lock(db.mutex);
        return db.allBlobPathsLocked();
    }
    static void markEverythingForUpload(Database& db) {
        std::lock_guard lock(db.mutex);
        db.markEverythingForUploadLocked();
    }
    // Holds the store as a long write does: the lock taken and a transaction open that added a clip with this
    // text, while `whileHeld` runs; then rolls back.
    static void holdWriter(Database& db, const QString& text, const std::function<void()>& whileHeld) {
        std::lock_guard lock(db.mutex);
        db.executeLocked("BEGIN IMMEDIATE");
        {
            SqlStatement insert = db.prepareLocked("INSERT INTO clip (kind, text, createdAt, fingerprint, uuid) "
                                                   "VALUES ('text', ?1, '2030-01-01 00:00:00.000', ?1, ?1)");
            insert.bind(1, text);
            insert.run();
        }
        whileHeld();
        db.rollbackLocked();
    }
};

// Makes the one QCoreApplication that notification delivery needs, on first use.
void ensureTestApplication();
// Runs posted events (queued notifications) on this thread.
void processEvents();

// Lines of the diagnostics log that contain `needle`.
int diagnosticsLinesContaining(const QString& needle);

// A text clip with its fingerprint, a fresh uuid and a fixed time.
ClipItem textClip(const QString& text, double seconds = 1'700'000'000);

// A temporary store folder; opens a Database on it on demand.
class StoreTest : public TemporaryStoreTest {
protected:
    void SetUp() override;
};
