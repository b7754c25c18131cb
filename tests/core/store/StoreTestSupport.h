#pragma once

#include "core/ClipTypes.h"
#include "core/store/Database.h"
#include "support/RawDatabase.h"
#include "support/StoreFixture.h"

#include <QString>
#include <QTemporaryDir>
#include <QVariant>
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
