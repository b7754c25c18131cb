#pragma once

#include "core/SyncTypes.h"
#include "core/store/SafeName.h"
#include "services/sync/CloudRecord.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <variant>
#include <vector>

class CloudError;

// A file-system failure while staging a downloaded asset.
class SyncStagingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Collects one fetched page: each record read into a change for the store, each asset copied into a
// staging folder of the page's own, the first error, and the token that ends the page. The name rule
// is the store's (SafeName), so the reader and the store's commit refuse the same names.
class SyncPageBuffer {
public:
    // Creates "<root>/sync-staging/<uuid>"; throws SyncStagingError when it cannot.
    explicit SyncPageBuffer(const QString& rootPath);
    ~SyncPageBuffer();
    SyncPageBuffer(const SyncPageBuffer&) = delete;
    SyncPageBuffer& operator=(const SyncPageBuffer&) = delete;

    // One changed record as the cloud reported it. Only the first error of a page counts.
    void receive(const std::variant<CloudRecord, CloudError>& result);
    void deleted(const QString& recordName, const QString& recordType);
    // The end of the page, written by the client.
    void setZoneResult(const QByteArray& checkpoint, bool moreComing);
    void failIfNone(std::exception_ptr error);

    // Throws the recorded failure, or missingCheckpoint without a token.
    SyncDownloadPage page() const;

    void discardStaging();
    static void recoverStaging(const QString& rootPath);

    const QString& stagingPath() const { return stagingFolder; }
    std::exception_ptr failure() const;

    // Records of these names are passed over instead of read: a record that fails its page in run
    // after run would otherwise hold back every record behind it.
    void skipRecords(QSet<QString> names);
    struct RecordRef {
        QString name;
        QString type;
        bool operator==(const RecordRef&) const = default;
    };
    std::vector<RecordRef> skipped() const;
    // The record whose reading failed the page; nothing when the failure was not one record's.
    std::optional<RecordRef> failedRecord() const;

private:
    RemoteSyncChange prepare(const CloudRecord& record); // under the lock

    mutable std::mutex lock;
    const QString stagingFolder;
    std::vector<RemoteSyncChange> changes;
    std::vector<StagedSyncAttachment> attachments;
    std::exception_ptr failed;
    std::optional<RecordRef> failedRef;
    QSet<QString> skipNames;
    std::vector<RecordRef> skippedRefs;
    std::optional<QByteArray> checkpoint;
    bool moreComing = false;
};
