/*
 * Turns client calls into jobs for one worker thread and folds the service's several ways of
 * reporting errors into results or one thrown error. The QFuture methods copy or move their
 * arguments into a job and hand it to submit, which gives the job a check that throws
 * SyncCancelled once cancel has raised the shared epoch. The static overloads hold the algorithms:
 * saves and deletes are cut up and sent through executeChunkedWithLimitSplit, and the resolve
 * functions read the replies. A limitExceeded thrown by a resolve function is the signal to halve
 * the request, so those throws steer the flow as well as report failure.
 */
#include "services/sync/ServiceSyncClient.h"

#include "services/sync/SyncBatchChunker.h"
#include "services/sync/SyncPageBuffer.h"

#include <QPromise>
#include <mutex>

namespace {

using Outcomes = ServiceSyncClient::Outcomes;

// Null means the record was saved. The pointer looks into `outcome` itself, so it is good only
// while that entry lives.
const CloudError* failure(const SaveOutcome& outcome) {
    return std::get_if<CloudError>(&outcome);
}

bool isFatal(const CloudError& e) {
    return SyncCloudErrorPolicy::fatalCodes().count(e.code) > 0;
}
bool isZoneDeleted(const CloudError& e) {
    return SyncCloudErrorPolicy::zoneDeletedCodes().count(e.code) > 0;
}

bool hasAnySuccess(const Outcomes& outcomes) {
    for (const auto& [name, outcome] : outcomes)
        if (!failure(outcome))
            return true;
    return false;
}

// Counts successes for the given records alone; a success under a name outside `records` is
// ignored.
bool hasAnySuccess(const Outcomes& outcomes, const std::vector<CloudRecord>& records) {
    for (const auto& r : records) {
        auto it = outcomes.find(r.recordName());
        if (it != outcomes.end() && !failure(it->second))
            return true;
    }
    return false;
}

// saveBatch asks this twice: within a chunk to skip the remaining halves, and after a chunk to
// skip the remaining chunks.
bool hasFatalFailure(const Outcomes& outcomes) {
    for (const auto& [name, outcome] : outcomes)
        if (const auto* e = failure(outcome); e && isFatal(*e))
            return true;
    return false;
}

// The first error matching `test`: first among the failed outcomes, then among the partial errors.
std::optional<CloudError> firstError(const Outcomes& outcomes,
                                     const std::vector<std::pair<CloudError::ItemKey, CloudError>>& partial,
                                     bool (*test)(const CloudError&)) {
    // The map is ordered by record name, so the first failure here is the one with the lowest
    // name, not the first one sent.
    for (const auto& [name, outcome] : outcomes)
        if (const auto* e = failure(outcome); e && test(*e))
            return *e;
    for (const auto& [key, e] : partial)
        if (test(e))
            return e;
    return std::nullopt;
}

// Keys can name things other than records, and those entries are skipped. The whole id is
// compared, not just its name.
const CloudError* partialFor(const std::vector<std::pair<CloudError::ItemKey, CloudError>>& partial,
                             const CloudRecordId& id) {
    for (const auto& [key, e] : partial)
        if (const auto* rid = std::get_if<CloudRecordId>(&key); rid && *rid == id)
            return &e;
    return nullptr;
}

// Nothing may escape into the pool thread, so whatever the body throws is stored in the promise
// and rethrown to the reader of the future. Finishing the promise is left to submit.
template <typename T> void settle(QPromise<T>& promise, const std::function<T()>& body) {
    try {
        if constexpr (std::is_void_v<T>)
            body();
        else
            promise.addResult(body());
    } catch (...) {
        promise.setException(std::current_exception());
    }
}

} // namespace

ServiceSyncClient::ServiceSyncClient(std::shared_ptr<CloudService> s) : service(std::move(s)) {
    // A single thread turns the pool into a queue: a job starts after the one before it has ended.
    worker.setMaxThreadCount(1);
    worker.setExpiryTimeout(-1); // the same thread for every call
}

// Jobs hold a raw `this`, so the members must outlive them. Cancelling first makes queued jobs
// stop at their first check instead of holding up the wait with service calls.
ServiceSyncClient::~ServiceSyncClient() {
    cancel();
    worker.waitForDone();
}

// Runs on the caller's thread, possibly while the worker is inside a service call. The epoch is
// raised first, so a job whose call ends early finds itself outdated at its next check.
void ServiceSyncClient::cancel() {
    ++epoch;
    service->cancel();
}

// The promise is shared because QPromise can't be copied, while the pool's function wrapper needs
// a copyable callable.
template <typename T> QFuture<T> ServiceSyncClient::submit(std::function<T(const Check&)> job) {
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    // Read at submission, not when the job runs, so a cancel while the job is still queued counts.
    // A job submitted at epoch 4 throws once cancel makes it 5; a job submitted after that
    // captures 5 and runs.
    const quint64 at = epoch.load();
    worker.start([this, promise, job = std::move(job), at] {
        const Check check = [this, at] {
            if (epoch.load() != at)
                throw SyncCancelled();
        };
        settle<T>(*promise, [&]() -> T { return job(check); });
        // Reached after a result and after an exception alike, since settle swallows both paths;
        // waiters are released here.
        promise->finish();
    });
    return future;
}

// The check runs on the worker just before the call, so a request cancelled in the queue never
// reaches the service.
QFuture<AccountStatus> ServiceSyncClient::accountStatus() {
    return submit<AccountStatus>([this](const Check& check) {
        check();
        return service->accountStatus();
    });
}

QFuture<QString> ServiceSyncClient::userRecordName() {
    return submit<QString>([this](const Check& check) {
        check();
        return service->userRecordName();
    });
}

// The zone is captured by value because the caller's reference may be gone by the time the job
// runs.
QFuture<void> ServiceSyncClient::ensureZone(const CloudZoneId& zone) {
    return submit<void>([this, zone](const Check& check) {
        check();
        service->ensureZone(zone);
    });
}

// The three-argument call inside the job picks the static overload, which does the work on the
// worker thread.
QFuture<Outcomes> ServiceSyncClient::saveBatch(std::vector<CloudRecord> records) {
    return submit<Outcomes>(
        [this, records = std::move(records)](const Check& check) { return saveBatch(*service, records, check); });
}

QFuture<std::set<QString>> ServiceSyncClient::deleteBatch(std::vector<CloudRecordId> ids) {
    return submit<std::set<QString>>(
        [this, ids = std::move(ids)](const Check& check) { return deleteBatch(*service, ids, check); });
}

// The job shares ownership of the buffer, which therefore survives until the page is in even if
// the caller lets go of it.
QFuture<void> ServiceSyncClient::fetch(const CloudZoneId& zone, std::optional<QByteArray> token,
                                       std::shared_ptr<SyncPageBuffer> buffer) {
    return submit<void>([this, zone, token = std::move(token), buffer](const Check& check) {
        fetch(*service, zone, token, *buffer, check);
    });
}

// Chunks go out in order and their outcomes are merged by name. A fatal outcome ends the work
// early, so the returned map can lack records, and callers must not expect an entry for all they
// passed in. An error that is thrown replaces the whole map, including what earlier chunks saved.
Outcomes ServiceSyncClient::saveBatch(CloudService& service, const std::vector<CloudRecord>& records,
                                      const Check& check) {
    Outcomes result;
    if (records.empty())
        return result;
    const auto chunks = SyncBatchChunker::chunk(records, saveChunkRecords, saveChunkAssetBytes, saveChunkInlineBytes);
    for (const auto& chunk : chunks) {
        // Outcomes of the requests already answered in this chunk. When a later half throws,
        // combine never runs and the first half's return value is lost; this copy keeps it. With
        // 50 records split into 25 and 25, the 25 saved first are still here after the second
        // request fails.
        Outcomes soFar;
        const auto execute = [&](const std::vector<CloudRecord>& items) -> Outcomes {
            // A fatal failure in an earlier half makes the rest of the chunk pointless.
            if (hasFatalFailure(soFar))
                return {};
            check();
            ModifyResult modified;
            try {
                // The first record's zone is used for the whole request, so the records of a batch
                // must share one zone. `items` is never empty here: chunks hold at least one
                // record and just lists of two or more are halved.
                modified = service.modifyRecords(items.front().recordId().zone, items, {});
            } catch (const CloudError& e) {
                // A thrown error is treated like a returned one. The assignment did not happen, so
                // `modified` has no saves and resolving sees the error alone.
                modified.operationError = e;
            }
            // Can throw before soFar is touched, so a request about to be halved leaves no
            // outcomes behind.
            Outcomes outcomes = resolveSaveBatchOutcome(modified.operationError, modified.saves, items);
            for (const auto& [name, outcome] : outcomes)
                soFar[name] = outcome;
            return outcomes;
        };
        try {
            // A refused chunk of 50 becomes 25 and 25, and a refused 25 becomes 12 and 13. A lone
            // record still refused gets the error as its own outcome, so one oversized record
            // doesn't sink the others.
            const Outcomes outcomes = executeChunkedWithLimitSplit<CloudRecord, Outcomes>(
                chunk,
                [](Outcomes a, Outcomes b) {
                    for (auto& [name, outcome] : b)
                        a[name] = std::move(outcome);
                    return a;
                },
                [](const CloudRecord& record, const CloudError& error) {
                    return Outcomes{{record.recordName(), error}};
                },
                execute, check);
            for (const auto& [name, outcome] : outcomes)
                result[name] = outcome;
            // The outcomes so far, the fatal one among them, go back to the caller and later
            // chunks are not sent.
            if (hasFatalFailure(outcomes))
                return result;
        } catch (const CloudError& error) {
            // Other errors leave at once. A transient one may be turned into a partial result
            // below, so that records already saved are not reported as failed.
            if (!SyncCloudErrorPolicy::isTransientFatal(error))
                throw;
            for (const auto& [name, outcome] : soFar)
                result[name] = outcome;
            // With nothing saved in this or an earlier chunk there is no partial result worth
            // returning, and the error itself is thrown.
            if (!hasAnySuccess(result))
                throw;
            // Report what was saved, and carry the error on one record so that the caller backs off.
            const CloudRecord* carrier = &chunk.front();
            // Looks for the first record of the chunk without a result. If records 1 to 25 were
            // saved before the error, record 26 carries it and 27 to 50 stay absent from the map.
            for (const auto& r : chunk) {
                if (!result.count(r.recordName())) {
                    carrier = &r;
                    break;
                }
            }
            result[carrier->recordName()] = error;
            return result;
        }
    }
    return result;
}

// Gives each record of the chunk an outcome, or throws when the request as a whole has to be
// halved or given up.
Outcomes ServiceSyncClient::resolveSaveBatchOutcome(const std::optional<CloudError>& operationError,
                                                    const Outcomes& perRecordResults,
                                                    const std::vector<CloudRecord>& chunk) {
    std::optional<CloudError> opError;
    std::vector<std::pair<CloudError::ItemKey, CloudError>> partial;
    if (operationError) {
        // A partialFailure is just a wrapper: its inner errors are matched to records below, and
        // the wrapper itself is neither thrown nor stored.
        if (operationError->code == CloudError::partialFailure) {
            partial = operationError->partial;
        } else {
            // An operation error is thrown unless it is transient and at least one record of this
            // chunk was saved. In that case it is kept and given to the records that have no
            // answer of their own.
            if (!SyncCloudErrorPolicy::isTransientFatal(*operationError) || !hasAnySuccess(perRecordResults, chunk))
                throw *operationError;
            opError = operationError;
        }
    }
    // Checked before the outcomes are built, so a deleted zone is thrown even when some records
    // report success.
    if (auto zoneGone = firstError(perRecordResults, partial, isZoneDeleted))
        throw *zoneGone;

    // The most specific answer wins: the record's own result, then its partial error, then the
    // operation error, then internalError. With A saved, B named in a partialFailure and C
    // mentioned nowhere, A keeps its save, B gets the partial error and C gets internalError.
    Outcomes outcomes;
    for (const auto& record : chunk) {
        const QString& name = record.recordName();
        if (auto it = perRecordResults.find(name); it != perRecordResults.end())
            outcomes[name] = it->second;
        else if (const auto* e = partialFor(partial, record.recordId()))
            outcomes[name] = *e;
        else if (opError)
            outcomes[name] = *opError;
        else
            outcomes[name] = CloudError(CloudError::internalError);
    }
    // When nothing was saved, a fatal error is thrown for the whole request; beside a success it
    // stays the outcome of its record.
    if (!hasAnySuccess(outcomes)) {
        if (auto fatal = firstError(perRecordResults, partial, isFatal))
            throw *fatal;
        if (opError)
            throw *opError;
    }
    // Per-record refusals count as a refused request only if all records got limitExceeded: two
    // such outcomes cause a retry as two single requests. One save or one other error among them
    // keeps the outcomes as they are. A single record can't be halved, so its error is simply
    // returned.
    if (chunk.size() >= 2) {
        bool allTooLarge = true;
        for (const auto& [name, outcome] : outcomes) {
            const auto* e = failure(outcome);
            allTooLarge = allTooLarge && e && e->code == CloudError::limitExceeded;
        }
        if (allTooLarge)
            throw std::get<CloudError>(outcomes.begin()->second);
    }
    return outcomes;
}

// Returns just the confirmed names; an id that failed without a throw is recognised by its
// absence.
std::set<QString> ServiceSyncClient::deleteBatch(CloudService& service, const std::vector<CloudRecordId>& ids,
                                                 const Check& check) {
    std::set<QString> result;
    // 450 ids give slices starting at 0, 200 and 400 with 200, 200 and 50 ids; the min keeps the
    // last one inside the vector.
    for (size_t start = 0; start < ids.size(); start += deleteSliceRecords) {
        const std::vector<CloudRecordId> slice(ids.begin() + std::ptrdiff_t(start),
                                               ids.begin() +
                                                   std::ptrdiff_t(std::min(ids.size(), start + deleteSliceRecords)));
        const auto confirmed = executeChunkedWithLimitSplit<CloudRecordId, std::set<QString>>(
            slice,
            [](std::set<QString> a, std::set<QString> b) {
                a.insert(b.begin(), b.end());
                return a;
            },
            [](const CloudRecordId&, const CloudError&) { return std::set<QString>(); },
            [&](const std::vector<CloudRecordId>& items) {
                check();
                ModifyResult modified;
                try {
                    // As with saves, the first id's zone stands for the whole request, so ids of
                    // different zones must not be mixed.
                    modified = service.modifyRecords(items.front().zone, {}, items);
                } catch (const CloudError& e) {
                    modified.operationError = e;
                }
                std::set<QString> acknowledged = modified.deleted;
                std::map<QString, CloudError> errors;
                for (const auto& [name, e] : modified.deleteErrors) {
                    // The server no longer has it: as good as deleted.
                    if (e.code == CloudError::unknownItem)
                        acknowledged.insert(name);
                    else
                        errors[name] = e;
                }
                return resolveDeleteBatchOutcome(modified.operationError, acknowledged, errors, items);
            },
            check);
        result.insert(confirmed.begin(), confirmed.end());
    }
    return result;
}

// Without an operation error the acknowledged names are the answer. Any operation error but
// partialFailure is thrown even if some names were acknowledged, and a limitExceeded thrown this
// way makes the caller halve the slice. Within a partialFailure, fatal errors are thrown before
// any names are returned.
std::set<QString> ServiceSyncClient::resolveDeleteBatchOutcome(const std::optional<CloudError>& operationError,
                                                               std::set<QString> acknowledged,
                                                               const std::map<QString, CloudError>& perRecordErrors,
                                                               const std::vector<CloudRecordId>& chunk) {
    if (!operationError)
        return acknowledged;
    if (operationError->code != CloudError::partialFailure)
        throw *operationError;
    const auto& partial = operationError->partial;
    for (const auto& [name, e] : perRecordErrors)
        if (isFatal(e))
            throw e;
    for (const auto& [key, e] : partial)
        if (isFatal(e))
            throw e;
    // The same rule deleteBatch applies to per-record errors, here for ids reported inside the
    // partialFailure.
    for (const auto& id : chunk)
        if (const auto* e = partialFor(partial, id); e && e->code == CloudError::unknownItem)
            acknowledged.insert(id.name);
    if (chunk.size() >= 2 && acknowledged.empty()) {
        std::vector<CloudError> errors;
        for (const auto& id : chunk) {
            if (auto it = perRecordErrors.find(id.name); it != perRecordErrors.end())
                errors.push_back(it->second);
            else if (const auto* e = partialFor(partial, id))
                errors.push_back(*e);
        }
        // Ids without an error are not in the list, so the size comparison rules them out: three
        // ids with two limitExceeded errors give 2 against 3, and no halving follows.
        const bool allTooLarge = errors.size() == chunk.size() &&
                                 std::all_of(errors.begin(), errors.end(),
                                             [](const CloudError& e) { return e.code == CloudError::limitExceeded; });
        if (allTooLarge)
            throw errors.front();
    }
    return acknowledged;
}

CloudError ServiceSyncClient::unwrapFetchError(const CloudError& error, const std::optional<CloudError>& zoneError,
                                               const CloudZoneId& zone) {
    // The zone's own error takes precedence over the operation's. A partialFailure that doesn't
    // name the zone is returned unchanged.
    const CloudError& e = zoneError ? *zoneError : error;
    if (e.code == CloudError::partialFailure)
        if (const auto* inner = e.partialFor(zone))
            return *inner;
    return e;
}

namespace {
// Passes the service's callbacks on to the page buffer and remembers the first error of the
// requested zone for fetch. It holds a reference to the buffer and lives on fetch's stack, so it
// must not be used after the service call. The mutex covers zoneError alone.
class BufferSink : public ZoneChangeSink {
public:
    BufferSink(SyncPageBuffer& b, const CloudZoneId& z) : buffer(b), zone(z) {}
    void changed(const std::variant<CloudRecord, CloudError>& result) override { buffer.receive(result); }
    void deleted(const QString& name, const QString& type) override { buffer.deleted(name, type); }
    void zoneResult(const CloudZoneId& id, const std::variant<QByteArray, CloudError>& result, bool more) override {
        if (const auto* token = std::get_if<QByteArray>(&result)) {
            buffer.setZoneResult(*token, more);
            return;
        }
        // The buffer hears of an error from any zone, but just the requested zone's is kept for
        // fetch, and a later one doesn't replace it.
        const auto& error = std::get<CloudError>(result);
        if (id == zone) {
            std::lock_guard guard(lock);
            if (!zoneError)
                zoneError = error;
        }
        buffer.failIfNone(std::make_exception_ptr(error));
    }
    // Returns a copy and leaves the stored error in place.
    std::optional<CloudError> takeZoneError() {
        std::lock_guard guard(lock);
        return zoneError;
    }

private:
    SyncPageBuffer& buffer;
    const CloudZoneId zone;
    std::mutex lock;
    std::optional<CloudError> zoneError;
};
} // namespace

// An undecodable token is rejected before the service is called; no token at all is allowed.
// Changes already passed to the buffer stay there when this throws.
void ServiceSyncClient::fetch(CloudService& service, const CloudZoneId& zone, const std::optional<QByteArray>& token,
                              SyncPageBuffer& buffer, const Check& check) {
    check();
    if (token && !CloudFormats::decodeToken(*token))
        throw SyncDownloadError::missingCheckpoint();
    BufferSink sink(buffer, zone);
    check();
    std::optional<CloudError> operationError;
    try {
        operationError = service.fetchZoneChanges(zone, token, fetchResultsLimit, sink);
    } catch (const CloudError& e) {
        operationError = e;
    }
    const auto zoneError = sink.takeZoneError();
    // Both channels must be empty for success, since a zone can fail while the operation itself
    // reports nothing.
    if (!operationError && !zoneError)
        return;
    if (!operationError)
        throw unwrapFetchError(*zoneError, std::nullopt, zone);
    throw unwrapFetchError(*operationError, zoneError, zone);
}
