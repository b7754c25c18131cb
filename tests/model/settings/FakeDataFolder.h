#pragma once

#include "model/settings/DataFolder.h"

#include <QList>
#include <QMutex>
#include <QSemaphore>
#include <QStringList>
#include <QTemporaryDir>
#include <optional>
#include <stdexcept>
#include <utility>

// A data folder in a temporary folder; each operation records its call and fails when told to. `gate`,
// when set, holds a backup or restore until the test releases it.
class FakeDataFolder : public DataFolder {
public:
    QString rootPath() const override { return folder.path(); }
    QString proposedExportName() const override { return QStringLiteral("history.json"); }
    std::optional<QString> lastWriteFailure() override {
        QMutexLocker lock(&mutex);
        return failure;
    }
    void retryStorage() override {
        QMutexLocker lock(&mutex);
        ++retries;
        if (retryHeals)
            failure.reset();
    }
    void exportHistory(const QString& path) override {
        exported << path;
        if (refuse)
            throw std::runtime_error("read-only file system");
    }
    void backup(const QString& destination) override { archive(QString(), destination); }
    void restore(const QString& backupFolder, const QString& destination) override {
        archive(backupFolder, destination);
    }

    QTemporaryDir folder;
    QMutex mutex;
    std::optional<QString> failure;
    bool retryHeals = true;
    int retries = 0;
    bool refuse = false;
    QSemaphore* gate = nullptr;
    QStringList exported;
    QList<std::pair<QString, QString>> archived; // (backup or empty, destination)

private:
    void archive(const QString& source, const QString& destination) {
        if (gate)
            gate->acquire();
        archived << std::make_pair(source, destination);
        if (refuse)
            throw std::runtime_error("manifest digest mismatch");
    }
};
