/*
 * Supports the tests that exchange records between a local store and a remote side. Helpers build
 * remote clips, staged attachments and download pages, and acknowledgeAll() plays the answer to an
 * upload, so no service is needed. The fixture opens the store on first use, with a raw SQLite
 * connection beside it for looking at tables directly. File helpers treat symbolic links as
 * entries in their own right, and LogCapture collects Qt messages for as long as it lives.
 */
#include "SyncTestSupport.h"

#include "core/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QUuid>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>

namespace {

// Every test process keeps its diagnostics log and data root in a private temporary folder.
class SyncEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        home = std::make_unique<QTemporaryDir>();
        qputenv("XDG_DATA_HOME", home->path().toUtf8());
        qputenv("XDG_CONFIG_HOME", (home->path() + "/config").toUtf8());
        Paths::setDataRootOverride(home->path() + "/Sorvanta");
    }
    // Removes the folder once the last test has ended, without waiting for the environment object
    // to be destroyed.
    void TearDown() override { home.reset(); }
    std::unique_ptr<QTemporaryDir> home;
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new SyncEnvironment);

// Guards the pointer below and the appending of lines, since Qt calls the handler on whichever
// thread logs.
std::mutex captureMutex;
LogCapture* activeCapture = nullptr;
QtMessageHandler previousHandler = nullptr;

// Messages are kept and not passed on to the previous handler, so they do not reach the usual
// output during a capture.
void captureMessage(QtMsgType, const QMessageLogContext&, const QString& message) {
    std::lock_guard lock(captureMutex);
    if (activeCapture)
        activeCapture->lines.append(message);
}

} // namespace

// The arguments are static because QCoreApplication refers to them for as long as it exists.
// Repeated calls keep the first application.
void ensureTestApplication() {
    static int argc = 1;
    static char name[] = "store_sync_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
}

// The creation time is fixed, so clips built here do not differ by when the test ran; the uuid is
// new for each. The fingerprint comes from the text whatever the kind, so clips with equal text
// share it even when their blobs differ.
ClipItem remoteClip(const QString& text, ClipKind kind, const std::optional<QString>& blobPath) {
    ClipItem clip;
    clip.kind = kind;
    clip.text = text;
    clip.blobPath = blobPath;
    clip.fingerprint = Fingerprint::text(text);
    clip.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    clip.createdAt = Date::fromSeconds(1'700'000'000);
    clip.sourceBundleID = QStringLiteral("org.example.other");
    clip.sourceAppName = QStringLiteral("Other");
    return clip;
}

Pinboard remotePinboard(const QString& name, const QString& uuid) {
    return Pinboard{0, name, 0, 2, uuid};
}

// Replaces what the file held. A failed open is fatal for this helper but returns only from here,
// so the caller carries on.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
}

// Does not follow links, so a link whose target is gone still exists. An lstat failure of another
// kind also counts as absent.
bool exists(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// A file that cannot be opened reads the same as an empty one; use exists() to tell them apart.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Sets the access and modification times together, in whole seconds: 12.9 becomes 12. For a link
// it changes the link itself, not its target.
void setModified(const QString& path, double secondsSince1970) {
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(secondsSince1970);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0)
        << path.toStdString();
}

// Hidden and system entries are included, so leftover dot files and broken links show up too.
// Sorting by name makes the list comparable.
QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// One capture at a time: a second would take over the pointer and save captureMessage itself as
// the handler to restore.
LogCapture::LogCapture() {
    std::lock_guard lock(captureMutex);
    activeCapture = this;
    previousHandler = qInstallMessageHandler(captureMessage);
}

// The handler is restored and the pointer cleared under one lock. A message already waiting in
// captureMessage then finds no capture and is dropped, instead of writing to a destroyed object.
LogCapture::~LogCapture() {
    std::lock_guard lock(captureMutex);
    qInstallMessageHandler(previousHandler);
    activeCapture = nullptr;
}

int LogCapture::linesContaining(const QString& needle) const {
    int found = 0;
    for (const QString& line : lines)
        found += line.contains(needle) ? 1 : 0;
    return found;
}

RawDatabase::RawDatabase(const QString& path) {
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK)
        ADD_FAILURE() << "cannot open " << path.toStdString();
    // Lets a statement wait up to three seconds while the store's own connection holds a lock.
    sqlite3_busy_timeout(db, 3000);
}

RawDatabase::~RawDatabase() {
    sqlite3_close_v2(db);
}

void RawDatabase::exec(const QString& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &error) != SQLITE_OK) {
        ADD_FAILURE() << "SQL failed: " << (error ? error : "?") << " in " << sql.toStdString();
        sqlite3_free(error);
    }
}

// Each row becomes one string with bars between its columns: 1, NULL and a give "1|NULL|a". A
// failed prepare is reported and gives an empty list.
QStringList RawDatabase::rows(const QString& sql) {
    QStringList result;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &stmt, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "prepare failed: " << sqlite3_errmsg(db) << " in " << sql.toStdString();
        return result;
    }
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        QStringList columns;
        for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
            // SQLite returns a null pointer as the text of a NULL column, so the type is asked
            // first.
            if (sqlite3_column_type(stmt, i) == SQLITE_NULL)
                columns.append(QStringLiteral("NULL"));
            else
                columns.append(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i))));
        }
        result.append(columns.join(QLatin1Char('|')));
    }
    sqlite3_finalize(stmt);
    return result;
}

QString RawDatabase::value(const QString& sql) {
    const QStringList all = rows(sql);
    // Cuts the first row at its first bar, so this is meant for values that contain none.
    return all.isEmpty() ? QString() : all.first().section(QLatin1Char('|'), 0, 0);
}

void SyncStoreTest::SetUp() {
    ensureTestApplication();
    ASSERT_TRUE(folder.isValid());
    // stage() writes into this folder and does not create it.
    ASSERT_TRUE(QDir().mkpath(staging()));
}

Database& SyncStoreTest::store() {
    if (!database)
        database = std::make_unique<Database>(root());
    return *database;
}

// The raw connection goes first, then the store, so nothing holds the file when it is opened
// again. References taken before this call must not be used after it.
void SyncStoreTest::reopen() {
    rawDatabase.reset();
    database.reset();
    store();
}

RawDatabase& SyncStoreTest::raw() {
    // Opening the store first lets it create its tables before SQL is run on them.
    store();
    if (!rawDatabase)
        rawDatabase = std::make_unique<RawDatabase>(root() + QStringLiteral("/sorvanta.sqlite"));
    return *rawDatabase;
}

// The file lies under a random name, and the given name travels beside it as data. Names such as
// "../escape.png" can therefore be staged without touching the path on disk, and one name can be
// staged twice.
StagedSyncAttachment SyncStoreTest::stage(const QString& name, const QByteArray& bytes) {
    const QString source = staging() + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces);
    writeFile(source, bytes);
    return StagedSyncAttachment{source, name};
}

SyncDownloadPage SyncStoreTest::page(std::vector<RemoteSyncChange> changes,
                                     std::vector<StagedSyncAttachment> attachments, bool moreComing,
                                     const QByteArray& token) {
    SyncDownloadPage result;
    result.changes = std::move(changes);
    result.attachments = std::move(attachments);
    result.token = token;
    result.moreComing = moreComing;
    return result;
}

// Inserts through the store and returns the clip with the id it was given, so a test can go on to
// refer to that row.
ClipItem SyncStoreTest::storeLocalClip(const QString& text, const std::optional<QString>& blobPath, ClipKind kind) {
    ClipItem clip = remoteClip(text, kind, blobPath);
    const InsertResult result = store().insertClip(clip, true, false);
    EXPECT_TRUE(result.inserted);
    clip.id = result.id;
    return clip;
}

// Acts as a remote side that accepted all pending records. A deletion has its sync data cleared; a
// save is acknowledged with bytes made from its record name, so record R gets "fields-R" and a
// test can predict what was handed over.
void SyncStoreTest::acknowledgeAll() {
    for (const Database::PendingSyncRecord& record : store().pendingRecords()) {
        if (record.pendingDelete)
            store().clearSyncMeta(record);
        else
            store().acknowledgeSyncSave(record, QByteArray("fields-") + record.recordName.toUtf8());
    }
}

// Pairs a label for failure messages with a name that must be refused. The list is built once, so
// the returned reference stays valid.
const std::vector<std::pair<const char*, QString>>& unsafeNames() {
    // The NUL name is joined from parts because the zero has to sit inside the string: it is three
    // characters long, with the b after the zero.
    static const std::vector<std::pair<const char*, QString>> names = {
        {"empty", QString()},
        {"dot", QStringLiteral(".")},
        {"dot dot", QStringLiteral("..")},
        {"slash", QStringLiteral("a/b")},
        {"climbing", QStringLiteral("../escape.png")},
        {"absolute", QStringLiteral("/etc/passwd")},
        {"backslash", QStringLiteral("a\\b")},
        {"NUL", QStringLiteral("a") + QChar(0) + QStringLiteral("b")},
        {"241 bytes", QString(241, QLatin1Char('n'))},
        // 121 characters but 242 bytes: the limit counts UTF-8 bytes.
        {"242 bytes in 121 characters", QString(121, QChar(0x00E9))},
    };
    return names;
}
