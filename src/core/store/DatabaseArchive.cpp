// History snapshot and import: a self-contained copy of the history that another store can
// take in, and the file checks both sides use.
#include "core/store/Database.h"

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
const QString oldClipColumns = QStringLiteral(
    "id,kind,text,blobPath,sourceBundleID,sourceAppName,createdAt,pinboardID,fingerprint,meta,title,uuid,"
    "pinboardUUID");

HistoryArchive::Failure invalidArchive() {
    return HistoryArchive::Failure(HistoryArchive::Failure::Case::invalidArchive);
}

std::system_error fileError(int code, const QString& path) {
    return std::system_error(code, std::generic_category(), path.toStdString());
}

// lstat of the item; throws the file system's error.
struct stat itemStatus(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        throw fileError(errno, path);
    return st;
}

// A snapshot database opened on its own connection, read-only and defensive: the file comes
// from outside, so its schema may hold nothing that runs code, and it must pass SQLite's check
// before a row of it is read.
class ArchiveConnection {
public:
    explicit ArchiveConnection(const QString& path) {
        const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &db,
                                       SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX, nullptr);
        if (rc != SQLITE_OK)
            throw invalidArchive();
        sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
        sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
        sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
        sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
        if (sqlite3_exec(db, "PRAGMA trusted_schema=OFF", nullptr, nullptr, nullptr) != SQLITE_OK)
            throw invalidArchive();
    }
    ~ArchiveConnection() { sqlite3_close_v2(db); }
    ArchiveConnection(const ArchiveConnection&) = delete;
    ArchiveConnection& operator=(const ArchiveConnection&) = delete;

    // Any failure to read the archive makes it an invalid archive.
    SqlStatement prepare(const QString& sql) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &stmt, nullptr) != SQLITE_OK || !stmt) {
            sqlite3_finalize(stmt);
            throw invalidArchive();
        }
        return SqlStatement(db, stmt);
    }
    static bool nextRow(SqlStatement& statement) {
        const int rc = statement.stepRaw();
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        throw invalidArchive();
    }

    void quickCheck() {
        SqlStatement check = prepare(QStringLiteral("PRAGMA quick_check"));
        if (!nextRow(check) || check.text(0) != QLatin1String("ok") || nextRow(check))
            throw invalidArchive();
    }

private:
    sqlite3* db = nullptr;
};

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
        recorded.insert(name, *match);
    }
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
    if (::mkdir(native.constData(), 0700) != 0)
        throw fileError(errno, path);
    // The umask may have taken bits away, never added any; set the mode exactly.
    if (::chmod(native.constData(), 0700) != 0)
        throw fileError(errno, path);
}

// ----- Snapshot -----

void Database::attachHistoryFileLocked(const QString& file) {
    SqlStatement attach = prepareLocked("ATTACH DATABASE ? AS portable");
    attach.bind(1, file);
    attach.run();
}

QList<QString> Database::snapshotDatabaseLocked(const QString& folder) {
    if (!ready.load())
        throw DatabaseError::step(QStringLiteral("History is unavailable"));
    // SQLite would open whatever sits under the name, a link included: the snapshot makes a new,
    // private file itself, and SQLite starts an empty file as a new database.
    const QString file = folder + QLatin1Char('/') + historyFileName;
    const int fd =
        ::open(QFile::encodeName(file).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST)
            throw HistoryArchive::Failure(HistoryArchive::Failure::Case::invalidDestination);
        throw fileError(errno, file);
    }
    ::close(fd);
    attachHistoryFileLocked(file);
    const auto detach = [&] {
        try {
            executeLocked("DETACH DATABASE portable");
        } catch (const DatabaseError&) {
        }
    };
    QList<QString> linked;
    try {
        // One file, without a journal beside it.
        executeLocked("PRAGMA portable.journal_mode=DELETE");
        transactionLocked([&] {
            for (const auto* list : {&HistoryArchive::tables, &HistoryArchive::optionalTables}) {
                for (const auto& [name, columns] : *list) {
                    executeLocked(QStringLiteral("CREATE TABLE portable.%1 AS SELECT %2 FROM main.%1")
                                      .arg(name, columns)
                                      .toUtf8()
                                      .constData());
                }
            }
            HistoryArchive::directory(blobsFolder);
            HistoryArchive::directory(thumbsFolder);
            HistoryArchive::makeDirectory(folder + QStringLiteral("/blobs"));
            const std::optional<QSet<QString>> referenced = allBlobPathsLocked();
            if (!referenced)
                throw invalidArchive();
            QList<QString> names(referenced->cbegin(), referenced->cend());
            std::sort(names.begin(), names.end());
            for (const QString& name : names) {
                if (!SyncDownloadBuffer::safeName(name))
                    throw invalidArchive();
                const QString source = blobsFolder + QLatin1Char('/') + name;
                try {
                    HistoryArchive::regular(source);
                } catch (const std::system_error&) {
                    Diagnostics::log(QStringLiteral("[archive] missing_blob_skipped: ") + name);
                    for (const char* sql : {"DELETE FROM portable.clip WHERE kind = 'image' AND blobPath = ?",
                                            "UPDATE portable.clip SET blobPath = NULL WHERE blobPath = ?"}) {
                        SqlStatement statement = prepareLocked(sql);
                        statement.bind(1, name);
                        statement.run();
                    }
                    continue;
                }
                const QString destination = folder + QStringLiteral("/blobs/") + name;
                if (::link(QFile::encodeName(source).constData(), QFile::encodeName(destination).constData()) != 0)
                    throw fileError(errno, destination);
                linked.append(name);
            }
            if (linked.size() < names.size())
                executeLocked("DELETE FROM portable.clipConcealed WHERE clipID NOT IN (SELECT id FROM portable.clip)");
        });
    } catch (...) {
        detach();
        throw;
    }
    detach();
    return linked;
}

QStringList Database::snapshotHistory(const QString& folder) {
    QList<QString> linked;
    {
        std::lock_guard lock(mutex);
        linked = snapshotDatabaseLocked(folder);
    }
    // Thumbnails are optional: linked outside the queue, skipped when missing.
    HistoryArchive::directory(thumbsFolder);
    HistoryArchive::makeDirectory(folder + QStringLiteral("/thumbs"));
    QStringList written{historyFileName};
    QStringList thumbnails;
    for (const QString& name : linked) {
        written.append(QStringLiteral("blobs/") + name);
        if (!SyncDownloadBuffer::safeName(name))
            throw invalidArchive();
        const QString source = thumbsFolder + QLatin1Char('/') + name;
        struct stat st {};
        if (::lstat(QFile::encodeName(source).constData(), &st) != 0)
            continue;
        if (!S_ISREG(st.st_mode))
            throw invalidArchive();
        const QString destination = folder + QStringLiteral("/thumbs/") + name;
        if (::link(QFile::encodeName(source).constData(), QFile::encodeName(destination).constData()) == 0)
            thumbnails.append(QStringLiteral("thumbs/") + name);
    }
    return written + thumbnails;
}

// ----- Import -----

void Database::importHistory(const QString& databaseFile, const QSet<QString>& files) {
    std::lock_guard lock(mutex);
    ArchiveConnection archive(databaseFile);
    const QHash<QString, QString> recorded = checkArchiveSchema(archive);
    archive.quickCheck();

    transactionLocked([&] {
        for (const char* table : {"pinboard", "clip", "upload"}) {
            const QString name = QString::fromLatin1(table);
            const QString columns = recorded.value(name);
            const qsizetype count = columns.count(QLatin1Char(',')) + 1;
            SqlStatement source = archive.prepare(QStringLiteral("SELECT %1 FROM %2").arg(columns, name));
            QStringList placeholders;
            for (qsizetype i = 0; i < count; ++i)
                placeholders.append(QStringLiteral("?"));
            SqlStatement insert = prepareLocked(
                QStringLiteral("INSERT INTO main.%1 (%2) VALUES (%3)").arg(name, columns, placeholders.join(',')));
            while (ArchiveConnection::nextRow(source)) {
                for (int i = 0; i < count; ++i)
                    sqlite3_bind_value(insert.handle(), i + 1, sqlite3_column_value(source.handle(), i));
                insert.run();
                insert.reset();
                insert.clearBindings();
            }
        }
        if (recorded.value(QStringLiteral("clip")) == oldClipColumns)
            executeLocked("UPDATE main.clip SET origin = 'local' WHERE origin IS NULL");
        if (recorded.contains(QStringLiteral("clipConcealed"))) {
            SqlStatement source = archive.prepare(QStringLiteral("SELECT clipID FROM clipConcealed"));
            SqlStatement insert = prepareLocked("INSERT OR IGNORE INTO main.clipConcealed (clipID) "
                                                "SELECT ?1 WHERE EXISTS (SELECT 1 FROM main.clip WHERE id = ?1)");
            while (ArchiveConnection::nextRow(source)) {
                sqlite3_bind_value(insert.handle(), 1, sqlite3_column_value(source.handle(), 0));
                insert.run();
                insert.reset();
                insert.clearBindings();
            }
        }
        const std::optional<QSet<QString>> referenced = allBlobPathsLocked();
        if (!referenced)
            throw HistoryArchive::Failure(HistoryArchive::Failure::Case::missingAttachment);
        for (const QString& name : *referenced) {
            if (!SyncDownloadBuffer::safeName(name) || !files.contains(QStringLiteral("blobs/") + name))
                throw HistoryArchive::Failure(HistoryArchive::Failure::Case::missingAttachment);
        }
        SqlStatement owner = prepareLocked("INSERT INTO syncOwner(id,scope) VALUES (1,?)");
        owner.bind(1, restoredHistoryScope);
        owner.run();
    });
}
