#pragma once

#include "services/sync/SyncCloudClient.h"

#include <QThreadPool>
#include <atomic>
#include <functional>

// The sync client over a CloudService: chunking, halving of refused requests, and the folding of
// per-record, partial and operation errors into one outcome per record. Every service call runs on
// one worker thread, one call after another.
class ServiceSyncClient : public SyncCloudClient {
public:
    static constexpr int saveChunkRecords = 50;
    static constexpr qint64 saveChunkAssetBytes = 20 * 1024 * 1024;
    static constexpr qint64 saveChunkInlineBytes = 1'500'000;
    static constexpr int deleteSliceRecords = 200;
    static constexpr int fetchResultsLimit = 200;

    explicit ServiceSyncClient(std::shared_ptr<CloudService> service);
    ~ServiceSyncClient() override;

    QFuture<AccountStatus> accountStatus() override;
    QFuture<QString> userRecordName() override;
    QFuture<void> ensureZone(const CloudZoneId& zone) override;
    QFuture<std::map<QString, SaveOutcome>> saveBatch(std::vector<CloudRecord> records) override;
    QFuture<std::set<QString>> deleteBatch(std::vector<CloudRecordId> ids) override;
    QFuture<void> fetch(const CloudZoneId& zone, std::optional<QByteArray> token,
                        std::shared_ptr<SyncPageBuffer> buffer) override;
    void cancel() override;

    // The error that describes a zone's failure: the zone's own error when there is one, unwrapped
    // from a partialFailure that names the zone.
    static CloudError unwrapFetchError(const CloudError& error, const std::optional<CloudError>& zoneError,
                                       const CloudZoneId& zone);

    using Outcomes = std::map<QString, SaveOutcome>;
    using Check = std::function<void()>;
    // The algorithms, on the calling thread; `check` throws when the call was cancelled.
    static Outcomes saveBatch(CloudService& service, const std::vector<CloudRecord>& records, const Check& check);
    static std::set<QString> deleteBatch(CloudService& service, const std::vector<CloudRecordId>& ids,
                                         const Check& check);
    static void fetch(CloudService& service, const CloudZoneId& zone, const std::optional<QByteArray>& token,
                      SyncPageBuffer& buffer, const Check& check);
    static Outcomes resolveSaveBatchOutcome(const std::optional<CloudError>& operationError,
                                            const Outcomes& perRecordResults, const std::vector<CloudRecord>& chunk);
    static std::set<QString> resolveDeleteBatchOutcome(const std::optional<CloudError>& operationError,
                                                       std::set<QString> acknowledged,
                                                       const std::map<QString, CloudError>& perRecordErrors,
                                                       const std::vector<CloudRecordId>& chunk);

private:
    template <typename T> QFuture<T> submit(std::function<T(const Check&)> job);

    std::shared_ptr<CloudService> service;
    std::atomic<quint64> epoch{0};
    QThreadPool worker;
};
