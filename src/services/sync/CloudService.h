#pragma once

#include "services/sync/CloudError.h"
#include "services/sync/CloudRecord.h"

#include <QByteArray>
#include <QString>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <variant>

enum class AccountStatus {
    couldNotDetermine = 0,
    available = 1,
    restricted = 2,
    noAccount = 3,
    temporarilyUnavailable = 4
};

using SaveOutcome = std::variant<CloudRecord, CloudError>;

// What one record-modify operation reports, in the shapes the platform's record cloud uses: per-record
// outcomes, and an operation error that may be a partialFailure repeating them by item.
struct ModifyResult {
    std::map<QString, SaveOutcome> saves;
    std::set<QString> deleted;
    std::map<QString, CloudError> deleteErrors; // unknownItem included
    std::optional<CloudError> operationError;
};

// Receives one page of a zone's changes, in change order, then the zone's result.
class ZoneChangeSink {
public:
    virtual ~ZoneChangeSink() = default;
    virtual void changed(const std::variant<CloudRecord, CloudError>& result) = 0;
    virtual void deleted(const QString& recordName, const QString& recordType) = 0;
    // The archived change token after the page, or the zone's error.
    virtual void zoneResult(const CloudZoneId& zone, const std::variant<QByteArray, CloudError>& result,
                            bool moreComing) = 0;
};

// One cloud operation per call. Blocking; called only on the sync client's worker thread, except
// cancel(), which any thread may call and which ends the operation in flight with operationCancelled.
class CloudService {
public:
    virtual ~CloudService() = default;
    virtual AccountStatus accountStatus() = 0; // throws CloudError
    virtual QString userRecordName() = 0;      // throws CloudError
    virtual void ensureZone(const CloudZoneId& zone) = 0;
    virtual ModifyResult modifyRecords(const CloudZoneId& zone, std::span<const CloudRecord> saves,
                                       std::span<const CloudRecordId> deletes) = 0;
    // Returns the operation's error; the zone's own error goes to the sink.
    virtual std::optional<CloudError> fetchZoneChanges(const CloudZoneId& zone, const std::optional<QByteArray>& token,
                                                       int resultsLimit, ZoneChangeSink& sink) = 0;
    virtual void cancel() = 0;
};
