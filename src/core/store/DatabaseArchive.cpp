// History snapshot and import: a self-contained copy of the history that another store can
// take in, and the file checks both sides use.
#include "core/store/Database.h"

#include "core/DateFormat.h"
#include "core/Diagnostics.h"
#include "core/store/HistoryArchiveFiles.h"
#include "core/store/StoreFiles.h"

#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

const QString historyFileName = QStringLiteral("history.sqlite");
// A second accepted layout of the clip table, with thirteen columns and no origin. Both names and
// order count: checkArchiveSchema matches them in this order, and importHistory builds its SELECT
// and INSERT from the same list. There must be no space around the commas, since the users of the
// list split on the bare comma.
const QString oldClipColumns = QStringLiteral(
    "id,kind,text,blobPath,sourceBundleID,sourceAppName,createdAt,pinboardID,fingerprint,meta,title,uuid,"
    "pinboardUUID");

HistoryArchive::Failure invalidArchive() {
    return HistoryArchive::Failure(HistoryArchive::Failure::Case::invalidArchive);
}

// lstat of the item; throws the file system's error.
struct stat itemStatus(const QString& path) {
    struct stat st {};
    // lstat reports on a link itself, not on its target, so a link to a folder or a file passes
    // neither directory() nor regular().
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        throw StoreFiles::error(errno, path);
    return st;
}

// A snapshot database opened on its own connection, read-only and defensive: the file comes
// from outside, so its schema may hold nothing that runs code, and it must pass SQLite's check
// before a row of it is read.
class ArchiveConnection {
public:
    explicit ArchiveConnection(const QString& path) {
        // A constructor that throws runs no destructor: every refusal here closes the handle itself, which
        // SQLite hands out even when opening fails.
        const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &db,
                                       SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX, nullptr);
        if (rc != SQLITE_OK)
            refuse();
        sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
        sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
        sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
        sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
        if (sqlite3_exec(db, "PRAGMA trusted_schema=OFF", nullptr, nullptr, nullptr) != SQLITE_OK)
            refuse();
    }
    // sqlite3_close_v2 tolerates statements that are still open: the connection is then released
    // when the last of them is finalized.
    ~ArchiveConnection() { sqlite3_close_v2(db); }
    // A copy would close the same handle a second time.
    ArchiveConnection(const ArchiveConnection&) = delete;
    ArchiveConnection& operator=(const ArchiveConnection&) = delete;

    // Any failure to read the archive makes it an invalid archive.
    SqlStatement prepare(const QString& sql) {
        sqlite3_stmt* stmt = nullptr;
        // SQLite reports success with a null statement when the SQL holds nothing to run, so both
        // results are tested. Finalizing a null statement does nothing.
        if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &stmt, nullptr) != SQLITE_OK || !stmt) {
            sqlite3_finalize(stmt);
            throw invalidArchive();
        }
        return SqlStatement(db, stmt);
    }
    // Moves to the next row: true with a row ready, false at the end. A busy, corrupt or
    // unreadable file gives another code and throws, so a loop cannot take a read error for the
    // end of the table.
    static bool nextRow(SqlStatement& statement) {
        const int rc = statement.stepRaw();
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        throw invalidArchive();
    }

    // quick_check returns the single row "ok" when it finds no problem, and otherwise rows that
    // describe problems. So the first row must exist and read "ok", and there must be no second.
    // It does not compare indexes with their tables, which costs nothing here because
    // checkArchiveSchema refuses an archive that has an index.
    void quickCheck() {
        SqlStatement check = prepare(QStringLiteral("PRAGMA quick_check"));
        if (!nextRow(check) || check.text(0) != QLatin1String("ok") || nextRow(check))
            throw invalidArchive();
    }

private:
    [[noreturn]] void refuse() {
        sqlite3_close_v2(db);
        db = nullptr;
        throw invalidArchive();
    }

    sqlite3* db = nullptr;
};

// Values the store reads back as they stand: a clip's kind, its time (compared as text, so only the stored
// form orders correctly) and an image's blob name. An archive with any other value is refused whole.
class ClipRowCheck {
public:
    // Finds the positions by name because the clip layouts differ. For oldClipColumns they are
    // kind 1, blobPath 3 and createdAt 6. A name that is not in the list gives -1, so check() may
    // be called only when the list is that of a clip table.
    explicit ClipRowCheck(const QString& columns) {
        const QStringList names = columns.split(QLatin1Char(','));
        kind = int(names.indexOf(QStringLiteral("kind")));
        createdAt = int(names.indexOf(QStringLiteral("createdAt")));
        blobPath = int(names.indexOf(QStringLiteral("blobPath")));
    }

    void check(sqlite3_stmt* row) const {
        const auto text = [&](int column) -> std::optional<QString> {
            // The type is asked for before the text, because sqlite3_column_text converts other
            // values and would make a number look like text. NULL, numbers and blobs all count as
            // no text.
            if (sqlite3_column_type(row, column) != SQLITE_TEXT)
                return std::nullopt;
            return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(row, column)),
                                     sqlite3_column_bytes(row, column));
        };
        const std::optional<QString> rawKind = text(kind);
        const std::optional<ClipKind> clipKind = rawKind ? ClipKinds::fromRawValue(*rawKind) : std::nullopt;
        if (!clipKind)
            throw invalidArchive();
        const std::optional<QString> time = text(createdAt);
        const std::optional<Date> parsed = time ? DateFormat::date(*time) : std::nullopt;
        // Parsing alone is not enough: the date is written out again and must give the same
        // characters. A time that parses but is spelled differently would sort in the wrong place
        // among the stored ones.
        if (!parsed || DateFormat::string(*parsed) != *time)
            throw invalidArchive();
        // An image needs a blob name, so NULL, a value that is not text and an empty name are all
        // refused. Other kinds may come without one.
        if (*clipKind == ClipKind::image && text(blobPath).value_or(QString()).isEmpty())
            throw invalidArchive();
    }

private:
    int kind = -1;
    int createdAt = -1;
    int blobPath = -1;
};

// Builds a pattern for the exact CREATE TABLE text, each column with at most a plain type after
// it. For table t and columns "a,b" it accepts "CREATE TABLE t(a INT, b TEXT)" and "CREATE TABLE
// t(a,b)", but not "CREATE TABLE t(a INT PRIMARY KEY,b)". Constraints, defaults, CHECK expressions
// and generated columns therefore never match. This is the form SQLite records for CREATE TABLE
// AS, which the snapshot uses.
QRegularExpression columnPattern(const QString& table, const QString& columns) {
    static const QString type = QStringLiteral("(?: (?:INT|INTEGER|TEXT|BLOB|REAL|NUM))?");
    QStringList parts;
    for (const QString& column : columns.split(QLatin1Char(',')))
        parts.append(QRegularExpression::escape(column) + type);
    return QRegularExpression(QStringLiteral("^CREATE TABLE ") + QRegularExpression::escape(table) +
                              QStringLiteral("\\(\\s*") + parts.join(QStringLiteral("\\s*,\\s*")) +
                              QStringLiteral("\\s*\\)$"));
}

// The column list recorded for each table of the archive; invalidArchive for anything else.
QHash<QString, QString> checkArchiveSchema(ArchiveConnection& archive) {
    QHash<QString, QString> known;
    for (const auto& [name, columns] : HistoryArchive::tables)
        known.insert(name, columns);
    for (const auto& [name, columns] : HistoryArchive::optionalTables)
        known.insert(name, columns);

    QHash<QString, QString> recorded;
    SqlStatement rows = archive.prepare(QStringLiteral("SELECT name,type,sql FROM sqlite_schema"));
    while (ArchiveConnection::nextRow(rows)) {
        // Indexes, views and triggers fail the type test. A virtual table is listed as "table"
        // too, but its CREATE VIRTUAL TABLE text fails the pattern below.
        if (rows.isNull(0) || rows.isNull(2) || rows.text(1) != QLatin1String("table"))
            throw invalidArchive();
        const QString name = rows.text(0);
        const QString sql = rows.text(2);
        const auto found = known.constFind(name);
        if (found == known.constEnd())
            throw invalidArchive();
        QStringList candidates{*found};
        if (name == QLatin1String("clip"))
            candidates.append(oldClipColumns);
        const auto match = std::find_if(candidates.cbegin(), candidates.cend(), [&](const QString& columns) {
            return columnPattern(name, columns).match(sql).hasMatch();
        });
        if (match == candidates.cend())
            throw invalidArchive();
        // What is kept is the program's own column list, not text from the file, so the SQL that
        // importHistory builds from it holds only names known here.
        recorded.insert(name, *match);
    }
    // Only the tables of HistoryArchive::tables must be present. An optional one may be missing,
    // and callers test for it with contains().
    for (const auto& [name, columns] : HistoryArchive::tables) {
        if (!recorded.contains(name))
            throw invalidArchive();
    }
    return recorded;
}

} // namespace

// ----- File checks -----

void HistoryArchive::directory(const QString& path) {
    const struct stat st = itemStatus(path);
    if (!S_ISDIR(st.st_mode))
        throw invalidArchive();
}

void HistoryArchive::regular(const QString& path) {
    const struct stat st = itemStatus(path);
    if (!S_ISREG(st.st_mode))
        throw invalidArchive();
}

void HistoryArchive::makeDirectory(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    // mkdir also fails when the name is taken, so an existing folder is never reused or given a
    // new mode.
    if (::mkdir(native.constData(), 0700) != 0)
        throw StoreFiles::error(errno, path);
    // The umask may have taken bits away, never added any; set the mode exactly.
    if (::chmod(native.constData(), 0700) != 0)
        throw StoreFiles::error(errno, path);
}

// ----- Snapshot -----

void Database::attachHistoryFileLocked(const QString& file) {
    // Attaching puts both databases on one connection, which lets a single statement copy from
    // main to portable. The path is bound, so quotes in it need no escaping.
    SqlStatement attach = prepareLocked("ATTACH DATABASE ? AS portable");
    attach.bind(1, file);
    attach.run();
}

// The snapshot only ever adds to the folder; each entry is noted as it is made, so a failed snapshot can
// remove exactly what it made and a retry into the same folder starts from where the caller began.
struct Database::SnapshotFiles {
    QString database;          // the history file, once created
    QStringList linkedBlobs;   // names linked into "blobs"
    QStringList linkedThumbs;  // names linked into "thumbs"
    QStringList folders;       // "blobs", "thumbs", once created

    // Files go before folders because rmdir removes only an empty folder: if something else was
    // put there, it stays along with its folder. The blobs and thumbnails are hard links, so
    // unlinking them leaves the store's own files in place. Errors are ignored, as this runs while
    // another exception is being handled.
    void remove(const QString& folder) const {
        const auto unlinkIn = [&](const QString& sub, const QStringList& names) {
            for (const QString& name : names)
                ::unlink(QFile::encodeName(folder + QLatin1Char('/') + sub + QLatin1Char('/') + name).constData());
        };
        unlinkIn(QStringLiteral("blobs"), linkedBlobs);
        unlinkIn(QStringLiteral("thumbs"), linkedThumbs);
        for (const QString& sub : folders)
            ::rmdir(QFile::encodeName(folder + QLatin1Char('/') + sub).constData());
        // The name is empty until this snapshot has created the file, so a history file that was
        // already in the folder is not deleted.
        if (!database.isEmpty()) {
            ::unlink(QFile::encodeName(database + QStringLiteral("-journal")).constData());
            ::unlink(QFile::encodeName(database).constData());
        }
    }
};

// The caller holds the mutex. On an exception the new database is detached but the files stay,
// listed in `made`, for the caller to remove.
void Database::snapshotDatabaseLocked(const QString& folder, SnapshotFiles& made) {
    if (!ready.load())
        throw DatabaseError::step(QStringLiteral("History is unavailable"));
    // SQLite would open whatever sits under the name, a link included: the snapshot makes a new,
    // private file itself, and SQLite starts an empty file as a new database.
    const QString file = folder + QLatin1Char('/') + historyFileName;
    const int fd =
        ::open(QFile::encodeName(file).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        // With O_EXCL any existing entry under the name ends up here, even a link that points
        // nowhere.
        if (errno == EEXIST)
            throw HistoryArchive::Failure(HistoryArchive::Failure::Case::invalidDestination);
        throw StoreFiles::error(errno, file);
    }
    ::close(fd);
    made.database = file;
    attachHistoryFileLocked(file);
    const auto detach = [&] {
        // A failed detach is dropped so that it cannot replace the exception that is about to be
        // rethrown.
        try {
            executeLocked("DETACH DATABASE portable");
        } catch (const DatabaseError&) {
        }
    };
    try {
        // One file, without a journal beside it.
        executeLocked("PRAGMA portable.journal_mode=DELETE");
        // The journal mode is set before this and the detach comes after it, since SQLite does not
        // allow those changes inside a transaction.
        transactionLocked([&] {
            for (const auto* list : {&HistoryArchive::tables, &HistoryArchive::optionalTables}) {
                for (const auto& [name, columns] : *list) {
                    // CREATE TABLE AS copies column names and values but no keys, defaults or
                    // indexes, which leaves the plain tables that checkArchiveSchema accepts.
                    executeLocked(QStringLiteral("CREATE TABLE portable.%1 AS SELECT %2 FROM main.%1")
                                      .arg(name, columns)
                                      .toUtf8()
                                      .constData());
                }
            }
            HistoryArchive::directory(blobsFolder);
            HistoryArchive::directory(thumbsFolder);
            HistoryArchive::makeDirectory(folder + QStringLiteral("/blobs"));
            made.folders.append(QStringLiteral("blobs"));
            const std::optional<QSet<QString>> referenced = allBlobPathsLocked();
            if (!referenced)
                throw invalidArchive();
            QList<QString> names(referenced->cbegin(), referenced->cend());
            // A QSet has no fixed order. Sorting makes the order of linking, and of the list that
            // snapshotHistory returns, repeatable.
            std::sort(names.begin(), names.end());
            for (const QString& name : names) {
                // Checked before the name becomes part of a path.
                if (!SafeName::isSafe(name))
                    throw invalidArchive();
                const QString source = blobsFolder + QLatin1Char('/') + name;
                try {
                    HistoryArchive::regular(source);
                } catch (const std::system_error&) {
                    Diagnostics::log(QStringLiteral("[archive] missing_blob_skipped: ") + name);
                    // The order matters. An image is nothing without its blob, so its row goes,
                    // while other kinds keep their row and lose only the name. With the UPDATE
                    // first, the DELETE would find no image under that name, and the image left
                    // without a blob would make ClipRowCheck refuse the archive. Only the portable
                    // copy changes.
                    for (const char* sql : {"DELETE FROM portable.clip WHERE kind = 'image' AND blobPath = ?",
                                            "UPDATE portable.clip SET blobPath = NULL WHERE blobPath = ?"}) {
                        SqlStatement statement = prepareLocked(sql);
                        statement.bind(1, name);
                        statement.run();
                    }
                    continue;
                }
                const QString destination = folder + QStringLiteral("/blobs/") + name;
                // A hard link takes no extra space and copies no data, but both folders must be on
                // the same file system, otherwise the whole snapshot fails. It does not replace an
                // existing name.
                if (::link(QFile::encodeName(source).constData(), QFile::encodeName(destination).constData()) != 0)
                    throw StoreFiles::error(errno, destination);
                made.linkedBlobs.append(name);
            }
            // Fewer links than names, say 4 of 5, means a blob was skipped and image rows may be
            // gone, so concealed marks without a clip are removed as well.
            if (made.linkedBlobs.size() < names.size())
                executeLocked("DELETE FROM portable.clipConcealed WHERE clipID NOT IN (SELECT id FROM portable.clip)");
        });
    } catch (...) {
        detach();
        throw;
    }
    detach();
}

QStringList Database::snapshotHistory(const QString& folder) {
    SnapshotFiles made;
    try {
        {
            // The inner block frees the mutex before the thumbnails are handled. That part works
            // from made.linkedBlobs and does not touch the database.
            std::lock_guard lock(mutex);
            snapshotDatabaseLocked(folder, made);
        }
        // Thumbnails are optional: linked outside the queue, skipped when missing.
        HistoryArchive::directory(thumbsFolder);
        HistoryArchive::makeDirectory(folder + QStringLiteral("/thumbs"));
        made.folders.append(QStringLiteral("thumbs"));
        for (const QString& name : std::as_const(made.linkedBlobs)) {
            if (!SafeName::isSafe(name))
                throw invalidArchive();
            const QString source = thumbsFolder + QLatin1Char('/') + name;
            struct stat st {};
            if (::lstat(QFile::encodeName(source).constData(), &st) != 0)
                continue;
            if (!S_ISREG(st.st_mode))
                throw invalidArchive();
            const QString destination = folder + QStringLiteral("/thumbs/") + name;
            // Unlike a blob, a thumbnail that cannot be linked is passed over. Only names that
            // worked are noted, so the returned list matches what was made.
            if (::link(QFile::encodeName(source).constData(), QFile::encodeName(destination).constData()) == 0)
                made.linkedThumbs.append(name);
        }
    } catch (...) {
        // By now snapshotDatabaseLocked has tried to detach the history file, so it is not removed
        // in the middle of the copy.
        made.remove(folder);
        throw;
    }
    // Paths are relative to the folder, in the "blobs/" form that importHistory looks up. A blob
    // a.png with a thumbnail gives "history.sqlite", "blobs/a.png" and "thumbs/a.png".
    QStringList written{historyFileName};
    for (const QString& name : std::as_const(made.linkedBlobs))
        written.append(QStringLiteral("blobs/") + name);
    for (const QString& name : std::as_const(made.linkedThumbs))
        written.append(QStringLiteral("thumbs/") + name);
    return written;
}

// ----- Import -----

void Database::importHistory(const QString& databaseFile, const QSet<QString>& files) {
    std::lock_guard lock(mutex);
    ArchiveConnection archive(databaseFile);
    // The schema comes first, so that quickCheck and the reads below meet only plain tables with
    // known columns.
    const QHash<QString, QString> recorded = checkArchiveSchema(archive);
    archive.quickCheck();

    transactionLocked([&] {
        for (const char* table : {"pinboard", "clip", "upload"}) {
            const QString name = QString::fromLatin1(table);
            const QString columns = recorded.value(name);
            // One more column than commas: the 12 commas of oldClipColumns give 13 placeholders.
            const qsizetype count = columns.count(QLatin1Char(',')) + 1;
            SqlStatement source = archive.prepare(QStringLiteral("SELECT %1 FROM %2").arg(columns, name));
            QStringList placeholders;
            for (qsizetype i = 0; i < count; ++i)
                placeholders.append(QStringLiteral("?"));
            // The columns are named, so one that the archive lacks takes the default of the main
            // table instead of shifting the others.
            SqlStatement insert = prepareLocked(
                QStringLiteral("INSERT INTO main.%1 (%2) VALUES (%3)").arg(name, columns, placeholders.join(',')));
            const ClipRowCheck clipCheck(columns);
            const bool isClip = name == QLatin1String("clip");
            while (ArchiveConnection::nextRow(source)) {
                if (isClip)
                    clipCheck.check(source.handle());
                // Result columns count from 0 and parameters from 1. The value is passed on in its
                // SQLite type, so NULL, numbers and blobs need no conversion through QString.
                for (int i = 0; i < count; ++i)
                    sqlite3_bind_value(insert.handle(), i + 1, sqlite3_column_value(source.handle(), i));
                insert.run();
                // A statement must be reset before it can be bound and run again.
                insert.reset();
                insert.clearBindings();
            }
        }
        // The older layout has no origin column, so its rows are filled in here once they are
        // inserted.
        if (recorded.value(QStringLiteral("clip")) == oldClipColumns)
            executeLocked("UPDATE main.clip SET origin = 'local' WHERE origin IS NULL");
        if (recorded.contains(QStringLiteral("clipConcealed"))) {
            SqlStatement source = archive.prepare(QStringLiteral("SELECT clipID FROM clipConcealed"));
            // Must run after the clips are in, or EXISTS would find none of them. An id without a
            // clip adds nothing, and one already concealed is ignored. ?1 appears twice but is
            // bound once.
            SqlStatement insert = prepareLocked("INSERT OR IGNORE INTO main.clipConcealed (clipID) "
                                                "SELECT ?1 WHERE EXISTS (SELECT 1 FROM main.clip WHERE id = ?1)");
            while (ArchiveConnection::nextRow(source)) {
                sqlite3_bind_value(insert.handle(), 1, sqlite3_column_value(source.handle(), 0));
                insert.run();
                insert.reset();
                insert.clearBindings();
            }
        }
        // Read after the inserts, so the names of the new rows are included. No result means the
        // references are unknown, which is treated like a missing attachment.
        const std::optional<QSet<QString>> referenced = allBlobPathsLocked();
        if (!referenced)
            throw HistoryArchive::Failure(HistoryArchive::Failure::Case::missingAttachment);
        for (const QString& name : *referenced) {
            // A clip with blobPath a.png needs "blobs/a.png" in `files`. One name without its file
            // throws out of the transaction instead of leaving that clip out.
            if (!SafeName::isSafe(name) || !files.contains(QStringLiteral("blobs/") + name))
                throw HistoryArchive::Failure(HistoryArchive::Failure::Case::missingAttachment);
        }
        SqlStatement owner = prepareLocked("INSERT INTO syncOwner(id,scope) VALUES (1,?)");
        owner.bind(1, restoredHistoryScope);
        owner.run();
        // Comes after the inserts, so the pinboards from the archive are already in the table.
        assignMissingPinboardUUIDsLocked();
    });
}
