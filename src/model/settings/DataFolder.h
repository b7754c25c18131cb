#pragma once

#include <QString>
#include <optional>

class Database;

// The history's folder as the General pane's data section reaches it. Everything but `rootPath` may
// block on the store or the disk: call it from a worker. Failures throw std::exception with the reason.
class DataFolder {
public:
    virtual ~DataFolder() = default;
    virtual QString rootPath() const = 0;
    // The export's file name for now, dated.
    virtual QString proposedExportName() const = 0;
    virtual std::optional<QString> lastWriteFailure() = 0;
    // Tries the store's folders and database again; the failure is cleared only when they take writes.
    virtual void retryStorage() = 0;
    // The history as one JSON file, written whole or not at all.
    virtual void exportHistory(const QString& path) = 0;
    // A new backup folder at `destination`, which must not exist.
    virtual void backup(const QString& destination) = 0;
    // A new data folder at `destination` built from the backup; the folder in use is not touched.
    virtual void restore(const QString& backupFolder, const QString& destination) = 0;
};

// The store behind the interface.
class StoreDataFolder : public DataFolder {
public:
    // The store outlives this; `appVersion` goes into exports.
    StoreDataFolder(Database& store, QString appVersion);
    QString rootPath() const override;
    QString proposedExportName() const override;
    std::optional<QString> lastWriteFailure() override;
    void retryStorage() override;
    void exportHistory(const QString& path) override;
    void backup(const QString& destination) override;
    void restore(const QString& backupFolder, const QString& destination) override;

private:
    Database& store;
    QString appVersion;
};

namespace DataFolderSize {
// The bytes of the regular files below `folder`, read with lstat: links and folders add nothing, and a
// link is never followed. An item that cannot be read throws with the reason, so no size is shown that
// leaves something out.
qint64 bytesUsed(const QString& folder);
} // namespace DataFolderSize
