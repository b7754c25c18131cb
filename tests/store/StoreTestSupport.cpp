/*
 * Gives the store tests a private data folder, an application object, sample clips and a second
 * way into the database. The environment redirects the data paths before the first test runs. A
 * test then works through store(), which opens the database on first use, and looks behind it
 * through raw(), a separate SQLite connection to the same file. SQL failures are reported to the
 * running test and do not stop it.
 */
#include "StoreTestSupport.h"

#include "core/Diagnostics.h"
#include "core/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QUuid>

namespace {

// Every test process keeps its diagnostics log and data root in a private temporary folder.
class StoreEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        logRoot = std::make_unique<QTemporaryDir>();
        qputenv("XDG_DATA_HOME", logRoot->path().toUtf8());
        qputenv("XDG_CONFIG_HOME", (logRoot->path() + "/config").toUtf8());
        Paths::setDataRootOverride(logRoot->path() + "/Sorvanta");
    }
    std::unique_ptr<QTemporaryDir> logRoot;
};

// Registering during static initialization puts the environment in place before the tests start.
// GoogleTest owns the object; the variable exists to make the call happen.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new StoreEnvironment);

} // namespace

// Qt keeps references to argc and argv for the life of the application, so they are static. An
// application that already exists is kept.
void ensureTestApplication() {
    static int argc = 1;
    static char name[] = "store_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
}

void processEvents() {
    ensureTestApplication();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// Looks at the last 1000 lines at most and counts a line once, however often it holds the text.
int diagnosticsLinesContaining(const QString& needle) {
    int found = 0;
    for (const QString& line : Diagnostics::shared().recentLines(1000)) {
        if (line.contains(needle))
            ++found;
    }
    return found;
}

// The fingerprint is made from the text alone while the uuid is new each time, so two calls with
// one text give the same content under two identities.
ClipItem textClip(const QString& text, double seconds) {
    ClipItem clip;
    clip.kind = ClipKind::text;
    clip.text = text;
    clip.fingerprint = Fingerprint::text(text);
    clip.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    clip.createdAt = Date::fromSeconds(seconds);
    clip.sourceBundleID = QStringLiteral("org.example.editor");
    clip.sourceAppName = QStringLiteral("Editor");
    return clip;
}

RawDatabase::RawDatabase(const QString& path) {
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, "unix") !=
        SQLITE_OK)
        ADD_FAILURE() << "cannot open " << path.toStdString();
    // Waits up to 3000 ms for a lock held by the store's connection before a statement fails as
    // busy.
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

// Returns the first column of the first row. SQL NULL becomes the word NULL, while no row, like a
// failed prepare, gives an empty string.
QString RawDatabase::value(const QString& sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &stmt, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "prepare failed: " << sqlite3_errmsg(db) << " in " << sql.toStdString();
        return QString();
    }
    QString result;
    if (sqlite3_step(stmt) == SQLITE_ROW) {
        if (sqlite3_column_type(stmt, 0) == SQLITE_NULL)
            result = QStringLiteral("NULL");
        else
            result = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    }
    // The column text belongs to the statement, so it is copied into the result before this.
    sqlite3_finalize(stmt);
    return result;
}

void StoreTest::SetUp() {
    ensureTestApplication();
    ASSERT_TRUE(folder.isValid());
}

// Opened on first use, so a test can lay out files in the folder beforehand.
Database& StoreTest::store() {
    if (!database)
        database = std::make_unique<Database>(root());
    return *database;
}

// Both connections close before the store opens again, as after a restart. References obtained
// earlier from store() or raw() are invalid afterwards.
void StoreTest::reopen() {
    rawDatabase.reset();
    database.reset();
    store();
}

RawDatabase& StoreTest::raw() {
    // The store opens first, so that it sets up the database and the raw connection does not
    // create an empty file ahead of it.
    store();
    if (!rawDatabase)
        rawDatabase = std::make_unique<RawDatabase>(root() + QStringLiteral("/sorvanta.sqlite"));
    return *rawDatabase;
}
