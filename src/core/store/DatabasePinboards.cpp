// Pinboards: listing, creating, editing, deleting, reordering and importing.
#include "core/store/ClipRows.h"
#include "core/store/Database.h"

#include "core/DateFormat.h"

#include <sqlite3.h>

namespace {

// Reads and writes the pinboard table and the pinboard columns of the clip table. Methods ending
// in Locked do the SQL for a caller that has already arranged access to the store; the others
// supply that through a read scope, the mutex, or the write helpers. Edits that sync has to carry
// also mark the record as pending, keyed by uuid, in the same write as the row change. Because of
// that key, rows without a uuid are repaired before pinboards are listed through the writing
// connection and before an edit is marked.
constexpr int paletteSize = 8;

} // namespace

// Columns are read by index, so a query passed here must select id, name, position, colorIndex,
// uuid in exactly that order.
Pinboard Database::pinboardFromRow(const SqlStatement& from) {
    Pinboard pinboard;
    pinboard.id = from.int64(0);
    pinboard.name = from.text(1);
    pinboard.position = from.int32(2);
    pinboard.colorIndex = from.int32(3);
    // Only when the store cannot write the uuid it gives the row (a read-only or failing store).
    pinboard.uuid = from.isNull(4) || from.text(4).isEmpty() ? newUUIDString() : from.text(4);
    return pinboard;
}

// A pinboard from an older schema or an archive may have no uuid. It gets one once, stored: the uuid names
// its sync record and is copied onto the clips moved to it, so it must not change between reads.
void Database::assignMissingPinboardUUIDsLocked() {
    QList<qint64> ids;
    {
        // The ids are collected and the select is closed first, so the updates below do not change
        // the table while a cursor is still walking it.
        SqlStatement select = prepareLocked("SELECT id FROM pinboard WHERE uuid IS NULL OR uuid = ''");
        while (select.readRow())
            ids.append(select.int64(0));
    }
    if (ids.isEmpty())
        return;
    // The uuid condition is repeated so that a row which already has a uuid can never have it
    // replaced.
    SqlStatement update = prepareLocked("UPDATE pinboard SET uuid = ? WHERE id = ? AND (uuid IS NULL OR uuid = '')");
    for (qint64 id : ids) {
        update.bind(1, newUUIDString());
        update.bind(2, id);
        update.run();
        // SQLite refuses new bindings on a statement that has been stepped and not reset, so the
        // reset must come before the next round binds.
        update.reset();
        update.clearBindings();
    }
    if (sqlite3_get_autocommit(db)) // inside a transaction, its commit counts the change
        version.fetch_add(1);
}

QList<Pinboard> Database::fetchPinboardsLocked() {
    QList<Pinboard> pinboards;
    // A reader cannot write: it hands pinboards without a uuid on, and fetchPinboards asks the writer then.
    try {
        if (connectionLocked() == db)
            assignMissingPinboardUUIDsLocked();
    } catch (const DatabaseError&) {
    }
    // A failed read yields the rows gathered so far, so an empty list can mean an error as well as
    // no pinboards. Equal positions fall back to id, which keeps the order stable.
    try {
        SqlStatement select =
            prepareLocked("SELECT id, name, position, colorIndex, uuid FROM pinboard ORDER BY position ASC, id ASC");
        while (select.readRow())
            pinboards.append(pinboardFromRow(select));
    } catch (const DatabaseError&) {
    }
    return pinboards;
}

bool Database::pinboardsLackUUIDsLocked() {
    try {
        return queryIntLocked("SELECT EXISTS (SELECT 1 FROM pinboard WHERE uuid IS NULL OR uuid = '')") != 0;
    } catch (const DatabaseError&) {
        // A failed check counts as nothing lacking, which keeps fetchPinboards on its reading
        // path.
        return false;
    }
}

QList<Pinboard> Database::fetchPinboards() {
    {
        ReadScope reading(*this);
        if (!pinboardsLackUUIDsLocked())
            return fetchPinboardsLocked();
    }
    // Rows that lost their uuid behind the store's back get one.
    std::lock_guard lock(mutex);
    return fetchPinboardsLocked();
}

std::optional<Pinboard> Database::pinboard(const QString& uuid) {
    const QList<Pinboard> pinboards = fetchPinboards();
    for (const Pinboard& pinboard : pinboards) {
        if (pinboard.uuid == uuid)
            return pinboard;
    }
    return std::nullopt;
}

int Database::nextPinboardPositionLocked() {
    // MAX over an empty table is NULL, so the first pinboard gets -1 + 1 = 0. Gaps are not filled:
    // positions 0, 1 and 4 give 5.
    SqlStatement next = prepareLocked("SELECT COALESCE(MAX(position),-1)+1 FROM pinboard");
    if (!next.step())
        throw DatabaseError::step(QStringLiteral("expected one row"));
    return next.int32(0);
}

// A new pinboard at the end, with a fresh uuid, waiting for upload. Without a colour it takes the next one
// of the palette by position.
Pinboard Database::insertPinboardLocked(const QString& name, std::optional<int> colorIndex) {
    const int position = nextPinboardPositionLocked();
    // Position 9 takes colour 9 % 8 = 1. A colour given by the caller is stored as it is, without
    // a range check.
    const int color = colorIndex.value_or(position % paletteSize);
    const QString uuid = newUUIDString();
    SqlStatement insert = prepareLocked("INSERT INTO pinboard (name, position, colorIndex, uuid) VALUES (?, ?, ?, ?)");
    insert.bind(1, name);
    insert.bind(2, position);
    insert.bind(3, color);
    insert.bind(4, uuid);
    insert.run();
    // Must be read straight after the insert, since a later insert on the connection would replace
    // the value.
    const qint64 id = lastInsertRowIDLocked();
    markPendingSaveLocked(uuid, SyncEntity::pinboard);
    return Pinboard{id, name, position, color, uuid};
}

std::optional<Pinboard> Database::createPinboard(const QString& name, std::optional<int> colorIndex) {
    return write(std::optional<Pinboard>(),
                 [&]() -> std::optional<Pinboard> { return insertPinboardLocked(name, colorIndex); });
}

// Writes name, position and colour by id and returns false when no such row exists. The uuid in
// the caller's copy is never written.
bool Database::savePinboardLocked(const Pinboard& pinboard) {
    SqlStatement update = prepareLocked("UPDATE pinboard SET name = ?, position = ?, colorIndex = ? WHERE id = ?");
    update.bind(1, pinboard.name);
    update.bind(2, pinboard.position);
    update.bind(3, pinboard.colorIndex);
    update.bind(4, pinboard.id);
    update.run();
    // The count has to be read before the uuid repair runs updates of its own. SQLite counts
    // matched rows even if no value differs, so saving an unchanged pinboard still succeeds and is
    // marked for upload.
    if (changesLocked() != 1)
        return false;
    // The stored uuid names the record, whatever the caller's copy holds.
    assignMissingPinboardUUIDsLocked();
    SqlStatement select = prepareLocked("SELECT uuid FROM pinboard WHERE id = ?");
    select.bind(1, pinboard.id);
    if (!select.step())
        return false;
    markPendingSaveLocked(select.text(0), SyncEntity::pinboard);
    return true;
}

bool Database::updatePinboard(const Pinboard& pinboard) {
    return write(false, [&] {
        // A missing row is an error here, while editPinboard reports it as RowEdit::missing.
        if (!savePinboardLocked(pinboard))
            throw DatabaseError::step(QStringLiteral("pinboard no longer exists"));
        return true;
    });
}

Database::RowEdit Database::editPinboard(const Pinboard& pinboard) {
    return write(RowEdit::failed, [&] { return savePinboardLocked(pinboard) ? RowEdit::changed : RowEdit::missing; });
}

// Deletes the pinboard but keeps its clips, which are only detached. The order matters: the uuid
// is read before its row goes, and the clips are listed before the release clears the pinboardID
// they are found by.
void Database::deletePinboard(qint64 id) {
    writeOrThrow([&] {
        {
            SqlStatement select = prepareLocked("SELECT uuid FROM pinboard WHERE id = ?");
            select.bind(1, id);
            if (select.step()) {
                if (const auto uuid = select.optionalText(0); uuid && !uuid->isEmpty())
                    markPendingDeleteLocked(*uuid, SyncEntity::pinboard);
            }
        }
        // Its clips change pinboard, so the ones that sync carries are marked.
        QList<QPair<qint64, std::optional<QString>>> clips;
        {
            SqlStatement select = prepareLocked("SELECT id, uuid FROM clip WHERE pinboardID = ?");
            select.bind(1, id);
            while (select.step())
                clips.append({select.int64(0), select.optionalText(1)});
        }
        for (const auto& [clipID, uuid] : clips) {
            // Concealed clips and clips without a uuid are not marked, but the update below still
            // detaches them.
            if (!isConcealedLocked(clipID) && uuid && !uuid->isEmpty())
                markPendingSaveLocked(*uuid, SyncEntity::clip);
        }
        SqlStatement release = prepareLocked(
            "UPDATE clip SET pinboardID = NULL, pinboardUUID = NULL, pinOrder = NULL WHERE pinboardID = ?");
        release.bind(1, id);
        release.run();
        SqlStatement remove = prepareLocked("DELETE FROM pinboard WHERE id = ?");
        remove.bind(1, id);
        remove.run();
    });
}

bool Database::reorderPinboards(const QList<qint64>& orderedIDs) {
    return write(false, [&] {
        // The old positions are captured before any update, because they decide which pinboards
        // are marked for upload.
        QHash<qint64, Pinboard> before;
        for (const Pinboard& pinboard : fetchPinboardsLocked())
            before.insert(pinboard.id, pinboard);
        // The list index becomes the position. With ids 5, 6, 7 at 0, 1, 2 and the order 6, 5, 7,
        // pinboards 6 and 5 are marked while 7 stays at 2 and is not. Pinboards left out of the
        // list keep their position, and an unknown id updates nothing.
        for (qsizetype i = 0; i < orderedIDs.size(); ++i) {
            const qint64 id = orderedIDs.at(i);
            SqlStatement update = prepareLocked("UPDATE pinboard SET position = ? WHERE id = ?");
            update.bind(1, static_cast<int>(i));
            update.bind(2, id);
            update.run();
            const auto found = before.constFind(id);
            if (found != before.constEnd() && found->position != i)
                markPendingSaveLocked(found->uuid, SyncEntity::pinboard);
        }
        return true;
    });
}

bool Database::reorderPinnedClips(qint64 pinboardID, const QList<qint64>& orderedClipIDs) {
    return write(false, [&] {
        for (qsizetype i = 0; i < orderedClipIDs.size(); ++i) {
            // The pinboardID condition leaves a clip alone if it has since moved to another
            // pinboard. Its index is still used up, so the order may have gaps.
            SqlStatement update = prepareLocked("UPDATE clip SET pinOrder = ? WHERE id = ? AND pinboardID = ?");
            update.bind(1, static_cast<int>(i));
            update.bind(2, orderedClipIDs.at(i));
            update.bind(3, pinboardID);
            update.run();
        }
        return true;
    });
}

// Adds the pinboard and all its clips in one transaction. On failure the error is recorded while
// the mutex is still held, then passed on to the caller.
Pinboard Database::importPinboard(const QString& name, int colorIndex, const QList<ClipItem>& clips) {
    std::lock_guard lock(mutex);
    try {
        return transactionLocked([&] {
            const Pinboard result = insertPinboardLocked(name, colorIndex);
            const qint64 pinboardID = result.id;
            const QString& uuid = result.uuid;
            if (clips.isEmpty())
                return result;

            // The three statements are prepared once and reused for every clip, hence the reset
            // and clearing of bindings in each round.
            SqlStatement exists = prepareLocked("SELECT 1 FROM clip WHERE fingerprint = ? LIMIT 1");
            SqlStatement insert =
                prepareLocked("INSERT INTO clip (" CLIP_ROW_COLUMNS ", pinboardID, pinboardUUID, origin, pinOrder) "
                              "VALUES (" CLIP_ROW_VALUES ", ?11, ?12, 'local', ?13)");
            SqlStatement mark = preparePendingSaveLocked();
            QSet<QString> usedFingerprints;
            const qsizetype count = clips.size();
            for (qsizetype i = 0; i < count; ++i) {
                const ClipItem& clip = clips.at(i);
                exists.bind(1, clip.fingerprint);
                const bool stored = exists.step();
                exists.reset();
                exists.clearBindings();
                QString fingerprint = clip.fingerprint;
                // A fingerprint already in the store or used earlier in this import is replaced by
                // one derived from the clip's uuid and the original. If clips u1 and u2 both carry
                // F and the store has no F, u1 keeps F and u2 gets the fingerprint of
                // "pinboard-import:u2:F".
                if (usedFingerprints.contains(fingerprint) || stored)
                    fingerprint = Fingerprint::text(QStringLiteral("pinboard-import:") + clip.uuid + QLatin1Char(':') +
                                                    fingerprint);
                usedFingerprints.insert(fingerprint);

                ClipRows::bind(insert, clip, DateFormat::string(clip.createdAt), fingerprint, clip.meta);
                insert.bind(11, pinboardID);
                insert.bind(12, uuid);
                // The clip carries the pinboard's uuid next to its row id, and both must name the
                // same pinboard.
                insert.bind(13, static_cast<qint64>(count - 1 - i));
                // Order numbers count down: three clips get 2, 1 and 0, so the first in the list
                // has the highest pinOrder.
                insert.run();
                insert.reset();
                insert.clearBindings();

                runPendingSave(mark, clip.uuid, SyncEntity::clip);
            }
            return result;
        });
    } catch (const std::exception& error) {
        setWriteFailureLocked(describe(error));
        throw;
    }
}
