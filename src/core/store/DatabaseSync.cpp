// Sync bookkeeping: pending records, acknowledgements, owner scope, checkpoints and the
// presence scan of a full download.
#include "core/store/Database.h"

namespace {

// Anything but the exact text "pinboard", NULL included, counts as a clip. reconcileFullSyncLocked
// is stricter and throws on an entity it does not know.
SyncEntity entityFromText(const std::optional<QString>& text) {
    return text && *text == QLatin1String("pinboard") ? SyncEntity::pinboard : SyncEntity::clip;
}

} // namespace

// Collects the rows with either flag set. The mutationID read here travels with the record, and
// acknowledgeSyncSave, clearSyncMeta and skipSync match on it later. A failing read returns the
// records gathered so far.
QList<Database::PendingSyncRecord> Database::pendingRecords() {
    ReadScope reading(*this);
    QList<PendingSyncRecord> records;
    try {
        SqlStatement select = prepareLocked(
            "SELECT recordName, entity, systemFields, pendingSave, pendingDelete, mutationID FROM syncMeta "
            "WHERE pendingSave = 1 OR pendingDelete = 1");
        while (select.readRow()) {
            PendingSyncRecord record;
            record.recordName = select.text(0);
            record.entity = entityFromText(select.optionalText(1));
            if (!select.isNull(2))
                record.systemFields = select.blob(2);
            record.pendingSave = select.int64(3) == 1;
            record.pendingDelete = select.int64(4) == 1;
            record.mutationID = select.text(5);
            records.append(std::move(record));
        }
    } catch (const DatabaseError&) {
    }
    return records;
}

// Clears the flags only if the row still has the mutationID that pendingRecords read. If it was
// read as A and the row now says B, nothing matches and the newer change stays pending. The system
// fields are then not stored either.
void Database::acknowledgeSyncSave(const PendingSyncRecord& record, const QByteArray& systemFields) {
    std::lock_guard lock(mutex);
    SqlStatement update =
        prepareLocked("UPDATE syncMeta SET systemFields = ?, pendingSave = 0, pendingDelete = 0, skipReason = NULL\n"
                      "WHERE recordName = ? AND mutationID = ? AND pendingSave = 1");
    update.bindBlob(1, systemFields);
    update.bind(2, record.recordName);
    update.bind(3, record.mutationID);
    update.run();
}

// Drops the whole row, system fields included, under the same mutationID check, so a row changed
// since it was read survives.
void Database::clearSyncMeta(const PendingSyncRecord& acknowledging) {
    std::lock_guard lock(mutex);
    SqlStatement remove = prepareLocked("DELETE FROM syncMeta WHERE recordName = ? AND mutationID = ?");
    remove.bind(1, acknowledging.recordName);
    remove.bind(2, acknowledging.mutationID);
    remove.run();
}

// Clearing both flags takes the row out of pendingRecords while the row itself stays and carries
// the reason. A later successful acknowledgeSyncSave sets the reason back to NULL.
void Database::skipSync(const PendingSyncRecord& record, const QString& reason) {
    std::lock_guard lock(mutex);
    SqlStatement update = prepareLocked("UPDATE syncMeta SET pendingSave = 0, pendingDelete = 0, skipReason = ? WHERE "
                                        "recordName = ? AND mutationID = ?");
    update.bind(1, reason);
    update.bind(2, record.recordName);
    update.bind(3, record.mutationID);
    update.run();
}

// Counts one reason only; rows skipped with any other text are left out, so the literal must match
// what is passed to skipSync.
int Database::skippedSyncCount() {
    return read(0, [&] {
        SqlStatement count = prepareLocked("SELECT COUNT(*) FROM syncMeta WHERE skipReason = 'too_large'");
        return count.readRow() ? count.int32(0) : 0;
    });
}

// The result is empty both without an owner row and with a NULL scope. A failing step throws here,
// so an error is not mistaken for a missing owner.
std::optional<QString> Database::syncOwnerScope() {
    ReadScope reading(*this);
    SqlStatement select = prepareLocked("SELECT scope FROM syncOwner WHERE id = 1");
    if (!select.step())
        return std::nullopt;
    return select.optionalText(0);
}

// LIMIT applies to the whole union, so one row from either table is enough to answer true.
bool Database::hasLegacySyncState() {
    ReadScope reading(*this);
    SqlStatement select = prepareLocked(
        "SELECT 1 FROM syncMeta WHERE systemFields IS NOT NULL UNION ALL SELECT 1 FROM syncCheckpoint LIMIT 1");
    return select.step();
}

void Database::bindSyncOwner(const QString& scope, bool reset) {
    writeOrThrow([&] {
        // A reset drops the sync state first and marks everything for upload afterwards, all in
        // the same writeOrThrow call that stores the owner. syncMeta and deletedPinboard are
        // emptied completely, the presence rows and checkpoint only for the given scope. Without a
        // reset only the owner row changes.
        if (reset) {
            executeLocked("DELETE FROM syncMeta");
            executeLocked("DELETE FROM deletedPinboard");
            SqlStatement presence = prepareLocked("DELETE FROM syncPresence WHERE scope = ?");
            presence.bind(1, scope);
            presence.run();
            resetSyncCheckpointLocked(scope);
            markEverythingForUploadLocked();
        }
        // The fixed id 1 keeps this to the one row that syncOwnerScope reads.
        SqlStatement owner = prepareLocked(
            "INSERT INTO syncOwner(id, scope) VALUES (1, ?) ON CONFLICT(id) DO UPDATE SET scope = excluded.scope");
        owner.bind(1, scope);
        owner.run();
    });
}

void Database::resetSyncCheckpoint(const QString& scope) {
    writeOrThrow([&] { resetSyncCheckpointLocked(scope); });
}

// No row means that no checkpoint was saved. A row whose token is NULL or zero bytes long, which
// blob() reads alike, throws instead of passing for that case.
std::optional<QByteArray> Database::syncCheckpoint(const QString& scope) {
    ReadScope reading(*this);
    SqlStatement select = prepareLocked("SELECT token FROM syncCheckpoint WHERE scope = ?");
    select.bind(1, scope);
    if (!select.step())
        return std::nullopt;
    QByteArray token = select.blob(0);
    if (token.isEmpty())
        throw SyncDownloadError::missingCheckpoint();
    return token;
}

// If the scope already has a scan, its scanID is kept. Records noted before an interruption then
// still count as seen; a fresh ID would make reconcileFullSyncLocked treat them as gone.
void Database::beginFullSync(const QString& scope) {
    std::lock_guard lock(mutex);
    SqlStatement insert = prepareLocked("INSERT OR IGNORE INTO syncRescan(scope, scanID) VALUES (?, ?)");
    insert.bind(1, scope);
    insert.bind(2, newUUIDString());
    insert.run();
}

void Database::noteCloudRecord(const QString& recordName, SyncEntity entity, const QString& scope) {
    std::lock_guard lock(mutex);
    noteCloudRecordLocked(recordName, entity, scope);
}

// Ends an open scan along with the checkpoint. The syncPresence rows are not touched here;
// bindSyncOwner removes them itself.
void Database::resetSyncCheckpointLocked(const QString& scope) {
    for (const char* sql : {"DELETE FROM syncCheckpoint WHERE scope = ?", "DELETE FROM syncRescan WHERE scope = ?"}) {
        SqlStatement remove = prepareLocked(sql);
        remove.bind(1, scope);
        remove.run();
    }
}

// Stamps the record with the scope's current scanID, or with an empty one when no scan is open.
// Each sighting overwrites the stamp, so after a full download a row with another stamp is one
// that the download did not contain.
void Database::noteCloudRecordLocked(const QString& recordName, SyncEntity entity, const QString& scope) {
    StatementUse upsert = pageStatementLocked(
        "INSERT INTO syncPresence(scope, recordName, entity, scanID) "
        "VALUES (?1, ?2, ?3, COALESCE((SELECT scanID FROM syncRescan WHERE scope = ?1), '')) "
        "ON CONFLICT(scope, recordName) DO UPDATE SET entity = excluded.entity, scanID = excluded.scanID");
    upsert->bind(1, scope);
    upsert->bind(2, recordName);
    upsert->bind(3, SyncEntities::rawValue(entity));
    upsert->run();
}

// Turns records that the finished scan did not see into local deletions. If the scan is S2, a row
// stamped S2 stays and one stamped S1 is deleted. Without an open scan the subquery is NULL, the
// comparison is never true and nothing is deleted. What applyRemoteLocked returns is added to
// `displaced`.
void Database::reconcileFullSyncLocked(const QString& scope, QList<QString>& displaced) {
    // Everything is read before anything is applied: the deletions change the rows being read.
    QList<RemoteSyncChange> deletions;
    {
        StatementUse select =
            pageStatementLocked("SELECT recordName, entity FROM syncPresence\n"
                                "WHERE scope = ?1 AND scanID != (SELECT scanID FROM syncRescan WHERE scope = ?1)");
        select->bind(1, scope);
        while (select->step()) {
            const std::optional<QString> recordName = select->optionalText(0);
            const std::optional<QString> entity = select->optionalText(1);
            // A malformed row throws while the list is still being built, before any deletion has
            // been applied.
            if (!recordName)
                throw DatabaseError::step(QStringLiteral("invalid sync presence"));
            if (entity == QLatin1String("clip"))
                deletions.append(RemoteSync::DeleteClip{*recordName});
            else if (entity == QLatin1String("pinboard"))
                deletions.append(RemoteSync::DeletePinboard{*recordName});
            else
                throw DatabaseError::step(QStringLiteral("invalid sync presence"));
        }
    }
    for (const RemoteSyncChange& deletion : deletions)
        displaced += applyRemoteLocked(deletion);

    // Must run before the syncRescan row is removed: without that row the subquery is NULL and no
    // stale presence row would match.
    StatementUse forget = pageStatementLocked("DELETE FROM syncPresence WHERE scope = ?1\n"
                                              "AND scanID != (SELECT scanID FROM syncRescan WHERE scope = ?1)");
    forget->bind(1, scope);
    forget->run();
    StatementUse endScan = pageStatementLocked("DELETE FROM syncRescan WHERE scope = ?");
    endScan->bind(1, scope);
    endScan->run();
}
