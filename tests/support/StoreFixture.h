/*
 * Gives each test its own store folder, with the connections opened lazily and kept until `reopen`
 * or the end of the test.
 */
#pragma once

#include "core/NotificationCenter.h"
#include "core/store/Database.h"
#include "support/RawDatabase.h"

#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

// A temporary store folder; opens a Database on it, and a raw connection beside it, on demand.
class TemporaryStoreTest : public ::testing::Test {
protected:
    QString root() const { return folder.path() + QStringLiteral("/store"); }
    Database& store() {
        if (!database)
            database = std::make_unique<Database>(root(), &NotificationCenter::defaultCenter());
        return *database;
    }
    // Both connections close before the new Database opens, so it starts from what is on disk.
    void reopen() {
        rawDatabase.reset();
        database.reset();
        store();
    }
    RawDatabase& raw() {
        // The Database opens first, ahead of the raw connection.
        store();
        if (!rawDatabase)
            rawDatabase = std::make_unique<RawDatabase>(root() + QStringLiteral("/sorvanta.sqlite"));
        return *rawDatabase;
    }

    // Declared first, so destroyed last: the connections close before the folder is removed.
    QTemporaryDir folder;
    std::unique_ptr<Database> database;
    std::unique_ptr<RawDatabase> rawDatabase;
};
