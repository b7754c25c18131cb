// Image-host upload records.
#include "core/store/Database.h"

#include "core/DateFormat.h"

namespace {

// uploadRecord reads these columns by position, 0 to 7, so the order here and the indexes there
// must change together.
const char* const uploadColumns = "id, fingerprint, target, objectKey, publicURL, byteSize, createdAt, state";

} // namespace

// These texts are what the state column holds. If one is changed, rows already saved with the old
// text no longer match in fromRawValue and are read as pending.
QString UploadObjectStates::rawValue(UploadObjectState state) {
    switch (state) {
    case UploadObjectState::pending:
        return QStringLiteral("pending");
    case UploadObjectState::uploaded:
        return QStringLiteral("uploaded");
    case UploadObjectState::verified:
        return QStringLiteral("verified");
    case UploadObjectState::publicReadFailed:
        return QStringLiteral("publicReadFailed");
    case UploadObjectState::cleanupFailed:
        return QStringLiteral("cleanupFailed");
    }
    return QStringLiteral("pending");
}

// Compares against rawValue, so each text is written down once. A new state must also be added to
// this list, or its stored text gives no value.
std::optional<UploadObjectState> UploadObjectStates::fromRawValue(const QString& raw) {
    for (UploadObjectState state :
         {UploadObjectState::pending, UploadObjectState::uploaded, UploadObjectState::verified,
          UploadObjectState::publicReadFailed, UploadObjectState::cleanupFailed}) {
        if (rawValue(state) == raw)
            return state;
    }
    return std::nullopt;
}

UploadRecord Database::uploadRecord(const SqlStatement& from) {
    UploadRecord record;
    record.id = from.int64(0);
    record.fingerprint = from.text(1);
    record.target = from.text(2);
    record.objectKey = from.text(3);
    record.publicURL = from.text(4);
    record.byteSize = from.int64(5);
    // A date that cannot be parsed becomes the time of reading, so such a record shows a different
    // date on each read.
    record.createdAt = DateFormat::date(from.text(6)).value_or(Date::now());
    record.state = UploadObjectStates::fromRawValue(from.text(7)).value_or(UploadObjectState::pending);
    return record;
}

// Rows are unique by target and objectKey, so one fingerprint can have several uploads on the same
// target. The highest id wins: of rows 4 and 9, row 9 is returned.
std::optional<UploadRecord> Database::upload(const QString& fingerprint, const QString& target) {
    return read(std::optional<UploadRecord>(), [&]() -> std::optional<UploadRecord> {
        SqlStatement select = prepareLocked(
            QStringLiteral("SELECT %1 FROM upload WHERE fingerprint = ? AND target = ? ORDER BY id DESC LIMIT 1")
                .arg(QLatin1String(uploadColumns)));
        select.bind(1, fingerprint);
        select.bind(2, target);
        if (!select.readRow())
            return std::nullopt;
        return uploadRecord(select);
    });
}

// record.id is ignored on the way in. An existing row with the same target and objectKey is
// updated and keeps its id, and the returned copy carries the id found in the table. The lock
// covers both the write and the lookup.
UploadRecord Database::saveUpload(const UploadRecord& record) {
    std::lock_guard lock(mutex);
    {
        SqlStatement upsert = prepareLocked(
            "INSERT INTO upload (fingerprint, target, objectKey, publicURL, byteSize, createdAt, state) "
            "VALUES (?, ?, ?, ?, ?, ?, ?) "
            "ON CONFLICT(target, objectKey) DO UPDATE SET fingerprint = excluded.fingerprint, "
            "publicURL = excluded.publicURL, byteSize = excluded.byteSize, createdAt = excluded.createdAt, "
            "state = excluded.state");
        upsert.bind(1, record.fingerprint);
        upsert.bind(2, record.target);
        upsert.bind(3, record.objectKey);
        upsert.bind(4, record.publicURL);
        upsert.bind(5, record.byteSize);
        upsert.bind(6, DateFormat::string(record.createdAt));
        upsert.bind(7, UploadObjectStates::rawValue(record.state));
        upsert.run();
        // Reached only when run() did not throw, so a failed write leaves the version as it was.
        version.fetch_add(1);
    }
    UploadRecord saved = record;
    try {
        // The id is looked up by the unique pair because SQLite's last inserted rowid is not set
        // by the update branch.
        SqlStatement select = prepareLocked("SELECT id FROM upload WHERE target = ? AND objectKey = ?");
        select.bind(1, record.target);
        select.bind(2, record.objectKey);
        if (select.step()) {
            saved.id = select.int64(0);
            return saved;
        }
    } catch (const DatabaseError&) {
    }
    // Reached when the lookup finds no row or fails. The upsert has already run by then, so this
    // error does not mean that nothing was written.
    throw DatabaseError::step(QStringLiteral("upload record could not be read after writing"));
}

// The version rises even when no row has this id.
void Database::removeUpload(qint64 id) {
    std::lock_guard lock(mutex);
    SqlStatement remove = prepareLocked("DELETE FROM upload WHERE id = ?");
    remove.bind(1, id);
    remove.run();
    version.fetch_add(1);
}

// Newest first. An error is swallowed and gives the rows read so far, so an empty list can also
// mean a failed read.
QList<UploadRecord> Database::allUploadsLocked() {
    QList<UploadRecord> records;
    try {
        SqlStatement select =
            prepareLocked(QStringLiteral("SELECT %1 FROM upload ORDER BY id DESC").arg(QLatin1String(uploadColumns)));
        while (select.readRow())
            records.append(uploadRecord(select));
    } catch (const DatabaseError&) {
    }
    return records;
}

QList<UploadRecord> Database::allUploads() {
    ReadScope reading(*this);
    return allUploadsLocked();
}

Database::UploadStats Database::uploadStats() {
    return read(UploadStats{}, [&] {
        // SUM over an empty table is NULL, hence the COALESCE; COUNT gives 0 by itself.
        SqlStatement select = prepareLocked("SELECT COUNT(*), COALESCE(SUM(byteSize), 0) FROM upload");
        if (!select.readRow())
            return UploadStats{};
        return UploadStats{select.int32(0), select.int64(1)};
    });
}
