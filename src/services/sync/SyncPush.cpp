// The push: pending deletions in one call, then pending saves in bounded batches; conflicts merged and
// sent once more; records that can never go up skipped with a reason; the server's answers written back.

#include "services/sync/SyncEngineRun.h"

#include "core/Diagnostics.h"
#include "core/store/SafeName.h"
#include "services/sync/SyncBatchChunker.h"
#include "services/sync/SyncPolicy.h"
#include "services/sync/SyncRecords.h"

#include <QDebug>

namespace {
using Pending = Database::PendingSyncRecord;
using Prepared = SyncEngine::Push::Prepared;
using Named = std::vector<std::pair<QString, QString>>; // record name, error text

// The result of the first read of the store. concealed holds clip ids as they were at that moment,
// so prepareBatch() also asks the store about each clip.
struct Queue {
    std::vector<Pending> deletions;
    std::vector<Pending> saves;
    QSet<qint64> concealed;
};

// next is the index in the list of saves where the following batch starts. It counts skipped
// records too: from 0, with 3 skipped and 5 batched, it is 8.
struct BatchPreparation {
    std::vector<Prepared> batch;
    Named failures;
    size_t next = 0;
};

// retries are merged records ready to send again; unresolvable names conflicts that came without a
// server record to merge into.
struct ConflictResolution {
    std::vector<Prepared> retries;
    Named unresolvable;
};

QString describe(const std::exception& e) {
    if (const auto* cloud = dynamic_cast<const CloudError*>(&e))
        return QString::fromUtf8(cloud->what());
    return Database::describe(e);
}

bool isImageBlobUsable(const ClipItem& clip, const QString& blobsFolder) {
    return clip.blobPath && SyncRecords::hasRegularBlob(*clip.blobPath, blobsFolder);
}

// Prepares the records from `start` on until one batch is full (count, asset bytes, inline bytes).
BatchPreparation prepareBatch(Database& store, const std::vector<Pending>& saves, size_t start,
                              const QSet<qint64>& concealed, const CloudZoneId& zone) {
    BatchPreparation out;
    qint64 assetBytes = 0;
    qint64 inlineBytes = 0;
    size_t i = start;
    // Turns an exception of one store update into a failure of that record, so the others are
    // still prepared. Lookups and recordFor() run outside it, and their exceptions leave
    // prepareBatch().
    const auto settle = [&](const Pending& pending, const std::function<void()>& call) {
        try {
            call();
        } catch (const std::exception& e) {
            out.failures.emplace_back(pending.recordName, describe(e));
        }
    };
    for (; i < saves.size(); ++i) {
        const Pending& pending = saves[i];
        std::optional<CloudRecord> record;
        if (pending.entity == SyncEntity::pinboard) {
            const std::optional<Pinboard> pinboard = store.pinboardByUUID(pending.recordName);
            // The item is gone from the store, so there is nothing to send and its sync entry is
            // cleared.
            if (!pinboard) {
                settle(pending, [&] { store.clearSyncMeta(pending); });
                continue;
            }
            record = SyncRecords::recordFor(*pinboard, pending.systemFields, zone);
        } else {
            const std::optional<ClipItem> clip = store.clipByUUID(pending.recordName);
            if (!clip) {
                settle(pending, [&] { store.clearSyncMeta(pending); });
                continue;
            }
            // Either answer is enough. The set was read when the push began, and the direct
            // question catches a clip concealed since then.
            if (concealed.contains(clip->id) || store.isClipConcealed(clip->id)) {
                settle(pending, [&] { store.skipSync(pending, QStringLiteral("concealed")); });
                continue;
            }
            // Only images are held back for a missing file; a clip of another kind goes on to the
            // size check.
            if (clip->kind == ClipKind::image && !isImageBlobUsable(*clip, store.blobsPath())) {
                settle(pending, [&] { store.skipSync(pending, QStringLiteral("missing_asset")); });
                continue;
            }
            // A clip of exactly payloadLimit bytes still goes up.
            if (SyncPolicy::clipPayloadBytes(*clip) > SyncEngine::payloadLimit) {
                settle(pending, [&] { store.skipSync(pending, QStringLiteral("too_large")); });
                continue;
            }
            record = SyncRecords::recordFor(*clip, pending.systemFields, store, zone);
        }
        const qint64 assets = SyncBatchChunker::assetBytes(*record);
        const qint64 inlined = SyncBatchChunker::inlineBytes(*record);
        // The test for an empty batch lets a record that is over a limit by itself travel alone;
        // without it, next would never move past that record. With an asset limit of 100, a batch
        // holding 80 closes before a record of 30, which is then built again for the next batch.
        if (!out.batch.empty() &&
            (out.batch.size() >= size_t(SyncEngine::batchRecords) ||
             assetBytes + assets > SyncEngine::batchAssetBytes || inlineBytes + inlined > SyncEngine::batchInlineBytes))
            break; // this record starts the next batch
        out.batch.push_back(Prepared{pending, std::move(*record)});
        assetBytes += assets;
        inlineBytes += inlined;
        if (out.batch.size() >= size_t(SyncEngine::batchRecords) || assetBytes >= SyncEngine::batchAssetBytes ||
            inlineBytes >= SyncEngine::batchInlineBytes) {
            // break bypasses the loop's own increment, so the record just added is stepped over
            // here; otherwise it would be sent twice.
            ++i;
            break;
        }
    }
    out.next = i;
    return out;
}
} // namespace

// Notes the failure and lets the run go on. Errors that must end the run go to runFailed()
// instead.
void SyncEngine::recordPushFailure(const RunPtr& run, const QString& recordName, const QString& error) {
    qWarning().noquote() << QStringLiteral("Sorvanta sync push failed for ") + recordName + QStringLiteral(": ") + error;
    Diagnostics::log(QStringLiteral("Sync push failed for ") + recordName + QStringLiteral(": ") + error);
    run->failedNames.append(recordName);
}

// Starts the push: reads the queue, sends the deletions, then hands over to pushNextBatch(). Each
// step runs in the callback of the one before, and done is called once no saves are left, not when
// this method returns.
void SyncEngine::pushPending(const RunPtr& run, std::function<void()> done) {
    if (!guard(run)) {
        runFailed(run, std::make_exception_ptr(SyncRunSuperseded()));
        return;
    }
    auto push = std::make_shared<Push>();
    push->zone = CloudZoneId{zoneName};
    push->done = std::move(done);
    run->push = push;
    Database* store = services.store;
    offMain<Queue>(
        run,
        [store] {
            Queue queue;
            for (const Pending& record : store->pendingRecords()) {
                if (record.pendingDelete)
                    queue.deletions.push_back(record);
                else
                    queue.saves.push_back(record);
            }
            // Only saves are checked for concealment, so a push with nothing but deletions does
            // without this query.
            if (!queue.saves.empty())
                queue.concealed = store->concealedClipIDs();
            return queue;
        },
        [this, run, store](Queue queue) {
            // Set before any path reaches pushNextBatch(), which takes a missing list as the end
            // of the push. The list is const and shared, so each batch reads the same records and
            // only push.index moves.
            run->push->saves = std::make_shared<const std::vector<Pending>>(std::move(queue.saves));
            run->push->concealed = std::move(queue.concealed);
            if (queue.deletions.empty()) {
                pushNextBatch(run);
                return;
            }
            std::vector<CloudRecordId> ids;
            for (const Pending& deletion : queue.deletions)
                ids.push_back(CloudRecordId{deletion.recordName, run->push->zone});
            // ids was filled first, because this move empties the queue's list. The shared pointer
            // keeps the deletions alive until the server's answer has been written back.
            auto deletions = std::make_shared<std::vector<Pending>>(std::move(queue.deletions));
            awaitCall<std::set<QString>>(
                run, services.client->deleteBatch(std::move(ids)),
                [this, run, store, deletions](std::set<QString> confirmed) {
                    offMain<QStringList>(
                        run,
                        [store, deletions, confirmed] {
                            QStringList unconfirmed;
                            for (const Pending& deletion : *deletions) {
                                // Only a deletion the server confirmed loses its sync entry. The
                                // others are left as they are and reported in failedNames.
                                if (confirmed.count(deletion.recordName))
                                    store->clearSyncMeta(deletion);
                                else
                                    unconfirmed.append(deletion.recordName);
                            }
                            return unconfirmed;
                        },
                        [this, run](QStringList unconfirmed) {
                            run->failedNames += unconfirmed;
                            pushNextBatch(run);
                        });
                });
        });
}

// One round of a loop made of callbacks: prepare, send, settle, and back here from pushSettle() or
// pushConflicts(). Only one batch is under way at a time, which is why run->push can hold a single
// batch and index.
void SyncEngine::pushNextBatch(const RunPtr& run) {
    Push& push = *run->push;
    if (!push.saves || push.index >= push.saves->size()) {
        push.done();
        return;
    }
    Database* store = services.store;
    offMain<BatchPreparation>(
        run,
        [store, saves = push.saves, start = push.index, concealed = push.concealed, zone = push.zone] {
            return prepareBatch(*store, *saves, start, concealed, zone);
        },
        [this, run](BatchPreparation prepared) {
            for (const auto& [name, error] : prepared.failures)
                recordPushFailure(run, name, error);
            // Moved on before the batch is sent, so whichever path returns to pushNextBatch() goes
            // on with the records after it.
            run->push->index = prepared.next;
            // All records looked at were skipped or failed. prepareBatch() gets past at least one
            // record per call, so these repeats come to an end.
            if (prepared.batch.empty()) {
                pushNextBatch(run);
                return;
            }
            // Kept because pushSettle() looks up the outcomes by the names in this batch and needs
            // each record's pending entry.
            run->push->batch = std::move(prepared.batch);
            std::vector<CloudRecord> records;
            for (const Prepared& p : run->push->batch)
                records.push_back(p.record);
            awaitCall<std::map<QString, SaveOutcome>>(
                run, services.client->saveBatch(std::move(records)),
                [this, run](std::map<QString, SaveOutcome> outcomes) { pushSettle(run, std::move(outcomes), false); });
        });
}

// Sorts the outcomes of one batch first and touches the store only afterwards, so a deleted zone
// can end the run before anything is acknowledged. isRetry marks the answer to merged records,
// which get no second merge.
void SyncEngine::pushSettle(const RunPtr& run, std::map<QString, SaveOutcome> outcomes, bool isRetry) {
    Push& push = *run->push;
    std::vector<std::pair<Prepared, CloudRecord>> saved;
    std::vector<std::pair<Pending, CloudError>> oversized;
    Named failed;
    std::optional<CloudError> fatal;
    // Emptied on each pass, so conflicts of an earlier batch are not resolved again.
    push.conflicts.clear();
    for (const Prepared& p : push.batch) {
        const QString& name = p.pending.recordName;
        const auto it = outcomes.find(name);
        // A record the server gave no outcome for counts as failed, not saved. After a fatal error
        // it needs no entry, as the run then ends before this list is reported.
        if (it == outcomes.end()) {
            if (!fatal)
                failed.emplace_back(name, QString::fromUtf8(CloudError(CloudError::internalError).what()));
            continue;
        }
        if (const auto* record = std::get_if<CloudRecord>(&it->second)) {
            saved.emplace_back(p, *record);
            continue;
        }
        const CloudError& error = std::get<CloudError>(it->second);
        // On a retry this branch is closed, and the same code is judged by the branches below like
        // any other error.
        if (error.code == CloudError::serverRecordChanged && !isRetry) {
            push.conflicts.push_back(Push::Conflict{p.pending, p.record, error});
        } else if (error.code == CloudError::limitExceeded) {
            oversized.emplace_back(p.pending, error);
        } else if (SyncCloudErrorPolicy::zoneDeletedCodes().count(error.code)) {
            // The zone is gone: nothing of this batch may be acknowledged.
            runFailed(run, std::make_exception_ptr(error));
            return;
        } else if (SyncCloudErrorPolicy::fatalCodes().count(error.code)) {
            // Only the first fatal error is kept, and the loop goes on, because records saved in
            // the same batch still have to be acknowledged.
            if (!fatal)
                fatal = error;
        } else {
            failed.emplace_back(name, QString::fromUtf8(error.what()));
        }
    }

    Database* store = services.store;
    const QString scope = *run->scope;
    // Shared pointers let the callbacks below hold these lists without copying the records.
    auto sortedSaved = std::make_shared<decltype(saved)>(std::move(saved));
    auto sortedOversized = std::make_shared<decltype(oversized)>(std::move(oversized));
    // Acknowledge what the server saved, then skip what it refused as too large, then stop on a fatal
    // error, then report the rest.
    offMain<Named>(
        run,
        [store, scope, sortedSaved] {
            Named errors;
            for (const auto& [prepared, record] : *sortedSaved) {
                try {
                    const QByteArray archive = CloudFormats::archiveSystemFields(record.systemFields());
                    // Both calls share one try: if noting the cloud record throws, the save is not
                    // acknowledged and the record is reported as failed.
                    store->noteCloudRecord(prepared.pending.recordName, prepared.pending.entity, scope);
                    store->acknowledgeSyncSave(prepared.pending, archive);
                } catch (const std::exception& e) {
                    errors.emplace_back(prepared.pending.recordName, describe(e));
                }
            }
            return errors;
        },
        [this, run, store, sortedOversized, failed, fatal, isRetry](Named ackErrors) {
            for (const auto& [name, error] : ackErrors)
                recordPushFailure(run, name, error);
            offMain<Named>(
                run,
                [store, sortedOversized] {
                    Named errors;
                    for (const auto& [pending, error] : *sortedOversized) {
                        try {
                            store->skipSync(pending, QStringLiteral("too_large"));
                        } catch (const std::exception& e) {
                            errors.emplace_back(pending.recordName, describe(e));
                        }
                    }
                    return errors;
                },
                [this, run, sortedOversized, failed, fatal, isRetry](Named skipErrors) {
                    for (const auto& [pending, error] : *sortedOversized) {
                        const QString text = QString::fromUtf8(error.what());
                        qWarning().noquote() << QStringLiteral("Sorvanta sync skipped oversized record ") +
                                                    pending.recordName + QStringLiteral(": ") + text;
                        Diagnostics::log(QStringLiteral("Sync skipped oversized record ") + pending.recordName +
                                         QStringLiteral(": ") + text);
                    }
                    for (const auto& [name, error] : skipErrors)
                        recordPushFailure(run, name, error);
                    // Checked only now, after the saved and oversized records have been written to
                    // the store, so stopping here does not lose those results.
                    if (fatal) {
                        runFailed(run, std::make_exception_ptr(*fatal));
                        return;
                    }
                    for (const auto& [name, error] : failed)
                        recordPushFailure(run, name, error);
                    // Conflicts are settled before the next batch, since that batch would replace
                    // run->push->batch and the next pushSettle() would clear the list.
                    if (!isRetry && !run->push->conflicts.empty())
                        pushConflicts(run);
                    else
                        pushNextBatch(run);
                });
        });
}

// Merges each refused record with the server's copy and sends the results as one batch.
// pushSettle() then runs with isRetry set, so every conflict gets at most one further attempt.
void SyncEngine::pushConflicts(const RunPtr& run) {
    Database* store = services.store;
    auto conflicts = std::make_shared<std::vector<Push::Conflict>>(std::move(run->push->conflicts));
    run->push->conflicts.clear();
    offMain<ConflictResolution>(
        run,
        [store, conflicts] {
            ConflictResolution out;
            for (const Push::Conflict& c : *conflicts) {
                if (c.pending.entity == SyncEntity::clip) {
                    const std::optional<ClipItem> clip = store->clipByUUID(c.pending.recordName);
                    // Asked again because the clip may have been concealed after its batch was
                    // prepared; it must not go up with the retry. A clip no longer in the store is
                    // not stopped here.
                    if (clip && store->isClipConcealed(clip->id)) {
                        try {
                            store->skipSync(c.pending, QStringLiteral("concealed"));
                        } catch (const std::exception&) {
                        }
                        continue;
                    }
                }
                if (!c.error.serverRecord) {
                    out.unresolvable.emplace_back(c.pending.recordName, QString::fromUtf8(c.error.what()));
                    continue;
                }
                // Stays empty when the error brought no ancestor, and merge() then prefers the
                // local fields throughout.
                std::optional<CloudRecord> ancestor;
                if (c.error.ancestorRecord)
                    ancestor = *c.error.ancestorRecord;
                // The merge uses the record as it was sent, not a fresh read of the store. The
                // original pending entry goes along, so a later acknowledgement refers to the
                // state that was uploaded.
                out.retries.push_back(
                    Prepared{c.pending, SyncPolicy::merge(c.sent, *c.error.serverRecord, ancestor)});
            }
            return out;
        },
        [this, run](ConflictResolution resolution) {
            for (const auto& [name, error] : resolution.unresolvable)
                recordPushFailure(run, name, error);
            // With nothing to send again, the push goes straight on to the records after this
            // batch.
            if (resolution.retries.empty()) {
                pushNextBatch(run);
                return;
            }
            // Replaces the settled batch, so the second pushSettle() looks only at the retried
            // records and does not count the others as unanswered.
            run->push->batch = std::move(resolution.retries);
            std::vector<CloudRecord> records;
            for (const Prepared& p : run->push->batch)
                records.push_back(p.record);
            awaitCall<std::map<QString, SaveOutcome>>(
                run, services.client->saveBatch(std::move(records)),
                [this, run](std::map<QString, SaveOutcome> outcomes) { pushSettle(run, std::move(outcomes), true); });
        });
}
