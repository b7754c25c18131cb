// Clips: row decoding, insert and de-duplication, reads, edits, deletes and moves.
#include "core/store/ClipRows.h"
#include "core/store/Database.h"

#include "core/DateFormat.h"
#include "core/UnicodeText.h"

#include <QVarLengthArray>

// Keeps the clip table: turns rows into ClipItem values, stores or refreshes clips by fingerprint,
// and edits, moves and deletes them. Reads that return whole clips select one of the two column
// lists below and pass each row to clip(), which goes by column position. Changes run as bodies of
// write() or writeOrThrow(), and the helpers ending in Locked work inside such bodies. Changes
// meant for syncing also leave a pendingSave or pendingDelete mark in syncMeta, keyed by the
// clip's uuid. A clip with a row in clipConcealed gets no such mark. Blob files are not touched
// here; their names go back to the caller.
const char* const Database::clipColumns =
    "id, kind, text, blobPath, sourceBundleID, sourceAppName, createdAt, pinboardID, fingerprint, meta, title, uuid, "
    "pinOrder";
// The same columns in the same order as clipColumns, because clip() decodes either list. The
// prefix requires the query to name its table "clip c", which the clipConcealed subqueries also
// refer to.
const char* const Database::clipColumnsPrefixed =
    "c.id, c.kind, c.text, c.blobPath, c.sourceBundleID, c.sourceAppName, c.createdAt, c.pinboardID, c.fingerprint, "
    "c.meta, c.title, c.uuid, c.pinOrder";

namespace {

// The raw value as it stands in the kind column; insertClip() compares it with the stored text
// without decoding that first.
const QString linkKind = QStringLiteral("link");

// NULL and an empty string both count as absent, so callers may dereference the value once this
// returns true.
bool hasText(const std::optional<QString>& value) {
    return value && !value->isEmpty();
}

// Keeps the first occurrence of each key and the order of the rest: 7, 3, 7 becomes 7, 3. A
// repeated key would only use up another bound parameter in the IN lists built from the result.
template <class T> QList<T> withoutDuplicates(const QList<T>& keys) {
    QList<T> unique;
    unique.reserve(keys.size());
    QSet<T> seen;
    seen.reserve(keys.size());
    for (const T& key : keys) {
        if (!seen.contains(key)) {
            seen.insert(key);
            unique.append(key);
        }
    }
    return unique;
}

} // namespace

// ----- Row decoding -----

ClipItem Database::clip(const SqlStatement& from, bool hasFullTextLength) {
    // Indexes follow clipColumns, from id at 0 to pinOrder at 12. A column added in the middle
    // shifts each later index, so both lists and this routine must change together.
    ClipItem item;
    item.id = from.int64(0);
    // A NULL or unrecognized kind is read as text, so the row still decodes instead of failing the
    // whole list.
    item.kind = from.isNull(1) ? ClipKind::text : ClipKinds::fromRawValue(from.text(1)).value_or(ClipKind::text);
    item.text = from.text(2);
    item.blobPath = from.optionalText(3);
    item.sourceBundleID = from.optionalText(4);
    item.sourceAppName = from.optionalText(5);
    std::optional<Date> created;
    if (!from.isNull(6))
        created = DateFormat::date(from.text(6));
    // A missing date and one that does not parse both end up as the current time.
    item.createdAt = created.value_or(Date::now());
    item.pinboardID = from.optionalInt64(7);
    item.fingerprint = from.text(8);
    item.meta = from.optionalText(9);
    item.title = from.optionalText(10);
    // A uuid made up here is not written back, so two reads of a row whose uuid is NULL give
    // different values. An empty stored uuid is passed on unchanged.
    item.uuid = from.isNull(11) ? newUUIDString() : from.text(11);
    item.pinOrder = from.optionalInt32(12);
    // Index 13 comes right after the 13 shared columns (0 to 12), so a query that passes true must
    // select the full length last. A NULL there means the text is complete and leaves
    // isTextTruncated untouched.
    if (hasFullTextLength && !from.isNull(13)) {
        item.fullCharacterCount = from.int32(13);
        item.isTextTruncated = true;
    }
    return item;
}

// ----- Locked routines shared by bodies -----

SqlStatement Database::preparePendingSaveLocked() {
    // A save after a pending delete starts the record afresh on the server.
    return prepareLocked(
        "INSERT INTO syncMeta (recordName, entity, pendingSave, pendingDelete, skipReason, mutationID) "
        "VALUES (?1, ?2, 1, 0, NULL, ?3) "
        "ON CONFLICT(recordName) DO UPDATE SET "
        "systemFields = CASE WHEN syncMeta.pendingDelete = 1 THEN NULL ELSE syncMeta.systemFields END, "
        "pendingSave = 1, pendingDelete = 0, skipReason = NULL, mutationID = excluded.mutationID");
}

// Expects the statement from preparePendingSaveLocked(). The reset and the cleared bindings at the
// end let a caller prepare once and run it for many records.
void Database::runPendingSave(SqlStatement& mark, const QString& recordName, SyncEntity entity) {
    mark.bind(1, recordName);
    mark.bind(2, SyncEntities::rawValue(entity));
    // Each mark gets a new mutationID, even when the record was already pending, so two marks of
    // one record can be told apart.
    mark.bind(3, newUUIDString());
    mark.run();
    mark.reset();
    mark.clearBindings();
}

// For a single record. A loop over many is cheaper with one prepared statement passed to
// runPendingSave() repeatedly.
void Database::markPendingSaveLocked(const QString& recordName, SyncEntity entity) {
    SqlStatement mark = preparePendingSaveLocked();
    runPendingSave(mark, recordName, entity);
}

// The syncMeta row is keyed by uuid, so the mark remains after the clip row is deleted.
// systemFields is left as it was; only a later save over this pending delete clears it.
void Database::markPendingDeleteLocked(const QString& recordName, SyncEntity entity) {
    SqlStatement mark =
        prepareLocked("INSERT INTO syncMeta (recordName, entity, pendingSave, pendingDelete, mutationID) "
                      "VALUES (?1, ?2, 0, 1, ?3) "
                      "ON CONFLICT(recordName) DO UPDATE SET "
                      "pendingSave = 0, pendingDelete = 1, skipReason = NULL, mutationID = excluded.mutationID");
    mark.bind(1, recordName);
    mark.bind(2, SyncEntities::rawValue(entity));
    mark.bind(3, newUUIDString());
    mark.run();
}

// Only lowers the flag: the syncMeta row stays, and a pending delete on the same record is not
// affected.
void Database::clearPendingSaveLocked(const QString& recordName) {
    SqlStatement clear = prepareLocked("UPDATE syncMeta SET pendingSave = 0 WHERE recordName = ? AND pendingSave = 1");
    clear.bind(1, recordName);
    clear.run();
}

// Returns nullopt both for an unknown id and for a NULL uuid, and may return an empty string, so
// callers test the result with hasText().
std::optional<QString> Database::uuidLocked(qint64 clipID) {
    SqlStatement select = prepareLocked("SELECT uuid FROM clip WHERE id = ?");
    select.bind(1, clipID);
    if (!select.step())
        return std::nullopt;
    return select.optionalText(0);
}

// The presence of a row is the whole flag; clipConcealed holds no yes or no value to read.
bool Database::isConcealedLocked(qint64 clipID) {
    SqlStatement check = prepareLocked("SELECT 1 FROM clipConcealed WHERE clipID = ? LIMIT 1");
    check.bind(1, clipID);
    return check.step();
}

// The SELECT yields a row only while the clip exists, so an id that has vanished inserts nothing.
// OR IGNORE lets a clip that is already concealed pass without an error.
void Database::markConcealedLocked(qint64 clipID) {
    SqlStatement mark = prepareLocked(
        "INSERT OR IGNORE INTO clipConcealed (clipID) SELECT ?1 WHERE EXISTS (SELECT 1 FROM clip WHERE id = ?1)");
    mark.bind(1, clipID);
    mark.run();
}

// Collects the distinct, non-empty blob names that clips still refer to.
std::optional<QSet<QString>> Database::allBlobPathsLocked() {
    try {
        SqlStatement select = prepareLocked("SELECT DISTINCT blobPath FROM clip WHERE blobPath IS NOT NULL");
        QSet<QString> names;
        while (select.step()) {
            QString name = select.text(0);
            if (!name.isEmpty())
                names.insert(std::move(name));
        }
        return names;
    } catch (const DatabaseError&) {
        // Failure is nullopt rather than an empty set: an empty set would say that no blob is in
        // use, which is a very different answer for a caller comparing it with the files on disk.
        return std::nullopt;
    }
}

// Marks each pinboard and each clip that is not concealed, skipping rows without a uuid. These are
// plain inserts without a conflict clause, so syncMeta must not already hold rows for the same
// records, or the call throws. The mutationID is made in SQL, 32 hex digits per row, because one
// statement covers many records.
void Database::markEverythingForUploadLocked() {
    executeLocked("INSERT INTO syncMeta (recordName, entity, pendingSave, pendingDelete, mutationID) "
                  "SELECT c.uuid, 'clip', 1, 0, lower(hex(randomblob(16))) FROM clip c "
                  "WHERE c.uuid IS NOT NULL AND c.uuid <> '' "
                  "AND NOT EXISTS (SELECT 1 FROM clipConcealed cc WHERE cc.clipID = c.id);"
                  "INSERT INTO syncMeta (recordName, entity, pendingSave, pendingDelete, mutationID) "
                  "SELECT p.uuid, 'pinboard', 1, 0, lower(hex(randomblob(16))) FROM pinboard p "
                  "WHERE p.uuid IS NOT NULL AND p.uuid <> '';");
}

// The common end of an edit: false means that no row matched. SQLite counts matched rows, so
// writing the same value again still counts as a change and marks the clip.
bool Database::finishClipEditLocked(qint64 id, int changedRows) {
    if (changedRows < 1)
        return false;
    // The edit of a concealed clip succeeded, but it must not enter the sync queue.
    if (isConcealedLocked(id))
        return true;
    if (const auto uuid = uuidLocked(id); hasText(uuid))
        markPendingSaveLocked(*uuid, SyncEntity::clip);
    return true;
}

// ----- Storing -----

InsertResult Database::insertClip(const ClipItem& clip, bool markPendingSync, bool isConcealed) {
    // The fingerprint decides between refreshing a stored row and inserting a new one. The lookup
    // and the change share one body, so the row found is the row updated.
    return write(InsertResult{}, [&]() -> InsertResult {
        struct Stored {
            qint64 id = 0;
            QString kind;
            std::optional<QString> blobPath;
            std::optional<QString> meta;
            std::optional<QString> uuid;
            bool concealed = false;
        };
        // Filled inside the block below so that the lookup statement is gone before the update
        // runs. It holds the values from before the update, which are needed later to keep a
        // preview and to report a replaced blob.
        std::optional<Stored> stored;
        {
            SqlStatement find = prepareLocked("SELECT c.id, c.kind, c.blobPath, c.meta, c.uuid, "
                                              "EXISTS(SELECT 1 FROM clipConcealed cc WHERE cc.clipID = c.id) "
                                              "FROM clip c WHERE c.fingerprint = ? LIMIT 1");
            find.bind(1, clip.fingerprint);
            if (find.step()) {
                stored = Stored{find.int64(0),        find.text(1),         find.optionalText(2),
                                find.optionalText(3), find.optionalText(4), find.int64(5) != 0};
            }
        }
        const QString createdAt = DateFormat::string(clip.createdAt);

        // The row keeps its id, uuid, pinboard and pin order; content, source and date come from
        // the new copy.
        if (stored) {
            // A link copied again arrives without its preview, which is fetched later: keep the
            // stored one.
            std::optional<QString> blobPath = clip.blobPath;
            std::optional<QString> meta = clip.meta;
            // Applies only if both the stored and the new clip are links and the new one has no
            // blob. Meta that arrives with the copy still wins over the stored meta, which only
            // fills a gap.
            if (stored->kind == linkKind && clip.kind == ClipKind::link && !clip.blobPath) {
                blobPath = stored->blobPath;
                meta = clip.meta ? clip.meta : stored->meta;
            }
            // COALESCE keeps the stored title when the new copy has none, while text, source and
            // date are overwritten. The fingerprint is not set because the row was found by it.
            SqlStatement update = prepareLocked(
                "UPDATE clip SET kind = ?1, text = ?2, title = COALESCE(?3, title), meta = ?4, blobPath = ?5, "
                "sourceBundleID = ?6, sourceAppName = ?7, createdAt = ?8, origin = 'local' WHERE id = ?9");
            update.bind(1, ClipKinds::rawValue(clip.kind));
            update.bind(2, clip.text);
            update.bind(3, clip.title);
            update.bind(4, meta);
            update.bind(5, blobPath);
            update.bind(6, clip.sourceBundleID);
            update.bind(7, clip.sourceAppName);
            update.bind(8, createdAt);
            update.bind(9, stored->id);
            update.run();

            // Concealing a clip also withdraws a save that is still waiting. The reverse does not
            // happen: a clip stored as concealed stays so when copied again openly, and the branch
            // below does not mark it.
            if (isConcealed) {
                markConcealedLocked(stored->id);
                if (hasText(stored->uuid))
                    clearPendingSaveLocked(*stored->uuid);
            } else if (markPendingSync && !stored->concealed) {
                // syncMeta is keyed by uuid, so without one there is no record to mark.
                if (!hasText(stored->uuid))
                    throw DatabaseError::step(QStringLiteral("missing clip UUID"));
                markPendingSaveLocked(*stored->uuid, SyncEntity::clip);
            }
            InsertResult result{stored->id, false, std::nullopt};
            // Reports the old blob only if the row no longer points to it. With a.png stored, a
            // copy bringing b.png reports a.png; a link that kept its preview reports nothing.
            if (stored->blobPath && stored->blobPath != blobPath)
                result.replacedBlobPath = stored->blobPath;
            return result;
        }

        SqlStatement insert = prepareLocked("INSERT INTO clip (" CLIP_ROW_COLUMNS
                                            ", pinboardID, origin) VALUES (" CLIP_ROW_VALUES ", ?11, 'local')");
        // ClipRows::bind() fills the parameters of CLIP_ROW_VALUES. ClipRows::firstOwnParameter
        // has to agree with the ?11 written in the SQL above, otherwise pinboardID lands in the
        // wrong column.
        ClipRows::bind(insert, clip, createdAt, clip.fingerprint, clip.meta);
        insert.bind(ClipRows::firstOwnParameter, clip.pinboardID);
        insert.run();
        // Read before the marks below, which insert into other tables and could change the
        // connection's last row id.
        const qint64 id = lastInsertRowIDLocked();
        if (isConcealed)
            markConcealedLocked(id);
        else if (markPendingSync)
            markPendingSaveLocked(clip.uuid, SyncEntity::clip);
        return InsertResult{id, true, std::nullopt};
    });
}

std::optional<qint64> Database::touchClip(const QString& fingerprint, const std::optional<QString>& sourceBundleID,
                                          const std::optional<QString>& sourceAppName, Date at, bool markPendingSync,
                                          bool isConcealed) {
    // Refreshes the source and date of a clip already stored, without resending its content. An
    // unknown fingerprint gives nullopt and changes nothing.
    return write(std::optional<qint64>(), [&]() -> std::optional<qint64> {
        qint64 id = 0;
        std::optional<QString> uuid;
        bool wasConcealed = false;
        {
            SqlStatement find =
                prepareLocked("SELECT c.id, c.uuid, EXISTS(SELECT 1 FROM clipConcealed cc WHERE cc.clipID = c.id) "
                              "FROM clip c WHERE c.fingerprint = ? LIMIT 1");
            find.bind(1, fingerprint);
            if (!find.step())
                return std::nullopt;
            id = find.int64(0);
            uuid = find.optionalText(1);
            wasConcealed = find.int64(2) != 0;
        }
        // Setting createdAt is what moves the clip in lists ordered by date; text, title and blob
        // are not written.
        SqlStatement update = prepareLocked(
            "UPDATE clip SET sourceBundleID = ?, sourceAppName = ?, createdAt = ?, origin = 'local' WHERE id = ?");
        update.bind(1, sourceBundleID);
        update.bind(2, sourceAppName);
        update.bind(3, DateFormat::string(at));
        update.bind(4, id);
        update.run();
        // Follows the rules of insertClip(): concealing withdraws a waiting save, and a clip
        // already concealed is not marked. A clip without a uuid is passed over here instead of
        // raising an error.
        if (isConcealed) {
            markConcealedLocked(id);
            if (hasText(uuid))
                clearPendingSaveLocked(*uuid);
        } else if (markPendingSync && !wasConcealed && hasText(uuid)) {
            markPendingSaveLocked(*uuid, SyncEntity::clip);
        }
        return id;
    });
}

bool Database::clipExists(const QString& fingerprint) {
    return read(false, [&] {
        SqlStatement find = prepareLocked("SELECT 1 FROM clip WHERE fingerprint = ? LIMIT 1");
        find.bind(1, fingerprint);
        return find.readRow();
    });
}

// ----- Reads -----

QList<ClipItem> Database::fetchAllClips(bool excludingConcealed) {
    return read(QList<ClipItem>(), [&] {
        QString sql = QStringLiteral("SELECT %1 FROM clip c").arg(QLatin1String(clipColumnsPrefixed));
        if (excludingConcealed)
            sql += QLatin1String(" WHERE NOT EXISTS (SELECT 1 FROM clipConcealed cc WHERE cc.clipID = c.id)");
        // Oldest first, ties lowest id first: the exact reverse of the newest-first lists.
        sql += QLatin1String(" ORDER BY c.createdAt ASC, c.id ASC");
        SqlStatement select = prepareLocked(sql);
        QList<ClipItem> clips;
        while (select.readRow())
            clips.append(clip(select, false));
        return clips;
    });
}

QList<ClipItem> Database::fetchUnpinnedHistoryClips() {
    // A clip counts as history only if both pinboard columns are NULL; one with just a
    // pinboardUUID is left out. deleteHistoryRecords() uses the same condition, and the two should
    // stay alike.
    return read(QList<ClipItem>(), [&] {
        SqlStatement select =
            prepareLocked(QStringLiteral("SELECT %1 FROM clip c WHERE c.pinboardID IS NULL AND c.pinboardUUID IS NULL "
                                         "ORDER BY c.createdAt ASC, c.id ASC")
                              .arg(QLatin1String(clipColumnsPrefixed)));
        QList<ClipItem> clips;
        while (select.readRow())
            clips.append(clip(select, false));
        return clips;
    });
}

std::optional<ClipItem> Database::fetchClip(qint64 id) {
    // Built on the first call and kept for the process, so later calls do not assemble the text
    // again.
    static const QByteArray sql = QByteArray("SELECT ") + clipColumns + QByteArray(" FROM clip WHERE id = ? LIMIT 1");
    return read(std::optional<ClipItem>(), [&]() -> std::optional<ClipItem> {
        SqlStatement select = prepareLocked(sql.constData());
        select.bind(1, id);
        if (!select.readRow())
            return std::nullopt;
        return clip(select, false);
    });
}

QHash<qint64, ClipItem> Database::fetchClips(const QList<qint64>& ids) {
    QHash<qint64, ClipItem> clips;
    // An empty list returns before a ReadScope is made, so it takes neither a reader nor the
    // writer's lock.
    const QList<qint64> keys = withoutDuplicates(ids);
    if (keys.isEmpty())
        return clips;
    // Held over all batches, so they use one connection and, once its transaction has begun, see
    // the same commit. An id without a row simply has no entry in the result.
    ReadScope reading(*this);
    readInBatchesLocked(
        keys, QStringLiteral("SELECT %1 FROM clip WHERE id IN (").arg(QLatin1String(clipColumns)), QString(),
        [](SqlStatement& statement, int index, qint64 key) { statement.bind(index, key); },
        [&](const SqlStatement& statement) {
            ClipItem item = clip(statement, false);
            clips.insert(item.id, std::move(item));
        });
    return clips;
}

QHash<QString, ClipItem> Database::fetchClips(const QList<QString>& uuids, bool excludingConcealed) {
    QHash<QString, ClipItem> clips;
    const QList<QString> keys = withoutDuplicates(uuids);
    if (keys.isEmpty())
        return clips;
    // One scope for all batches, as in the overload by id. The concealed filter is passed as the
    // text that follows each key list, so it applies to every batch.
    ReadScope reading(*this);
    readInBatchesLocked(
        keys, QStringLiteral("SELECT %1 FROM clip c WHERE c.uuid IN (").arg(QLatin1String(clipColumnsPrefixed)),
        excludingConcealed ? QStringLiteral(" AND NOT EXISTS (SELECT 1 FROM clipConcealed cc WHERE cc.clipID = c.id)")
                           : QString(),
        [](SqlStatement& statement, int index, const QString& key) { statement.bind(index, key); },
        [&](const SqlStatement& statement) {
            ClipItem item = clip(statement, false);
            clips.insert(item.uuid, std::move(item));
        });
    return clips;
}

std::optional<ClipItem> Database::clipByFingerprint(const QString& fingerprint) {
    return read(std::optional<ClipItem>(), [&]() -> std::optional<ClipItem> {
        SqlStatement select = prepareLocked(
            QStringLiteral("SELECT %1 FROM clip WHERE fingerprint = ? LIMIT 1").arg(QLatin1String(clipColumns)));
        select.bind(1, fingerprint);
        if (!select.readRow())
            return std::nullopt;
        return clip(select, false);
    });
}

int Database::totalClipCount() {
    // Counts every row, pinned and concealed clips included.
    return read(0, [&] {
        SqlStatement count = prepareLocked("SELECT COUNT(*) FROM clip");
        return count.readRow() ? count.int32(0) : 0;
    });
}

// ----- Edits that record their failure -----

void Database::setClipPinOrder(qint64 id, std::optional<int> pinOrder) {
    // The result of write() is dropped, so the caller does not learn whether a row matched the id.
    write(false, [&] {
        SqlStatement update = prepareLocked("UPDATE clip SET pinOrder = ? WHERE id = ?");
        update.bind(1, pinOrder);
        update.bind(2, id);
        update.run();
        return true;
    });
}

bool Database::updateClipContent(qint64 id, const QString& text, const std::optional<QString>& title,
                                 const std::optional<QString>& meta, std::optional<ClipKind> kind, bool updateBlobPath,
                                 const std::optional<QString>& blobPath) {
    // Folds a missing row and a failed write into false; a caller that must tell them apart uses
    // editClipContent().
    return editClipContent(id, text, title, meta, kind, updateBlobPath, blobPath) == RowEdit::changed;
}

Database::RowEdit Database::editClipContent(qint64 id, const QString& text, const std::optional<QString>& title,
                                            const std::optional<QString>& meta, std::optional<ClipKind> kind,
                                            bool updateBlobPath, const std::optional<QString>& blobPath) {
    // The body yields changed or missing, and RowEdit::failed is the fallback handed to write().
    return write(RowEdit::failed, [&] {
        // A NULL kind keeps the stored one, whereas a NULL title or meta clears the column. The
        // blob needs the separate flag ?5 because NULL is a valid new value for it: true with no
        // path removes the reference, false leaves it alone.
        SqlStatement update =
            prepareLocked("UPDATE clip SET kind = COALESCE(?1, kind), text = ?2, title = ?3, meta = ?4, "
                          "blobPath = CASE WHEN ?5 != 0 THEN ?6 ELSE blobPath END, fingerprint = ?7 WHERE id = ?8");
        if (kind)
            update.bind(1, ClipKinds::rawValue(*kind));
        else
            update.bindNull(1);
        update.bind(2, text);
        update.bind(3, title);
        update.bind(4, meta);
        update.bind(5, updateBlobPath ? 1 : 0);
        update.bind(6, blobPath);
        // Recomputed from the new text, so that copying the edited text later finds this row in
        // insertClip() and the old text no longer does.
        update.bind(7, Fingerprint::text(text));
        update.bind(8, id);
        update.run();
        return finishClipEditLocked(id, changesLocked()) ? RowEdit::changed : RowEdit::missing;
    });
}

bool Database::replaceImage(qint64 id, const QString& blobPath, const QString& fingerprint,
                            const std::optional<QString>& meta) {
    return write(false, [&] {
        // The kind test makes this a no-op for a clip that is not an image, and the body then
        // returns false.
        SqlStatement update =
            prepareLocked("UPDATE clip SET blobPath = ?, fingerprint = ?, meta = ? WHERE id = ? AND kind = 'image'");
        update.bind(1, blobPath);
        update.bind(2, fingerprint);
        update.bind(3, meta);
        update.bind(4, id);
        update.run();
        // Saved before the DELETE below, which resets SQLite's change count. An image without
        // recognized text would delete 0 rows, and reading the count afterwards would report a
        // missing clip.
        const int changed = changesLocked();
        if (changed < 1)
            return false;
        // The old image's text is gone with it; recognition picks the clip up again.
        SqlStatement forget = prepareLocked("DELETE FROM clipOCR WHERE clipID = ?");
        forget.bind(1, id);
        forget.run();
        return finishClipEditLocked(id, changed);
    });
}

bool Database::updateClipTitle(qint64 id, const std::optional<QString>& title) {
    return editClipTitle(id, title) == RowEdit::changed;
}

Database::RowEdit Database::editClipTitle(qint64 id, const std::optional<QString>& title) {
    // Unlike the update in insertClip(), a missing title here clears the stored one.
    return write(RowEdit::failed, [&] {
        SqlStatement update = prepareLocked("UPDATE clip SET title = ? WHERE id = ?");
        update.bind(1, title);
        update.bind(2, id);
        update.run();
        return finishClipEditLocked(id, changesLocked()) ? RowEdit::changed : RowEdit::missing;
    });
}

bool Database::updateLinkMetadata(qint64 id, const std::optional<QString>& title, const std::optional<QString>& meta,
                                  const std::optional<QString>& blobPath, const std::optional<QString>& expectedText) {
    // A title of nothing but white space is treated as no title, so it cannot fill the column with
    // blanks.
    std::optional<QString> trimmedTitle;
    if (title) {
        QString trimmed = UnicodeText::trimmed(*title);
        if (!trimmed.isEmpty())
            trimmedTitle = std::move(trimmed);
    }
    return write(false, [&] {
        // Each column has its own rule: a non-empty stored title wins, new meta wins, a stored
        // blob wins. With "Docs" stored, a fetched "Home" is ignored; with an empty title stored,
        // "Home" is taken.
        QString sql =
            QStringLiteral("UPDATE clip SET title = COALESCE(NULLIF(title, ''), ?1), meta = COALESCE(?2, meta), "
                           "blobPath = COALESCE(blobPath, ?3) WHERE id = ?4 AND kind = 'link'");
        // Ties the metadata to the text it was fetched for: if the clip's text has changed in the
        // meantime, no row matches and the result is dropped.
        if (expectedText)
            sql += QLatin1String(" AND text = ?5");
        SqlStatement update = prepareLocked(sql);
        update.bind(1, trimmedTitle);
        update.bind(2, meta);
        update.bind(3, blobPath);
        update.bind(4, id);
        if (expectedText)
            update.bind(5, *expectedText);
        update.run();
        return finishClipEditLocked(id, changesLocked());
    });
}

// ----- Writes that throw -----

QList<QString> Database::deleteClips(const QList<qint64>& ids) {
    if (ids.isEmpty())
        return {};
    // One body covers all ids. The result lists the blob names of the deleted rows, for the caller
    // to deal with.
    return writeOrThrow([&] {
        QList<QString> blobs;
        for (qint64 id : ids) {
            // Read while the clip still exists, together with its blob and uuid, because the
            // delete below removes the row they belong to. If an id is repeated, the second round
            // finds no row and adds nothing.
            const bool concealed = isConcealedLocked(id);
            {
                SqlStatement select = prepareLocked("SELECT blobPath, uuid FROM clip WHERE id = ? LIMIT 1");
                select.bind(1, id);
                if (select.step()) {
                    if (auto blobPath = select.optionalText(0))
                        blobs.append(*blobPath);
                    const auto uuid = select.optionalText(1);
                    if (!concealed && hasText(uuid))
                        markPendingDeleteLocked(*uuid, SyncEntity::clip);
                }
            }
            SqlStatement remove = prepareLocked("DELETE FROM clip WHERE id = ?");
            remove.bind(1, id);
            remove.run();
        }
        return blobs;
    });
}

void Database::moveClips(const QList<qint64>& ids, std::optional<qint64> pinboardID) {
    writeOrThrow([&] {
        // Moved clips go before the pinboard's other ordered clips, keeping their given order.
        std::optional<qint64> firstOrder;
        if (pinboardID) {
            // The moved clips are left out of the minimum, so moving a clip within its own
            // pinboard does not count its old place. An empty id list gives "NOT IN ()", which
            // SQLite accepts.
            QString sql = QStringLiteral(
                "SELECT MIN(pinOrder) FROM clip WHERE pinboardID = ? AND pinOrder IS NOT NULL AND id NOT IN (");
            for (qsizetype i = 0; i < ids.size(); ++i)
                sql += i == 0 ? QStringLiteral("?") : QStringLiteral(",?");
            sql += QLatin1Char(')');
            SqlStatement minimum = prepareLocked(sql);
            minimum.bind(1, *pinboardID);
            // Parameter 1 is the pinboard, so the id at index 0 binds to parameter 2.
            for (qsizetype i = 0; i < ids.size(); ++i)
                minimum.bind(static_cast<int>(i + 2), ids.at(i));
            // MIN over no rows still returns one row, holding NULL; the moved clips then get no
            // pin order. Otherwise they take the places just below the minimum: with 5 as the
            // lowest and three clips, 2, 3 and 4. Orders may become negative.
            if (minimum.step() && !minimum.isNull(0))
                firstOrder = minimum.int64(0) - ids.size();
        }
        if (pinboardID)
            assignMissingPinboardUUIDsLocked(); // the clips carry it
        for (qsizetype i = 0; i < ids.size(); ++i) {
            const qint64 id = ids.at(i);
            // Without a pinboard, ?1 is NULL and the subquery finds nothing, so id, uuid and order
            // are all cleared and the clip is history again.
            SqlStatement update = prepareLocked(
                "UPDATE clip SET pinboardID = ?1, pinboardUUID = (SELECT uuid FROM pinboard WHERE id = ?1), "
                "pinOrder = ?2 WHERE id = ?3");
            update.bind(1, pinboardID);
            if (firstOrder)
                update.bind(2, *firstOrder + i);
            else
                update.bindNull(2);
            update.bind(3, id);
            update.run();
            // An id without a row reaches this point too, but uuidLocked() then returns nullopt
            // and nothing is marked.
            if (!isConcealedLocked(id)) {
                if (const auto uuid = uuidLocked(id); hasText(uuid))
                    markPendingSaveLocked(*uuid, SyncEntity::clip);
            }
        }
    });
}

Database::DeletedHistoryBatch Database::deleteHistoryRecords(std::optional<Date> olderThan) {
    return writeOrThrow([&] {
        DeletedHistoryBatch batch;
        // One string serves both the SELECT and the DELETE, so they choose the same rows. The
        // comparison is between texts made by DateFormat::string() and is strict: a clip dated
        // exactly at the cutoff stays.
        const QString cutoff = olderThan ? DateFormat::string(*olderThan) : QString();
        {
            QString sql = QStringLiteral(
                "SELECT c.id, c.blobPath, c.uuid, EXISTS(SELECT 1 FROM clipConcealed cc WHERE cc.clipID = c.id) "
                "FROM clip c WHERE c.pinboardID IS NULL AND c.pinboardUUID IS NULL");
            if (olderThan)
                sql += QLatin1String(" AND c.createdAt < ?");
            SqlStatement select = prepareLocked(sql);
            if (olderThan)
                select.bind(1, cutoff);
            struct Row {
                QString uuid;
                bool concealed;
            };
            // The marks are collected first and written after the loop, so syncMeta does not
            // change while the SELECT is still being stepped.
            QList<Row> marks;
            while (select.step()) {
                batch.ids.insert(select.int64(0));
                if (auto blobPath = select.optionalText(1))
                    batch.blobs.append(*blobPath);
                if (auto uuid = select.optionalText(2)) {
                    // The batch lists concealed clips as well; only the sync marks leave them out.
                    batch.uuids.append(*uuid);
                    marks.append(Row{*uuid, select.int64(3) != 0});
                }
            }
            for (const Row& row : marks) {
                if (!row.concealed)
                    markPendingDeleteLocked(row.uuid, SyncEntity::clip);
            }
        }
        if (!batch.ids.isEmpty()) {
            // Repeats the condition of the SELECT instead of listing ids, which avoids one bound
            // parameter per clip. A change to either condition must be made in both, or rows would
            // go without being reported.
            QString sql = QStringLiteral("DELETE FROM clip WHERE pinboardID IS NULL AND pinboardUUID IS NULL");
            if (olderThan)
                sql += QLatin1String(" AND createdAt < ?");
            SqlStatement remove = prepareLocked(sql);
            if (olderThan)
                remove.bind(1, cutoff);
            remove.run();
        }
        return batch;
    });
}
