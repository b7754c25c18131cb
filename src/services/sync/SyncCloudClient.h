#pragma once

#include "services/sync/CloudService.h"

#include <QFuture>
#include <memory>
#include <set>
#include <vector>

class SyncPageBuffer;

// Every cloud call of the sync engine. Results are per record: a save answers each record with the
// saved record or its error, a delete the names it confirmed; only errors that make the rest of a
// batch pointless are thrown (they arrive as the future's exception).
class SyncCloudClient {
public:
    virtual ~SyncCloudClient() = default;
    virtual QFuture<AccountStatus> accountStatus() = 0;
    virtual QFuture<QString> userRecordName() = 0;
    virtual QFuture<void> ensureZone(const CloudZoneId& zone) = 0;
    virtual QFuture<std::map<QString, SaveOutcome>> saveBatch(std::vector<CloudRecord> records) = 0;
    virtual QFuture<std::set<QString>> deleteBatch(std::vector<CloudRecordId> ids) = 0;
    // One page of the zone's changes lands in `buffer`.
    virtual QFuture<void> fetch(const CloudZoneId& zone, std::optional<QByteArray> token,
                                std::shared_ptr<SyncPageBuffer> buffer) = 0;
    // Ends the calls in flight and queued: each ends with SyncCancelled, or operationCancelled once
    // its operation was sent.
    virtual void cancel() = 0;
};
