#pragma once

#include "core/ClipTypes.h"
#include "core/Date.h"
#include "core/SyncTypes.h"
#include "core/UploadRecord.h"
#include "core/search/ClipAccessFilter.h"
#include "core/search/SearchParser.h"
#include "core/search/SourceApp.h"
#include "core/store/ReusedStatements.h"
#include "core/store/SafeName.h"
#include "core/store/SqlStatement.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <type_traits>
#include <vector>

class NotificationCenter;
struct sqlite3;

// The store's error. Its description is English on purpose: it goes to the log and the
// write-failure text, not through the interface language.
class DatabaseError : public std::exception {
public:
    enum class Kind { open, prepare, step, migrate };

    DatabaseError(Kind kind, QString message);
    static DatabaseError open(const QString& message) { return {Kind::open, message}; }
    static DatabaseError prepare(const QString& message) { return {Kind::prepare, message}; }
    static DatabaseError step(const QString& message) { return {Kind::step, message}; }
    static DatabaseError migrate(const QString& message) { return {Kind::migrate, message}; }

    Kind kind() const { return errorKind; }
    const QString& message() const { return errorMessage; }
    // "Database open failed: ", "Database prepare failed: ", "Database step failed: " or
    // "Database migration failed: " followed by the message.
    QString localizedDescription() const;
    const char* what() const noexcept override { return whatText.constData(); }

private:
    Kind errorKind;
    QString errorMessage;
    QByteArray whatText;
};

// What the sync tables store in their entity columns.
enum class SyncEntity { clip, pinboard };

namespace SyncEntities {
QString rawValue(SyncEntity entity);
} // namespace SyncEntities

struct InsertResult {
    qint64 id = 0;         // 0 when the write failed
    bool inserted = false; // true when a row was added
    std::optional<QString> replacedBlobPath;
};

// The clip store: one writing SQLite connection per store folder. A mutex stands in for the serial
// queue: every operation that writes holds it for its whole body. Reads run on reader connections
// of their own instead, each in one read transaction: in WAL mode a reader sees the last commit and
// never waits for a writer, so a long write never holds the main thread's reads. Functions whose
// names end in `Locked` run only inside such a body (and inside its transaction when they write) on
// the body's connection, and never take the mutex; bodies never call public operations.
//
// Operations come in three shapes: reads (empty result on failure), writes that record their
// own failure and return a fallback, and writes that throw their DatabaseError to the caller.
class Database {
public:
    // Files of a store folder.
    static inline const QString databaseFileName = QStringLiteral("sorvanta.sqlite");
    static inline const QString backupFileName = QStringLiteral("before-schema-2.sqlite");
    static constexpr int schemaVersion = 2;
    static constexpr int busyTimeoutMilliseconds = 3000;
    // Reads running at once beyond this many wait for one of them to end.
    static constexpr int readerConnectionLimit = 8;
    static constexpr int keyBatchSize = 500;
    static constexpr double pasteEventLifetimeSeconds = 7'776'000; // 90 days

    struct DeletedHistoryBatch {
        QList<QString> blobs;
        QSet<qint64> ids;
        QList<QString> uuids;
    };

    struct RecognizedText {
        QString text;
        std::optional<QString> lines;
        bool operator==(const RecognizedText&) const = default;
    };

    struct ImageNeedingOCR {
        qint64 id = 0;
        QString blobPath;
        bool operator==(const ImageNeedingOCR&) const = default;
    };

    struct UploadStats {
        int count = 0;
        qint64 bytes = 0;
    };

    // Opens (and creates or upgrades) the store in `rootPath` on the calling thread. A failure
    // leaves the store unavailable: isReady() false, the failure recorded and logged. `notifications`, when
    // given, is told captureStateChanged whenever the recorded failure changes.
    explicit Database(const QString& rootPath, NotificationCenter* notifications = nullptr);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // The application's store in Paths::dataRoot(), telling the default notification centre; created on first
    // use and never destroyed. Only app reaches it: everything else is handed its store.
    static Database& shared();

    // --- Frame: state, failure recording, retry ---
    bool isReady() const { return ready.load(); }
    quint64 dataVersion() const { return version.load(); }
    bool ftsAvailable() const { return fullText.load(); }
    const QString& rootPath() const { return root; }
    const QString& blobsPath() const { return blobsFolder; }
    const QString& thumbsPath() const { return thumbsFolder; }
    const QString& quarantinePath() const { return quarantineFolder; }
    QString databasePath() const;
    // A blob or thumbnail file of the given name; nothing when the name is not a safe blob name.
    std::optional<QString> blobFilePath(const QString& name) const;
    std::optional<QString> thumbFilePath(const QString& name) const;

    std::optional<QString> lastWriteFailure();
    void reportWriteFailure(const std::exception& error);
    // Reopens an unavailable store, proves both folders and the database take writes, and clears
    // the recorded failure when all of that works.
    bool retryStorage();

    // The description of any error thrown by a store body (DatabaseError's own, else what()).
    static QString describe(const std::exception& error);
    // A fresh random UUID string, upper-case with hyphens.
    static QString newUUIDString();

    // --- Clips: storing ---
    InsertResult insertClip(const ClipItem& clip, bool markPendingSync, bool isConcealed);
    std::optional<qint64> touchClip(const QString& fingerprint, const std::optional<QString>& sourceBundleID,
                                    const std::optional<QString>& sourceAppName, Date at, bool markPendingSync,
                                    bool isConcealed);
    bool clipExists(const QString& fingerprint);

    // --- Clips: reads ---
    QList<ClipItem> fetchAllClips(bool excludingConcealed);
    QList<ClipItem> fetchUnpinnedHistoryClips();
    std::optional<ClipItem> fetchClip(qint64 id);
    QHash<qint64, ClipItem> fetchClips(const QList<qint64>& ids);
    QHash<QString, ClipItem> fetchClips(const QList<QString>& uuids, bool excludingConcealed);
    std::optional<ClipItem> clipByFingerprint(const QString& fingerprint);
    int totalClipCount();

    // --- Clips: edits (record their failure, return a fallback) ---
    void setClipPinOrder(qint64 id, std::optional<int> pinOrder);
    bool updateClipContent(qint64 id, const QString& text, const std::optional<QString>& title,
                           const std::optional<QString>& meta, std::optional<ClipKind> kind, bool updateBlobPath,
                           const std::optional<QString>& blobPath);
    bool replaceImage(qint64 id, const QString& blobPath, const QString& fingerprint,
                      const std::optional<QString>& meta);
    bool updateClipTitle(qint64 id, const std::optional<QString>& title);
    // The same two edits with their outcome told apart: a row that is gone is no failure and records
    // nothing; a failed write is recorded as the last write failure.
    enum class RowEdit { changed, missing, failed };
    RowEdit editClipContent(qint64 id, const QString& text, const std::optional<QString>& title,
                            const std::optional<QString>& meta, std::optional<ClipKind> kind, bool updateBlobPath,
                            const std::optional<QString>& blobPath);
    RowEdit editClipTitle(qint64 id, const std::optional<QString>& title);
    bool updateLinkMetadata(qint64 id, const std::optional<QString>& title, const std::optional<QString>& meta,
                            const std::optional<QString>& blobPath, const std::optional<QString>& expectedText);

    // --- Clips: writes that throw ---
    QList<QString> deleteClips(const QList<qint64>& ids);
    void moveClips(const QList<qint64>& ids, std::optional<qint64> pinboardID);
    DeletedHistoryBatch deleteHistoryRecords(std::optional<Date> olderThan);

    // --- Pinboards ---
    QList<Pinboard> fetchPinboards();
    std::optional<Pinboard> pinboard(const QString& uuid);
    std::optional<Pinboard> createPinboard(const QString& name, std::optional<int> colorIndex);
    bool updatePinboard(const Pinboard& pinboard);
    // updatePinboard, except that a pinboard that is gone gives `missing` and records nothing.
    RowEdit editPinboard(const Pinboard& pinboard);
    void deletePinboard(qint64 id);
    bool reorderPinboards(const QList<qint64>& orderedIDs);
    bool reorderPinnedClips(qint64 pinboardID, const QList<qint64>& orderedClipIDs);
    // Records its failure and throws it as well.
    Pinboard importPinboard(const QString& name, int colorIndex, const QList<ClipItem>& clips);

    // --- Paste events, recognised text, concealed clips ---
    void recordPaste(const QList<qint64>& clipIDs, const QString& targetBundleID, Date at);
    void clearPasteHistory();
    QList<ImageNeedingOCR> imagesNeedingOCR(int limit);
    bool saveOCR(qint64 clipID, const QString& text, const std::optional<QString>& lines,
                 const std::optional<QString>& expectedBlobPath);
    std::optional<RecognizedText> ocrResult(qint64 clipID);
    QHash<qint64, RecognizedText> ocrResults(const QList<qint64>& clipIDs);
    QSet<qint64> concealedClipIDs();
    bool isClipConcealed(qint64 id);
    // The same question with its failure told apart: a store that cannot answer says unknown, so a
    // caller that must not leak a secret can treat it as concealed.
    enum class Concealment { concealed, notConcealed, unknown };
    Concealment clipConcealment(qint64 id);

    // --- Upload records ---
    std::optional<UploadRecord> upload(const QString& fingerprint, const QString& target);
    UploadRecord saveUpload(const UploadRecord& record);
    void removeUpload(qint64 id);
    QList<UploadRecord> allUploads();
    UploadStats uploadStats();

    // Each section below holds its public operations and, after a `private:` label of its own, its
    // Locked routines.

    // --- Search and panel snapshot ---
    using ClipAccessFilter = ::ClipAccessFilter;

    // What one panel refresh reads, from one moment of the store.
    struct PanelDatabaseSnapshot {
        quint64 dataVersion = 0;
        QList<Pinboard> pinboards;
        QList<ClipItem> clips; // at most panelClipLimit, in search order
        // Absent when the caller's metadata belongs to the current data version.
        std::optional<QList<SourceApp>> sourceApps;
        std::optional<QList<UploadRecord>> uploads;
        // Only read for a suggestion target; empty otherwise.
        QHash<qint64, QList<Date>> pasteTimes;
        QSet<qint64> concealedClipIDs;
    };
    static constexpr int panelClipLimit = 400;
    static constexpr int panelSourceAppLimit = 30;

    // Searches the whole history (no pinboard) or one pinboard; full texts. Empty on any failure.
    QList<ClipItem> fetchClips(std::optional<qint64> pinboardID, const SearchQuery& query, int limit,
                               const std::optional<ClipAccessFilter>& accessFilter = std::nullopt);
    // Never fails: each part falls back to its empty result.
    PanelDatabaseSnapshot fetchPanelSnapshot(std::optional<qint64> pinboardID, const SearchQuery& query,
                                             std::optional<quint64> lastMetadataVersion,
                                             const std::optional<QString>& suggestionTarget,
                                             std::optional<int> previewTextLimit);

private:
    QList<ClipItem> fetchClipsLocked(std::optional<qint64> pinboardID, const SearchQuery& query, int limit,
                                     const std::optional<ClipAccessFilter>& accessFilter,
                                     std::optional<int> previewTextLimit);
    // The source applications with the most clips, most first.
    QList<SourceApp> sourceAppsLocked(int limit);
    PanelDatabaseSnapshot readPanelSnapshot(std::optional<qint64> pinboardID, const SearchQuery& query,
                                            std::optional<quint64> lastMetadataVersion,
                                            const std::optional<QString>& suggestionTarget,
                                            std::optional<int> previewTextLimit, bool& pinboardsLackUUIDs);
    // Whether a pinboard waits for its uuid, which only the writer can give it.
    bool pinboardsLackUUIDsLocked();

public:
    // --- Sync bookkeeping, remote changes, blob upkeep, history archive ---

    // One pending row of the sync bookkeeping as the sync engine receives it.
    struct PendingSyncRecord {
        QString recordName;
        SyncEntity entity = SyncEntity::clip;
        bool pendingSave = false;
        bool pendingDelete = false;
        std::optional<QByteArray> systemFields;
        QString mutationID;
        bool operator==(const PendingSyncRecord&) const = default;
    };

    // Owner scope written by a history import: no real scope equals it.
    static inline const QString restoredHistoryScope = QStringLiteral("restored-history-awaiting-confirmation");
    static constexpr double defaultOrphanGraceInterval = 60;
    static constexpr int quarantineLifetimeDays = 7;

    // Never throws: an empty list when nothing can be read.
    QList<PendingSyncRecord> pendingRecords();
    // Acknowledgements match only the mutation id that was read; matching no row is no failure.
    void acknowledgeSyncSave(const PendingSyncRecord& record, const QByteArray& systemFields);
    void clearSyncMeta(const PendingSyncRecord& acknowledging);
    void skipSync(const PendingSyncRecord& record, const QString& reason);
    int skippedSyncCount();
    std::optional<QString> syncOwnerScope();
    bool hasLegacySyncState();
    void bindSyncOwner(const QString& scope, bool reset);
    void resetSyncCheckpoint(const QString& scope);
    std::optional<QByteArray> syncCheckpoint(const QString& scope);
    void beginFullSync(const QString& scope);
    void noteCloudRecord(const QString& recordName, SyncEntity entity, const QString& scope);
    // The archived system fields last stored for the record; nothing when none are or on an error.
    std::optional<QByteArray> syncSystemFields(const QString& recordName);

    // Applies one downloaded page atomically, files included; throws SyncDownloadError,
    // DatabaseError or std::system_error (a staged file that cannot be moved).
    void commitSyncPage(const SyncDownloadPage& page, const QString& scope);
    std::optional<Pinboard> pinboardByUUID(const QString& uuid);
    std::optional<ClipItem> clipByUUID(const QString& uuid);
    std::optional<QString> pinboardUUID(const ClipItem& clip);

    // Moves unreferenced blob and thumbnail files older than the grace interval into a
    // quarantine batch and deletes batches older than a week; `now` stands for the current time.
    void cleanupOrphanBlobs(double orphanGraceInterval, Date now);

    // Writes "history.sqlite", "blobs" and "thumbs" into an existing folder; returns the written
    // names relative to it. Throws HistoryArchive::Failure, DatabaseError or std::system_error.
    QStringList snapshotHistory(const QString& folder);
    // Takes a snapshot database into this (new) store; `files` lists the restored "blobs/<name>"
    // files. Throws HistoryArchive::Failure or DatabaseError; nothing stays behind on failure.
    void importHistory(const QString& databaseFile, const QSet<QString>& files);

private:
    void resetSyncCheckpointLocked(const QString& scope);
    void noteCloudRecordLocked(const QString& recordName, SyncEntity entity, const QString& scope);
    void reconcileFullSyncLocked(const QString& scope, QList<QString>& displaced);
    QList<QString> applyRemoteLocked(const RemoteSyncChange& change);
    QList<QString> applyRemoteClipLocked(const RemoteSync::Clip& change);
    QList<QString> applyRemotePinboardLocked(const RemoteSync::PinboardRecord& change);
    QList<QString> applyRemoteClipDeletionLocked(const QString& uuid);
    QList<QString> applyRemotePinboardDeletionLocked(const QString& uuid);
    bool remoteHasPendingLocked(const QString& recordName);
    void upsertRemoteSyncMetaLocked(const QString& recordName, SyncEntity entity, const QByteArray& systemFields);
    void clearRemoteSyncMetaLocked(const QString& recordName);
    void removeUnreferencedBlobsLocked(const QList<QString>& names);
    void cleanupOrphanBlobsLocked(double orphanGraceInterval, Date now);
    void purgeExpiredQuarantineLocked(int days, Date now);
    struct SnapshotFiles; // what one snapshot made, so that a failed one can take it away again
    void snapshotDatabaseLocked(const QString& folder, SnapshotFiles& made);
    void attachHistoryFileLocked(const QString& file);
    // The statement for the text: while a page is committed, prepared once for the whole page and reused;
    // otherwise prepared for this use. A text already in use (nested) gets a statement of its own.
    StatementUse pageStatementLocked(const char* sql);
    std::optional<ReusedStatements> pageStatements; // set only while commitSyncPage runs
    // Rows of plain clips of the page (no pinboard, each record once) that wait to be written by one statement.
    struct PageClipRow {
        ClipItem item;
        QString createdAt;
        std::optional<QString> meta;
    };
    struct PageClipRows {
        std::vector<PageClipRow> rows;
        QSet<QString> uuids;
    };
    std::optional<PageClipRows> pageClipRows; // set only while commitSyncPage runs
    void writePageClipRowsLocked();

private:
    // ===== Frame helpers for store bodies =====

    // A read body's connection for as long as the scope lives: a reader connection of the pool in one
    // read transaction, made the connection of this thread's Locked routines; where the store has no
    // reader to give (not ready, or a reader would not open), the writing connection under the lock.
    class ReadScope {
    public:
        explicit ReadScope(Database& store);
        ~ReadScope();
        ReadScope(const ReadScope&) = delete;
        ReadScope& operator=(const ReadScope&) = delete;

    private:
        Database& store;
        sqlite3* reader = nullptr;
        std::unique_lock<std::mutex> writerLock;
        const ReadScope* outer = nullptr;
        bool inTransaction = false;
        friend class Database;
    };

    // Read shape: a read scope; a throwing body gives `empty`.
    template <class R, class F> R read(R empty, F&& body);
    // Write shape 2: holds the lock, runs the body in a transaction; on failure records the
    // error as the write failure and returns `fallback`. Never throws.
    template <class R, class F> R write(R fallback, F&& body);
    // Write shape 3: holds the lock, runs the body in a transaction, lets the error through.
    template <class F> auto writeOrThrow(F&& body) -> decltype(body());
    // "BEGIN IMMEDIATE", body, "COMMIT", dataVersion + 1; "ROLLBACK" (its failure ignored)
    // and rethrow when the body or the commit throws. Needs the lock.
    template <class F> auto transactionLocked(F&& body) -> decltype(body());

    // sqlite3_exec of the whole text; DatabaseError::step on failure ("database is closed"
    // without a connection).
    void executeLocked(const char* sql);
    // Like executeLocked but logs the SQLite message and returns false instead of throwing.
    bool execLocked(const char* sql);
    // "ROLLBACK" whose own failure is ignored.
    void rollbackLocked();
    // DatabaseError::prepare on failure ("database is closed" without a connection).
    SqlStatement prepareLocked(const char* sql);
    SqlStatement prepareLocked(const QString& sql);
    void setWriteFailureLocked(const std::optional<QString>& message);
    qint64 lastInsertRowIDLocked() const;
    int changesLocked() const;
    // The connection of the running body: this thread's reader inside a read scope, else the writer.
    sqlite3* connectionLocked() const;
    // A reader connection of the pool, opened when none is free; nothing when one cannot be had.
    sqlite3* takeReader();
    void returnReader(sqlite3* reader);
    sqlite3* openReader();
    void closeReaders();
    // The innermost read scope of this thread, of whichever store.
    static thread_local const ReadScope* activeReadScope;

    // The thirteen clip columns, in decoding order, with and without the "c." prefix.
    static const char* const clipColumns;
    static const char* const clipColumnsPrefixed;
    // Decodes the current row; column 13, when asked for and not NULL, is the full text length.
    static ClipItem clip(const SqlStatement& from, bool hasFullTextLength);
    static Pinboard pinboardFromRow(const SqlStatement& from);
    static UploadRecord uploadRecord(const SqlStatement& from);

    // ===== Opening and schema =====
    void initialize();
    void open();
    void closeLocked();
    void upgradeSchema();
    void migrate();
    void addFeatureColumns();
    bool tableHasColumn(const char* table, const char* column);
    void markColorClipsLocked();
    // The long-text table and the triggers that keep it and the full-text index; sorts every row again when
    // the triggers found are not the current ones.
    void layOutLongTextsLocked();
    void checkClipIndexLocked();
    int queryIntLocked(const char* sql);

    // ===== Locked routines shared by bodies =====
    // The one statement that marks a record for upload; prepare once, run per record.
    SqlStatement preparePendingSaveLocked();
    static void runPendingSave(SqlStatement& mark, const QString& recordName, SyncEntity entity);
    void markPendingSaveLocked(const QString& recordName, SyncEntity entity);
    void markPendingDeleteLocked(const QString& recordName, SyncEntity entity);
    void clearPendingSaveLocked(const QString& recordName);
    std::optional<QString> uuidLocked(qint64 clipID);
    bool isConcealedLocked(qint64 clipID);
    void markConcealedLocked(qint64 clipID);
    // Every distinct non-empty blob path of the clip table; nothing when it cannot be read, so
    // that callers never move or remove a file on a guess.
    std::optional<QSet<QString>> allBlobPathsLocked();
    QList<Pinboard> fetchPinboardsLocked();
    // Gives every pinboard without a uuid a fresh one and stores it.
    void assignMissingPinboardUUIDsLocked();
    // Marks every clip that is not concealed and every pinboard for upload with fresh mutation
    // ids; rows without a uuid are left out, since they cannot name a cloud record.
    void markEverythingForUploadLocked();
    // The tail of the clip edits, given the number of rows their update changed: none gives
    // false; otherwise a pending save for a clip that is not concealed, and true.
    bool finishClipEditLocked(qint64 id, int changedRows);
    QSet<qint64> concealedClipIDsLocked();
    QHash<qint64, QList<Date>> pasteTimesLocked(const QString& targetBundleID);
    QList<UploadRecord> allUploadsLocked();
    int nextPinboardPositionLocked();
    // Saves name, position and colour and marks the pinboard for upload; false when it is gone.
    bool savePinboardLocked(const Pinboard& pinboard);
    Pinboard insertPinboardLocked(const QString& name, std::optional<int> colorIndex);
    template <class Key, class Bind, class Collect>
    void readInBatchesLocked(const QList<Key>& keys, const QString& prefix, const QString& suffix, Bind bind,
                             Collect collect);

    // Makes the statement of the full-text table; tests swap the module to act out a SQLite
    // without FTS5.
    static std::atomic<bool> simulateMissingFullTextModule;
    // How long one search, every plan together, may hold the store; the rows read by then are its answer.
    static std::atomic<int> searchTimeBudgetMilliseconds;
    friend struct DatabaseTestAccess;

    mutable std::mutex mutex;
    sqlite3* db = nullptr; // the writer
    // The reader pool: connections not in use, and how many are open in all.
    std::mutex readerMutex;
    std::condition_variable readerFreed;
    std::vector<sqlite3*> idleReaders;
    int openReaderCount = 0;
    // Guards writeFailure on its own, so that asking for the failure never waits for a write.
    mutable std::mutex failureMutex;
    std::optional<QString> writeFailure;
    NotificationCenter* notifications;
    std::atomic<quint64> version{0};
    std::atomic<bool> fullText{false};
    std::atomic<bool> ready{false};
    QString root;
    QString blobsFolder;
    QString thumbsFolder;
    QString quarantineFolder;
};

// ===== Template bodies =====

template <class R, class F> R Database::read(R empty, F&& body) {
    ReadScope reading(*this);
    try {
        return body();
    } catch (const std::exception&) {
        return empty;
    }
}

template <class F> auto Database::transactionLocked(F&& body) -> decltype(body()) {
    executeLocked("BEGIN IMMEDIATE");
    try {
        if constexpr (std::is_void_v<decltype(body())>) {
            body();
            executeLocked("COMMIT");
            version.fetch_add(1);
        } else {
            auto result = body();
            executeLocked("COMMIT");
            version.fetch_add(1);
            return result;
        }
    } catch (...) {
        rollbackLocked();
        throw;
    }
}

// Walks de-duplicated keys in batches of at most keyBatchSize: prefix, one "?" per key, ")",
// suffix. Stops quietly at a batch that cannot be prepared or a step that fails.
template <class Key, class Bind, class Collect>
void Database::readInBatchesLocked(const QList<Key>& keys, const QString& prefix, const QString& suffix, Bind bind,
                                   Collect collect) {
    for (qsizetype start = 0; start < keys.size(); start += keyBatchSize) {
        const qsizetype count = std::min<qsizetype>(keyBatchSize, keys.size() - start);
        QString sql = prefix;
        sql.reserve(prefix.size() + count * 2 + suffix.size() + 1);
        for (qsizetype i = 0; i < count; ++i) {
            if (i > 0)
                sql += QLatin1Char(',');
            sql += QLatin1Char('?');
        }
        sql += QLatin1Char(')');
        sql += suffix;
        try {
            SqlStatement statement = prepareLocked(sql);
            for (qsizetype i = 0; i < count; ++i)
                bind(statement, static_cast<int>(i + 1), keys.at(start + i));
            while (statement.readRow())
                collect(statement);
        } catch (const DatabaseError&) {
            return;
        }
    }
}

template <class R, class F> R Database::write(R fallback, F&& body) {
    std::lock_guard lock(mutex);
    try {
        return transactionLocked(std::forward<F>(body));
    } catch (const std::exception& error) {
        setWriteFailureLocked(describe(error));
        return fallback;
    }
}

template <class F> auto Database::writeOrThrow(F&& body) -> decltype(body()) {
    std::lock_guard lock(mutex);
    return transactionLocked(std::forward<F>(body));
}
