// Applying downloaded pages of remote changes, and the reads the sync engine makes while it
// builds upload records.
#include "core/store/ClipRows.h"
#include "core/store/Database.h"

#include "core/ColorValue.h"
#include "core/DateFormat.h"
#include "core/store/StoreFiles.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

template <class... Ts> struct Overloaded : Ts... { using Ts::operator()...; };
template <class... Ts> Overloaded(Ts...) -> Overloaded<Ts...>;

// A record the store must not take: every name it carries is checked before the page touches a
// file or a row, so a bad record rejects the whole page and leaves everything as it was.
void checkRemoteChange(const RemoteSyncChange& change) {
    std::visit(Overloaded{
                   [](const RemoteSync::Clip& c) {
                       if (c.clip.uuid.isEmpty())
                           throw SyncDownloadError::invalidRecord(QStringLiteral("clip without a record name"));
                       if (c.clip.blobPath && !SafeName::isSafe(*c.clip.blobPath))
                           throw SyncDownloadError::invalidRecord(c.clip.uuid);
                   },
                   [](const RemoteSync::PinboardRecord& p) {
                       if (p.pinboard.uuid.isEmpty())
                           throw SyncDownloadError::invalidRecord(QStringLiteral("pinboard without a record name"));
                   },
                   [](const RemoteSync::DeleteClip& d) {
                       if (d.uuid.isEmpty())
                           throw SyncDownloadError::invalidRecord(QStringLiteral("deletion without a record name"));
                   },
                   [](const RemoteSync::DeletePinboard& d) {
                       if (d.uuid.isEmpty())
                           throw SyncDownloadError::invalidRecord(QStringLiteral("deletion without a record name"));
                   },
               },
               change);
}

// How a downloaded clip meets its stored row: the record's columns replace the row's, and the pinboard order
// is kept only while the clip stays in the same pinboard.
#define REMOTE_CLIP_CONFLICT                                                                                           \
    "ON CONFLICT(uuid) DO UPDATE SET kind = excluded.kind, text = excluded.text, blobPath = excluded.blobPath, "       \
    "sourceBundleID = excluded.sourceBundleID, sourceAppName = excluded.sourceAppName, "                               \
    "createdAt = excluded.createdAt, pinboardID = excluded.pinboardID, fingerprint = excluded.fingerprint, "           \
    "meta = excluded.meta, title = excluded.title, pinboardUUID = excluded.pinboardUUID, "                             \
    "pinOrder = CASE WHEN excluded.pinboardUUID IS NULL THEN NULL "                                                    \
    "WHEN COALESCE(clip.pinboardUUID, '') != COALESCE(excluded.pinboardUUID, '') THEN excluded.pinOrder "              \
    "ELSE clip.pinOrder END"

// Rows of plain clips written by one statement. The full-text index writes its pending rows out at the end of
// every statement that fires triggers, so one clip per statement left a tiny index segment per clip to write
// and merge; a statement of many rows leaves one.
constexpr std::size_t pageClipRowsPerStatement = 100;

// Files are moved into and removed from the store's folders by name, relative to the folder opened without
// following a link: a link planted as the folder never sends a file, or a removal, outside the store.
struct OpenedFolder {
    explicit OpenedFolder(const QString& path) : fd(StoreFiles::openFolder(path)) {}
    ~OpenedFolder() {
        if (fd >= 0)
            ::close(fd);
    }
    OpenedFolder(const OpenedFolder&) = delete;
    OpenedFolder& operator=(const OpenedFolder&) = delete;
    void remove(const QString& name) const {
        if (fd >= 0 && SafeName::isSafe(name))
            ::unlinkat(fd, QFile::encodeName(name).constData(), 0);
    }
    int fd;
};

} // namespace

void Database::commitSyncPage(const SyncDownloadPage& page, const QString& scope) {
    if (scope.isEmpty() || page.token.isEmpty())
        throw SyncDownloadError::missingCheckpoint();
    std::lock_guard lock(mutex);
    pageStatements.emplace();
    pageClipRows.emplace();
    struct Release {
        Database& store;
        ~Release() {
            store.pageClipRows.reset();
            store.pageStatements.reset();
        }
    } release{*this};
    for (const StagedSyncAttachment& attachment : page.attachments) {
        if (!SafeName::isSafe(attachment.name))
            throw SyncDownloadError::invalidAttachmentPath();
    }
    for (const RemoteSyncChange& change : page.changes)
        checkRemoteChange(change);

    QList<QString> moved; // names in the blob folder
    QList<QString> displaced;
    const OpenedFolder blobs(blobsFolder);
    try {
        if (!page.attachments.empty() && blobs.fd < 0)
            throw StoreFiles::error(errno, QStringLiteral("could not open the blob folder"));
        transactionLocked([&] {
            for (const StagedSyncAttachment& attachment : page.attachments) {
                // Only a plain file may become a blob; a link or folder would let a blob name reach
                // something outside the store.
                struct stat st {};
                if (::lstat(QFile::encodeName(attachment.source).constData(), &st) == 0 && !S_ISREG(st.st_mode))
                    throw SyncDownloadError::invalidAttachmentPath();
                QString reason;
                if (!StoreFiles::moveWithoutReplacingAt(AT_FDCWD, QFile::encodeName(attachment.source).constData(),
                                                        blobs.fd, QFile::encodeName(attachment.name).constData(),
                                                        &reason)) {
                    const int code = errno;
                    throw StoreFiles::error(code, QStringLiteral("could not move %1: %2").arg(attachment.name, reason));
                }
                moved.append(attachment.name);
            }
            for (const RemoteSyncChange& change : page.changes) {
                displaced += applyRemoteLocked(change);
                std::visit(
                    Overloaded{
                        [&](const RemoteSync::Clip& c) { noteCloudRecordLocked(c.clip.uuid, SyncEntity::clip, scope); },
                        [&](const RemoteSync::PinboardRecord& p) {
                            noteCloudRecordLocked(p.pinboard.uuid, SyncEntity::pinboard, scope);
                        },
                        [&](const auto& deletion) {
                            StatementUse forget =
                                pageStatementLocked("DELETE FROM syncPresence WHERE scope = ? AND recordName = ?");
                            forget->bind(1, scope);
                            forget->bind(2, deletion.uuid);
                            forget->run();
                        },
                    },
                    change);
            }
            writePageClipRowsLocked();
            if (!page.moreComing)
                reconcileFullSyncLocked(scope, displaced);
            StatementUse token = pageStatementLocked("INSERT INTO syncCheckpoint(scope, token) VALUES (?, ?)\n"
                                                     "ON CONFLICT(scope) DO UPDATE SET token = excluded.token");
            token->bind(1, scope);
            token->bindBlob(2, page.token);
            token->run();
        });
    } catch (...) {
        for (const QString& name : moved)
            blobs.remove(name);
        throw;
    }

    // A file that arrived with a change overruled by a pending local change is referenced by
    // nothing. Without the references nothing is removed; the blob upkeep finds it later.
    if (const std::optional<QSet<QString>> referenced = allBlobPathsLocked()) {
        for (const QString& name : moved) {
            if (!referenced->contains(name))
                blobs.remove(name);
        }
    }
    removeUnreferencedBlobsLocked(displaced);
}

QList<QString> Database::applyRemoteLocked(const RemoteSyncChange& change) {
    // Waiting clip rows are written before any other kind of change can read or change them.
    if (!std::holds_alternative<RemoteSync::Clip>(change))
        writePageClipRowsLocked();
    return std::visit(
        Overloaded{
            [&](const RemoteSync::Clip& c) { return applyRemoteClipLocked(c); },
            [&](const RemoteSync::PinboardRecord& p) { return applyRemotePinboardLocked(p); },
            [&](const RemoteSync::DeleteClip& d) { return applyRemoteClipDeletionLocked(d.uuid); },
            [&](const RemoteSync::DeletePinboard& d) { return applyRemotePinboardDeletionLocked(d.uuid); },
        },
        change);
}

QList<QString> Database::applyRemoteClipLocked(const RemoteSync::Clip& change) {
    const ClipItem& item = change.clip;
    // The same rule as checkRemoteChange, for callers that reach this step another way.
    if (item.blobPath && !SafeName::isSafe(*item.blobPath))
        throw SyncDownloadError::invalidRecord(item.uuid);
    // A clip without a pinboard waits to be written with the page's other such clips; one with a pinboard
    // reads the order of the pinboard's clips, and a second change of a waiting record reads its row, so
    // those are preceded by writing the waiting rows.
    const bool batched = pageClipRows && !change.pinboardUUID;
    if (pageClipRows && (!batched || pageClipRows->uuids.contains(item.uuid)))
        writePageClipRowsLocked();
    if (remoteHasPendingLocked(item.uuid))
        return {};

    QList<QString> displaced;
    bool exists = false;
    std::optional<QString> storedPinboardUUID;
    {
        StatementUse select =
            pageStatementLocked("SELECT id, blobPath, fingerprint, pinboardUUID FROM clip WHERE uuid = ? LIMIT 1");
        select->bind(1, item.uuid);
        if (select->step()) {
            exists = true;
            const qint64 id = select->int64(0);
            const std::optional<QString> storedBlobPath = select->optionalText(1);
            const std::optional<QString> storedFingerprint = select->optionalText(2);
            storedPinboardUUID = select->optionalText(3);
            if (storedBlobPath != item.blobPath || storedFingerprint != item.fingerprint) {
                StatementUse forget = pageStatementLocked("DELETE FROM clipOCR WHERE clipID = ?");
                forget->bind(1, id);
                forget->run();
            }
            if (storedBlobPath && storedBlobPath != item.blobPath)
                displaced.append(*storedBlobPath);
        }
    }

    std::optional<QString> target;
    std::optional<qint64> pinOrder;
    if (change.pinboardUUID) {
        StatementUse tombstone = pageStatementLocked("SELECT 1 FROM deletedPinboard WHERE uuid = ?");
        tombstone->bind(1, *change.pinboardUUID);
        if (!tombstone->step())
            target = change.pinboardUUID;
    }
    if (target && (!exists || storedPinboardUUID != target)) {
        // An arriving clip goes before the pinboard's other ordered clips.
        StatementUse minimum =
            pageStatementLocked("SELECT MIN(pinOrder) FROM clip WHERE (pinboardUUID = ?1 OR pinboardID = "
                                "(SELECT id FROM pinboard WHERE uuid = ?1)) AND pinOrder IS NOT NULL AND uuid != ?2");
        minimum->bind(1, *target);
        minimum->bind(2, item.uuid);
        if (minimum->step() && !minimum->isNull(0))
            pinOrder = minimum->int64(0) - 1;
    }

    // A peer that sent no meta gets the colour rule applied here; a meta it sent is kept.
    const std::optional<QString> meta =
        item.meta ? item.meta : ColorValue::metaForText(item.kind == ClipKind::text, item.text);

    if (batched) {
        pageClipRows->rows.push_back(PageClipRow{item, DateFormat::string(item.createdAt), meta});
        pageClipRows->uuids.insert(item.uuid);
        if (pageClipRows->rows.size() >= pageClipRowsPerStatement)
            writePageClipRowsLocked();
    } else {
        StatementUse upsert = pageStatementLocked(
            "INSERT INTO clip (" CLIP_ROW_COLUMNS ", pinboardID, pinboardUUID, origin, pinOrder) "
            "VALUES (" CLIP_ROW_VALUES ", (SELECT id FROM pinboard WHERE uuid = ?11), ?11, 'remote', ?12) " //
            REMOTE_CLIP_CONFLICT);
        ClipRows::bind(*upsert, item, DateFormat::string(item.createdAt), item.fingerprint, meta);
        upsert->bind(11, target);
        upsert->bind(12, pinOrder);
        upsert->run();
    }

    // The sync bookkeeping has no triggers and nothing in it reads clip rows: it need not wait for the row.
    if (change.systemFields)
        upsertRemoteSyncMetaLocked(item.uuid, SyncEntity::clip, *change.systemFields);
    return displaced;
}

QList<QString> Database::applyRemotePinboardLocked(const RemoteSync::PinboardRecord& change) {
    const Pinboard& pinboard = change.pinboard;
    if (remoteHasPendingLocked(pinboard.uuid))
        return {};
    StatementUse upsert =
        pageStatementLocked("INSERT INTO pinboard(name, position, colorIndex, uuid) VALUES (?, ?, ?, ?)\n"
                            "ON CONFLICT(uuid) DO UPDATE SET name = excluded.name, position = excluded.position, "
                            "colorIndex = excluded.colorIndex");
    upsert->bind(1, pinboard.name);
    upsert->bind(2, pinboard.position);
    upsert->bind(3, pinboard.colorIndex);
    upsert->bind(4, pinboard.uuid);
    upsert->run();
    if (change.systemFields)
        upsertRemoteSyncMetaLocked(pinboard.uuid, SyncEntity::pinboard, *change.systemFields);
    return {};
}

QList<QString> Database::applyRemoteClipDeletionLocked(const QString& uuid) {
    if (remoteHasPendingLocked(uuid))
        return {};
    QList<QString> displaced;
    {
        StatementUse select = pageStatementLocked("SELECT blobPath FROM clip WHERE uuid = ? LIMIT 1");
        select->bind(1, uuid);
        if (select->step()) {
            if (auto blobPath = select->optionalText(0))
                displaced.append(*blobPath);
        }
    }
    StatementUse remove = pageStatementLocked("DELETE FROM clip WHERE uuid = ?");
    remove->bind(1, uuid);
    remove->run();
    clearRemoteSyncMetaLocked(uuid);
    return displaced;
}

QList<QString> Database::applyRemotePinboardDeletionLocked(const QString& uuid) {
    if (remoteHasPendingLocked(uuid))
        return {};
    for (const char* sql :
         {"INSERT OR IGNORE INTO deletedPinboard(uuid) VALUES (?)",
          "UPDATE clip SET pinboardID = NULL, pinboardUUID = NULL, pinOrder = NULL WHERE pinboardUUID = ?",
          "DELETE FROM pinboard WHERE uuid = ?"}) {
        StatementUse statement = pageStatementLocked(sql);
        statement->bind(1, uuid);
        statement->run();
    }
    clearRemoteSyncMetaLocked(uuid);
    return {};
}

bool Database::remoteHasPendingLocked(const QString& recordName) {
    StatementUse select =
        pageStatementLocked("SELECT 1 FROM syncMeta WHERE recordName = ? AND (pendingSave = 1 OR pendingDelete = 1)");
    select->bind(1, recordName);
    return select->step();
}

void Database::upsertRemoteSyncMetaLocked(const QString& recordName, SyncEntity entity,
                                          const QByteArray& systemFields) {
    StatementUse upsert = pageStatementLocked(
        "INSERT INTO syncMeta(recordName, entity, systemFields, pendingSave, pendingDelete, skipReason, mutationID) "
        "VALUES (?1, ?2, ?3, 0, 0, NULL, lower(hex(randomblob(16)))) "
        "ON CONFLICT(recordName) DO UPDATE SET entity = excluded.entity, systemFields = excluded.systemFields, "
        "skipReason = NULL WHERE syncMeta.pendingSave = 0 AND syncMeta.pendingDelete = 0");
    upsert->bind(1, recordName);
    upsert->bind(2, SyncEntities::rawValue(entity));
    upsert->bindBlob(3, systemFields);
    upsert->run();
}

void Database::clearRemoteSyncMetaLocked(const QString& recordName) {
    StatementUse remove = pageStatementLocked("DELETE FROM syncMeta WHERE recordName = ?");
    remove->bind(1, recordName);
    remove->run();
}

void Database::removeUnreferencedBlobsLocked(const QList<QString>& names) {
    QSet<QString> candidates;
    for (const QString& name : names) {
        if (SafeName::isSafe(name))
            candidates.insert(name);
    }
    if (candidates.isEmpty())
        return;
    const std::optional<QSet<QString>> referenced = allBlobPathsLocked();
    if (!referenced)
        return;
    const OpenedFolder blobs(blobsFolder);
    const OpenedFolder thumbs(thumbsFolder);
    for (const QString& name : std::as_const(candidates)) {
        if (referenced->contains(name))
            continue;
        blobs.remove(name);
        thumbs.remove(name);
    }
}

std::optional<Pinboard> Database::pinboardByUUID(const QString& uuid) {
    ReadScope reading(*this);
    for (const Pinboard& pinboard : fetchPinboardsLocked()) {
        if (pinboard.uuid == uuid)
            return pinboard;
    }
    return std::nullopt;
}

std::optional<ClipItem> Database::clipByUUID(const QString& uuid) {
    return read(std::optional<ClipItem>(), [&]() -> std::optional<ClipItem> {
        SqlStatement select =
            prepareLocked(QStringLiteral("SELECT %1 FROM clip WHERE uuid = ? LIMIT 1").arg(QLatin1String(clipColumns)));
        select.bind(1, uuid);
        if (!select.step())
            return std::nullopt;
        return clip(select, false);
    });
}

std::optional<QString> Database::pinboardUUID(const ClipItem& clip) {
    return read(std::optional<QString>(), [&]() -> std::optional<QString> {
        SqlStatement select = prepareLocked("SELECT pinboardUUID FROM clip WHERE uuid = ?");
        select.bind(1, clip.uuid);
        if (!select.step())
            return std::nullopt;
        return select.optionalText(0);
    });
}

StatementUse Database::pageStatementLocked(const char* sql) {
    if (!pageStatements)
        return StatementUse(prepareLocked(sql));
    ReusedStatements::Entry* entry = pageStatements->find(sql);
    if (!entry)
        entry = &pageStatements->keep(sql, prepareLocked(sql));
    if (entry->busy)
        return StatementUse(prepareLocked(sql));
    return StatementUse(entry->statement, entry->busy);
}

void Database::writePageClipRowsLocked() {
    if (!pageClipRows || pageClipRows->rows.empty())
        return;
    // The rows of the one-clip statement with no pinboard: its pinboard id, pinboard and order are all NULL.
    std::string sql = "INSERT INTO clip (" CLIP_ROW_COLUMNS ", pinboardID, pinboardUUID, origin, pinOrder) VALUES ";
    int parameter = 1;
    for (std::size_t row = 0; row < pageClipRows->rows.size(); ++row) {
        sql += row == 0 ? "(" : ", (";
        for (int column = 0; column < ClipRows::columnCount; ++column) {
            sql += '?';
            sql += std::to_string(parameter++);
            sql += ", ";
        }
        sql += "NULL, NULL, 'remote', NULL)";
    }
    sql += " " REMOTE_CLIP_CONFLICT;
    StatementUse upsert = pageStatementLocked(sql.c_str());
    int first = 1;
    for (const PageClipRow& row : pageClipRows->rows) {
        ClipRows::bind(*upsert, row.item, row.createdAt, row.item.fingerprint, row.meta, first);
        first += ClipRows::columnCount;
    }
    pageClipRows->rows.clear();
    pageClipRows->uuids.clear();
    upsert->run();
}
