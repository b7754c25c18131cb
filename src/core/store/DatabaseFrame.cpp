// The store frame: opening, running SQL, transactions, failure recording and retry.
#include "core/store/Database.h"

#include "core/Diagnostics.h"
#include "core/NotificationCenter.h"
#include "core/Paths.h"
#include "core/search/SearchStatement.h"
#include "core/store/StoreFiles.h"

#include <QDir>
#include <QFile>
#include <QMetaObject>
#include <QUuid>
#include <QtGlobal>
#include <sqlite3.h>

// Opens the database, runs SQL on it, and keeps the last write failure for the user interface. One
// writing connection, db, is guarded by mutex; reads borrow from a small pool of query_only
// connections through ReadScope and fall back to the writer when none can be had.
// connectionLocked() picks between them for each statement, following the scopes active on the
// current thread. initialize() must finish before ready is set, and only then are readers opened.
// If it fails, the object remains with a closed database until retryStorage() succeeds.
DatabaseError::DatabaseError(Kind kind, QString message)
    : errorKind(kind), errorMessage(std::move(message)), whatText(localizedDescription().toUtf8()) {}

// The constructor calls this to build whatText, so errorKind and errorMessage must be declared
// before whatText in the class.
QString DatabaseError::localizedDescription() const {
    switch (errorKind) {
    case Kind::open:
        return QStringLiteral("Database open failed: ") + errorMessage;
    case Kind::prepare:
        return QStringLiteral("Database prepare failed: ") + errorMessage;
    case Kind::step:
        return QStringLiteral("Database step failed: ") + errorMessage;
    case Kind::migrate:
        return QStringLiteral("Database migration failed: ") + errorMessage;
    }
    // Reached only if errorKind holds a value outside the enumerators.
    return errorMessage;
}

QString SyncEntities::rawValue(SyncEntity entity) {
    return entity == SyncEntity::pinboard ? QStringLiteral("pinboard") : QStringLiteral("clip");
}

namespace {

// The text belongs to the connection, so it is copied here, and callers must ask for it before
// closing the handle. A null handle gives "unknown".
QString sqliteMessage(sqlite3* db) {
    const char* message = db ? sqlite3_errmsg(db) : nullptr;
    return message && *message ? QString::fromUtf8(message) : QStringLiteral("unknown");
}

// Observers on the main thread read lastWriteFailure() in answer, which takes the store's lock:
// the post must never run synchronously inside a store body.
void postCaptureStateChanged(NotificationCenter* center) {
    if (!center)
        return;
    QMetaObject::invokeMethod(
        center, [center] { center->post(Notifications::captureStateChanged); }, Qt::QueuedConnection);
}

} // namespace

std::atomic<bool> Database::simulateMissingFullTextModule{false};
// The innermost scope of this thread; the outer pointers link to the enclosing ones. Being per
// thread, it never sends one thread's statements to a reader borrowed by another.
thread_local const Database::ReadScope* Database::activeReadScope = nullptr;

Database::Database(const QString& rootPath, NotificationCenter* notifications)
    : notifications(notifications), root(QDir::cleanPath(rootPath)), blobsFolder(root + QStringLiteral("/blobs")),
      thumbsFolder(root + QStringLiteral("/thumbs")), quarantineFolder(root + QStringLiteral("/quarantine")) {
    // initialize() uses the Locked routines, so the lock is taken even though the object is still
    // being built.
    std::lock_guard lock(mutex);
    try {
        initialize();
    } catch (const std::exception& error) {
        const QString description = describe(error);
        // The failure is recorded and not rethrown. The store then exists with db null, and
        // statements throw "database is closed" until a retry opens it.
        setWriteFailureLocked(description);
        Diagnostics::log(QStringLiteral("Database unavailable: ") + description);
    }
}

// No ReadScope may still be alive: closeReaders() closes only idle readers, and a scope ending
// later would return its reader to a destroyed store.
Database::~Database() {
    std::lock_guard lock(mutex);
    closeLocked();
    closeReaders();
}

Database& Database::shared() {
    // Allocated once and not deleted, so the destructor does not run at exit, when other static
    // objects may already be gone.
    static Database* instance = new Database(Paths::dataRoot(), &NotificationCenter::defaultCenter());
    return *instance;
}

QString Database::databasePath() const {
    return root + QLatin1Char('/') + databaseFileName;
}

std::optional<QString> Database::blobFilePath(const QString& name) const {
    return StoreFiles::childPath(blobsFolder, name);
}

std::optional<QString> Database::thumbFilePath(const QString& name) const {
    return StoreFiles::childPath(thumbsFolder, name);
}

QString Database::describe(const std::exception& error) {
    if (const auto* databaseError = dynamic_cast<const DatabaseError*>(&error))
        return databaseError->localizedDescription();
    return QString::fromUtf8(error.what());
}

// Upper case, without braces, 36 characters.
QString Database::newUUIDString() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

void Database::initialize() {
    try {
        // Every folder and file of the store is private whatever the umask, and the three folders whose
        // files the store moves and removes are real folders, never links to somewhere else.
        StoreFiles::makePrivateFolder(root, true);
        StoreFiles::makePrivateFolder(blobsFolder, false);
        StoreFiles::makePrivateFolder(thumbsFolder, false);
        StoreFiles::makePrivateFolder(quarantineFolder, false);
        StoreFiles::removeUpgradeLeftovers(root);
        // SQLite gives its WAL and shared-memory files the mode of the database file.
        StoreFiles::makePrivateFile(databasePath(), true);
        StoreFiles::makePrivateFile(databasePath() + QStringLiteral("-wal"), false);
        StoreFiles::makePrivateFile(databasePath() + QStringLiteral("-shm"), false);
        StoreFiles::makePrivateFile(root + QLatin1Char('/') + backupFileName, false);
        // The files above are created with their permissions first, so SQLite opens an existing
        // private file instead of making its own.
        open();
        upgradeSchema();
        transactionLocked([&] {
            addFeatureColumns();
            assignMissingPinboardUUIDsLocked();
        });
        // Set last, so a step that throws leaves the store marked as not ready and retryStorage()
        // runs the whole sequence again.
        ready.store(true);
    } catch (...) {
        // open() assigns db without looking at its old value, so the handle has to be closed here
        // before another attempt.
        closeLocked();
        ready.store(false);
        throw;
    }
}

void Database::open() {
    sqlite3* handle = nullptr;
    const QByteArray path = QFile::encodeName(databasePath());
    const int rc = sqlite3_open_v2(path.constData(), &handle,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails. It carries the error text
        // and still has to be closed, in that order.
        const QString message = sqliteMessage(handle);
        sqlite3_close_v2(handle);
        throw DatabaseError::open(message);
    }
    // Stored before the remaining checks, so that if one of them throws, initialize() closes the
    // connection.
    db = handle;
    sqlite3_busy_timeout(db, busyTimeoutMilliseconds);
    if (!SearchStatement::registerFunctions(db))
        throw DatabaseError::open(sqliteMessage(db));
    // A database of a newer application is left exactly as it is: checked before the journal
    // pragma, which would rewrite the file header.
    // Any other failure of this look is left to the pragmas below, which report it.
    sqlite3_stmt* versionStatement = nullptr;
    int storedVersion = 0;
    if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &versionStatement, nullptr) == SQLITE_OK &&
        versionStatement && sqlite3_step(versionStatement) == SQLITE_ROW)
        storedVersion = sqlite3_column_int(versionStatement, 0);
    // Finalized before the check below can throw; a statement that was never prepared is null,
    // which SQLite ignores.
    sqlite3_finalize(versionStatement);
    // Only a higher number is refused. With a schemaVersion of 3, a stored 4 stops here, while 3
    // or lower goes on to upgradeSchema().
    if (storedVersion > schemaVersion)
        throw DatabaseError::migrate(QStringLiteral("database requires a newer app"));
    executeLocked("PRAGMA journal_mode=WAL;");
    executeLocked("PRAGMA synchronous=NORMAL;");
    executeLocked("PRAGMA foreign_keys=ON;");
    executeLocked("PRAGMA temp_store=MEMORY;");
    // Searches for short words read every clip's text; reading the file through a memory map spares a copy of
    // each page into SQLite's small page cache. Address space only: the pages are the kernel's file cache.
    executeLocked("PRAGMA mmap_size=1073741824;");
}

// ----- Reader connections -----

Database::ReadScope::ReadScope(Database& store) : store(store), outer(activeReadScope) {
    // Readers are opened only once the schema is in place; until then reads go to the writer.
    if (store.ready.load())
        reader = store.takeReader();
    // Either the store is not ready or no reader could be opened. The scope then holds the
    // writer's lock for its whole life and reads through db.
    if (!reader)
        writerLock = std::unique_lock(store.mutex);
    // From here on connectionLocked() on this thread finds this scope. If the BEGIN below fails,
    // the body still runs, but each statement may then see a different commit.
    activeReadScope = this;
    // Every statement of the body reads the same commit.
    if (reader)
        inTransaction = sqlite3_exec(reader, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Scopes must end on their own thread in reverse order of creation, because activeReadScope is set
// back to outer.
Database::ReadScope::~ReadScope() {
    // The transaction ends before the reader goes back to the pool; an idle reader holding an old
    // snapshot would show its next user stale data and keep the WAL from being reset.
    if (inTransaction && sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
        sqlite3_exec(reader, "ROLLBACK", nullptr, nullptr, nullptr);
    activeReadScope = outer;
    if (reader)
        store.returnReader(reader);
}

// The chain may contain scopes of other stores, so it is searched for one belonging to this store.
// A scope without a reader means the writer. Inside a scope that has a reader, prepareLocked() and
// executeLocked() use that query_only connection, so a change attempted there fails.
sqlite3* Database::connectionLocked() const {
    for (const ReadScope* scope = activeReadScope; scope; scope = scope->outer) {
        if (&scope->store == this)
            return scope->reader ? scope->reader : db;
    }
    return db;
}

// Takes an idle reader, opens a new one below the limit, or waits for one to come back. Null means
// that opening failed, and ReadScope then uses the writer.
sqlite3* Database::takeReader() {
    std::unique_lock lock(readerMutex);
    for (;;) {
        if (!idleReaders.empty()) {
            sqlite3* reader = idleReaders.back();
            idleReaders.pop_back();
            return reader;
        }
        if (openReaderCount < readerConnectionLimit) {
            // Counted before the lock is released, so other threads cannot exceed the limit while
            // this one opens its file without blocking the pool.
            ++openReaderCount;
            lock.unlock();
            sqlite3* reader = openReader();
            if (!reader) {
                // Gives the slot back and wakes a waiting thread, which can now try to open a
                // reader itself.
                lock.lock();
                --openReaderCount;
                readerFreed.notify_one();
            }
            return reader;
        }
        // The loop checks both conditions again after waking, since another thread may have taken
        // the reader first or the wakeup may be spurious.
        readerFreed.wait(lock);
    }
}

void Database::returnReader(sqlite3* reader) {
    {
        std::lock_guard lock(readerMutex);
        idleReaders.push_back(reader);
    }
    readerFreed.notify_one();
}

sqlite3* Database::openReader() {
    sqlite3* handle = nullptr;
    const QByteArray path = QFile::encodeName(databasePath());
    // No CREATE: a reader only ever opens the file the writer made.
    if (sqlite3_open_v2(path.constData(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) !=
        SQLITE_OK) {
        sqlite3_close_v2(handle);
        return nullptr;
    }
    sqlite3_busy_timeout(handle, busyTimeoutMilliseconds);
    // A connection that fails any of these steps is dropped: without the registered functions,
    // search statements would not compile on it. query_only makes SQLite refuse changes through a
    // reader.
    const bool configured = SearchStatement::registerFunctions(handle) &&
                            sqlite3_exec(handle,
                                         "PRAGMA query_only=ON; PRAGMA temp_store=MEMORY; "
                                         "PRAGMA mmap_size=1073741824;",
                                         nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!configured) {
        sqlite3_close_v2(handle);
        return nullptr;
    }
    return handle;
}

// Closes the idle readers only; one still borrowed is not in this list.
void Database::closeReaders() {
    std::lock_guard lock(readerMutex);
    for (sqlite3* reader : idleReaders)
        sqlite3_close_v2(reader);
    idleReaders.clear();
    openReaderCount = 0;
}

// ----- The writing connection -----

void Database::closeLocked() {
    if (db) {
        sqlite3_close_v2(db);
        db = nullptr;
    }
}

// Runs several statements separated by semicolons and stops at the first that fails. Earlier ones
// stay in effect unless the caller has a transaction around them.
void Database::executeLocked(const char* sql) {
    sqlite3* connection = connectionLocked();
    if (!connection)
        throw DatabaseError::step(QStringLiteral("database is closed"));
    char* error = nullptr;
    const int rc = sqlite3_exec(connection, sql, nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        // SQLite allocates the message, so it is copied before being freed.
        const QString message = error && *error ? QString::fromUtf8(error) : QStringLiteral("unknown");
        sqlite3_free(error);
        throw DatabaseError::step(message);
    }
}

// For SQL whose failure the caller can tolerate: it logs a warning and returns false where
// executeLocked() would throw.
bool Database::execLocked(const char* sql) {
    sqlite3* connection = connectionLocked();
    if (!connection)
        return false;
    char* error = nullptr;
    const int rc = sqlite3_exec(connection, sql, nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        if (error)
            qWarning("Sorvanta SQL warning: %s", error);
        sqlite3_free(error);
        return false;
    }
    return true;
}

// Goes straight to db, because a reader's transaction is ended by its ReadScope. The result is
// ignored, since SQLite may already have rolled back by itself after an error.
void Database::rollbackLocked() {
    if (db)
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
}

// Compiles only the first statement of the text; anything after it is ignored, so scripts go
// through executeLocked().
SqlStatement Database::prepareLocked(const char* sql) {
    sqlite3* connection = connectionLocked();
    if (!connection)
        throw DatabaseError::prepare(QStringLiteral("database is closed"));
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v2(connection, sql, -1, &stmt, nullptr);
    // Empty text or a lone comment gives SQLITE_OK with a null statement, which is treated as an
    // error too.
    if (rc != SQLITE_OK || !stmt) {
        const QString message = sqliteMessage(connection);
        sqlite3_finalize(stmt);
        throw DatabaseError::prepare(message);
    }
    return SqlStatement(connection, stmt);
}

SqlStatement Database::prepareLocked(const QString& sql) {
    // The temporary UTF-8 copy lives until the call returns, and SQLite keeps its own copy of the
    // SQL.
    return prepareLocked(sql.toUtf8().constData());
}

qint64 Database::lastInsertRowIDLocked() const {
    return db ? sqlite3_last_insert_rowid(db) : 0;
}

// Holds the count of the latest INSERT, UPDATE or DELETE on the writer, so it must be read before
// another one runs.
int Database::changesLocked() const {
    return db ? sqlite3_changes(db) : 0;
}

// For queries that must yield a row; an empty result is an error, not zero.
int Database::queryIntLocked(const char* sql) {
    SqlStatement statement = prepareLocked(sql);
    if (!statement.step())
        throw DatabaseError::step(QStringLiteral("expected one row"));
    return statement.int32(0);
}

void Database::setWriteFailureLocked(const std::optional<QString>& message) {
    {
        std::lock_guard lock(failureMutex);
        // An unchanged message posts nothing, so a run of writes failing for the same reason
        // notifies once. The post comes after failureMutex is released.
        if (writeFailure == message)
            return;
        writeFailure = message;
    }
    postCaptureStateChanged(notifications);
}

// Takes only failureMutex, so it does not wait for a write that is holding mutex.
std::optional<QString> Database::lastWriteFailure() {
    std::lock_guard lock(failureMutex);
    return writeFailure;
}

void Database::reportWriteFailure(const std::exception& error) {
    setWriteFailureLocked(describe(error));
}

bool Database::retryStorage() {
    std::lock_guard lock(mutex);
    try {
        // If an earlier retry opened the database but failed at a later step, ready is already
        // true and only the checks below run again.
        if (!ready.load())
            initialize();
        // A fresh uuid in the name keeps the probe from meeting an existing file.
        StoreFiles::probeWritable(blobsFolder, QStringLiteral(".probe-") + newUUIDString());
        StoreFiles::probeWritable(thumbsFolder, QStringLiteral(".probe-") + newUUIDString());
        // Sets a value to itself, which makes SQLite go through a real write transaction without
        // altering any content.
        transactionLocked(
            [&] { executeLocked("UPDATE grdb_migrations SET identifier=identifier WHERE identifier='v1_initial'"); });
        // Cleared only after the folders and the database have all accepted a write; an earlier
        // failure replaces the message instead.
        setWriteFailureLocked(std::nullopt);
        return true;
    } catch (const std::exception& error) {
        setWriteFailureLocked(describe(error));
        return false;
    }
}
