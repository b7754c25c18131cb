// Schema version 2, the upgrade from older layouts and the feature step run at every opening.
#include "core/store/Database.h"

#include "core/ColorValue.h"
#include "core/store/LongTexts.h"

#include <QFile>
#include <cstdio>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Brings a store's tables up to the current layout and keeps the data derived from clips in step
// with them through SQLite triggers. upgradeSchema compares user_version with schemaVersion, saves
// a copy of an older store and runs migrate in one transaction. addFeatureColumns depends on that
// having finished, as it alters clip and reads syncOwner. The fullText flag, set on either path
// through the upgrade, tells the feature step whether to install the full-text triggers and check
// the index. Statements that may meet an existing store protect themselves with IF NOT EXISTS, OR
// IGNORE or a test for the column, so repeating them leaves finished work alone.
const char* const coreSchemaSQL = R"SQL(
CREATE TABLE IF NOT EXISTS grdb_migrations (identifier TEXT NOT NULL PRIMARY KEY);
CREATE TABLE IF NOT EXISTS pinboard (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    position INTEGER NOT NULL DEFAULT 0,
    colorIndex INTEGER DEFAULT 0,
    uuid TEXT);
CREATE UNIQUE INDEX IF NOT EXISTS pinboard_on_uuid ON pinboard(uuid);
CREATE TABLE IF NOT EXISTS clip (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    kind TEXT NOT NULL,
    text TEXT NOT NULL,
    blobPath TEXT,
    sourceBundleID TEXT,
    sourceAppName TEXT,
    createdAt DATETIME NOT NULL,
    pinboardID INTEGER REFERENCES pinboard(id) ON DELETE SET NULL,
    fingerprint TEXT NOT NULL,
    meta TEXT,
    title TEXT,
    uuid TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS clip_on_createdAt ON clip(createdAt);
CREATE INDEX IF NOT EXISTS clip_on_fingerprint ON clip(fingerprint);
CREATE UNIQUE INDEX IF NOT EXISTS clip_on_uuid ON clip(uuid);
CREATE INDEX IF NOT EXISTS clip_on_pinboard_createdAt ON clip(pinboardID, createdAt);
CREATE INDEX IF NOT EXISTS clip_on_source_createdAt ON clip(sourceBundleID, createdAt);
CREATE INDEX IF NOT EXISTS clip_on_blobPath ON clip(blobPath) WHERE blobPath IS NOT NULL;
CREATE TABLE IF NOT EXISTS syncMeta (
    recordName TEXT PRIMARY KEY NOT NULL,
    entity TEXT NOT NULL,
    systemFields BLOB,
    pendingSave BOOLEAN NOT NULL DEFAULT 0,
    pendingDelete BOOLEAN NOT NULL DEFAULT 0,
    skipReason TEXT,
    mutationID TEXT NOT NULL DEFAULT '');
CREATE TABLE IF NOT EXISTS upload (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    fingerprint TEXT NOT NULL,
    target TEXT NOT NULL,
    objectKey TEXT NOT NULL,
    publicURL TEXT NOT NULL,
    byteSize INTEGER NOT NULL DEFAULT 0,
    createdAt DATETIME NOT NULL);
CREATE UNIQUE INDEX IF NOT EXISTS upload_on_target_key ON upload(target, objectKey);
CREATE INDEX IF NOT EXISTS upload_on_fingerprint ON upload(fingerprint);
INSERT OR IGNORE INTO grdb_migrations(identifier) VALUES ('v1_initial');
INSERT OR IGNORE INTO grdb_migrations(identifier) VALUES ('v2_image_host');
)SQL";

// A clip names its pinboard twice: pinboardID is the local row, pinboardUUID the lasting identity.
// The uuid may come first: a clip holding uuid A with a null pinboardID gets pinboardID 7 once
// pinboard A is inserted as row 7. Deleting a pinboard records its uuid in deletedPinboard, and
// inserting the same uuid again removes that record. A pinboard with a null uuid leaves no record,
// because OR IGNORE skips the NOT NULL failure, and its comparison matches no clip.
const char* const pinboardMembershipSQL = R"SQL(
CREATE INDEX IF NOT EXISTS clip_on_pinboardUUID ON clip(pinboardUUID);
CREATE TABLE IF NOT EXISTS deletedPinboard (uuid TEXT PRIMARY KEY NOT NULL);
CREATE TRIGGER IF NOT EXISTS clip_initial_pinboard_uuid AFTER INSERT ON clip
WHEN NEW.pinboardID IS NOT NULL AND NEW.pinboardUUID IS NULL
BEGIN
    UPDATE clip SET pinboardUUID = (SELECT uuid FROM pinboard WHERE id = NEW.pinboardID) WHERE id = NEW.id;
END;
CREATE TRIGGER IF NOT EXISTS pinboard_resolve_relationships AFTER INSERT ON pinboard
BEGIN
    DELETE FROM deletedPinboard WHERE uuid = NEW.uuid;
    UPDATE clip SET pinboardID = NEW.id WHERE pinboardUUID = NEW.uuid;
END;
CREATE TRIGGER IF NOT EXISTS pinboard_clear_relationships AFTER DELETE ON pinboard
BEGIN
    INSERT OR IGNORE INTO deletedPinboard(uuid) VALUES (OLD.uuid);
    UPDATE clip SET pinboardUUID = NULL WHERE pinboardUUID = OLD.uuid;
END;
)SQL";

// CHECK(id = 1) together with the primary key limits syncOwner to a single row, so an empty table
// means the store has no owner. addFeatureColumns relies on that when it fills in origin. In
// syncPresence the key is the pair, so one recordName can appear under two scopes.
const char* const syncTablesSQL = R"SQL(
CREATE TABLE IF NOT EXISTS syncCheckpoint (scope TEXT PRIMARY KEY NOT NULL, token BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS syncOwner (id INTEGER PRIMARY KEY CHECK(id = 1), scope TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS syncPresence (
    scope TEXT NOT NULL,
    recordName TEXT NOT NULL,
    entity TEXT NOT NULL,
    scanID TEXT NOT NULL,
    PRIMARY KEY(scope, recordName));
CREATE TABLE IF NOT EXISTS syncRescan (scope TEXT PRIMARY KEY NOT NULL, scanID TEXT NOT NULL);
)SQL";

// %1 is the full-text module ("fts5"). Its triggers belong to the long-text layout below.
const char* const clipFullTextSQL = R"SQL(
CREATE VIRTUAL TABLE IF NOT EXISTS clipFTS USING %1(text, title, content='clip', content_rowid='id', tokenize='trigram');
)SQL";

// Long texts (LongTexts.h): a clip is either in clipFTS or in clipLongText, never both. Both sets of triggers
// decide by the same test on the row's own values, so neither depends on the other having fired first, and a
// deletion or an edit takes the old row out of whichever one the same test put it in.
const char* const longTextTableSQL = R"SQL(
CREATE TABLE IF NOT EXISTS clipLongText (
    clipID INTEGER PRIMARY KEY NOT NULL,
    textLength INTEGER NOT NULL,
    textPrefix TEXT NOT NULL);
)SQL";

// The test that makes a row of the clip table long; %1 is the row ("NEW", "OLD", "clip").
QString longRow(const char* row) {
    // The casts make length() count bytes, where on text it counts characters: a text of 10
    // two-byte letters measures 20 here. A row exactly at the limit is not long, and a null title
    // counts as 0 bytes. The limit is written into the SQL as a number, so changing the constant
    // changes the trigger text, which is how layOutLongTextsLocked notices that the rows must be
    // sorted again.
    return QStringLiteral("(length(CAST(%1.text AS BLOB)) > %2 OR COALESCE(length(CAST(%1.title AS BLOB)), 0) > %2)")
        .arg(QLatin1String(row))
        .arg(LongTexts::indexLimitBytes);
}

// The order has to match the column list (clipID, textLength, textPrefix) of the statements that
// insert these values. Length and prefix are counted in characters here, unlike the byte test in
// longRow, so textLength cannot be compared with indexLimitBytes.
QString longTextValues(const char* row) {
    return QStringLiteral("%1.id, length(%1.text), substr(%1.text, 1, %2)")
        .arg(QLatin1String(row))
        .arg(LongTexts::prefixCharacters);
}

// The stored SQL is compared with this one character by character, so even a changed space or line
// break counts as a different layout and sorts the long texts again at the next opening. The name
// must be the one inside the SQL, since it is the key for the lookup in sqlite_master.
struct Trigger {
    const char* name;
    QString sql; // as sqlite_master keeps it: no IF NOT EXISTS, no closing semicolon
};

// IS NOT treats null as an ordinary value. With <>, a title going from null to 'a' would compare
// as null and the trigger would not fire. The test is needed besides UPDATE OF, which fires when a
// column is merely named in SET, even if its value stays the same.
const char* const changedTextTest = "OLD.id IS NOT NEW.id OR OLD.text IS NOT NEW.text OR OLD.title IS NOT NEW.title";

// The triggers of the layout; the full-text ones only where the store has its index.
QList<Trigger> longTextTriggers(bool withFullText) {
    // The delete trigger needs no size test, since removing an id that is not in clipLongText does
    // nothing. The update trigger removes the old id first and inserts the new row only if it is
    // long, which covers a text that grows, one that shrinks and a changed id.
    QList<Trigger> triggers = {
        {"clipLongText_ai", QStringLiteral("CREATE TRIGGER clipLongText_ai AFTER INSERT ON clip WHEN %1\n"
                                           "BEGIN\n"
                                           "    INSERT OR REPLACE INTO clipLongText(clipID, textLength, textPrefix) "
                                           "VALUES (%2);\n"
                                           "END")
                                .arg(longRow("NEW"), longTextValues("NEW"))},
        {"clipLongText_ad", QStringLiteral("CREATE TRIGGER clipLongText_ad AFTER DELETE ON clip\n"
                                           "BEGIN\n"
                                           "    DELETE FROM clipLongText WHERE clipID = OLD.id;\n"
                                           "END")},
        {"clipLongText_au", QStringLiteral("CREATE TRIGGER clipLongText_au AFTER UPDATE OF id, text, title ON clip\n"
                                           "WHEN %1\n"
                                           "BEGIN\n"
                                           "    DELETE FROM clipLongText WHERE clipID = OLD.id;\n"
                                           "    INSERT OR REPLACE INTO clipLongText(clipID, textLength, textPrefix) "
                                           "SELECT %2 WHERE %3;\n"
                                           "END")
                                .arg(QLatin1String(changedTextTest), longTextValues("NEW"), longRow("NEW"))},
    };
    // clipFTS keeps no text of its own (content='clip'), so its 'delete' command must be handed
    // the old text and title exactly as they were indexed. Giving it a row that was never indexed
    // would damage the index, hence the size test on OLD. When an edit makes a short clip long,
    // the old values are taken out of clipFTS, nothing is inserted there, and clipLongText_au adds
    // the row on its side.
    if (withFullText) {
        triggers += {
            {"__clipFTS_ai", QStringLiteral("CREATE TRIGGER __clipFTS_ai AFTER INSERT ON clip WHEN NOT %1\n"
                                            "BEGIN\n"
                                            "    INSERT INTO clipFTS(rowid, text, title) VALUES (NEW.id, NEW.text, "
                                            "NEW.title);\n"
                                            "END")
                                 .arg(longRow("NEW"))},
            {"__clipFTS_ad", QStringLiteral("CREATE TRIGGER __clipFTS_ad AFTER DELETE ON clip WHEN NOT %1\n"
                                            "BEGIN\n"
                                            "    INSERT INTO clipFTS(clipFTS, rowid, text, title) VALUES ('delete', "
                                            "OLD.id, OLD.text, OLD.title);\n"
                                            "END")
                                 .arg(longRow("OLD"))},
            {"__clipFTS_au", QStringLiteral("CREATE TRIGGER __clipFTS_au AFTER UPDATE OF id, text, title ON clip\n"
                                            "WHEN %1\n"
                                            "BEGIN\n"
                                            "    INSERT INTO clipFTS(clipFTS, rowid, text, title) SELECT 'delete', "
                                            "OLD.id, OLD.text, OLD.title WHERE NOT %2;\n"
                                            "    INSERT INTO clipFTS(rowid, text, title) SELECT NEW.id, NEW.text, "
                                            "NEW.title WHERE NOT %3;\n"
                                            "END")
                                 .arg(QLatin1String(changedTextTest), longRow("OLD"), longRow("NEW"))},
        };
    }
    return triggers;
}

// These tables hang on clip through ON DELETE CASCADE, which SQLite applies only on connections
// with foreign_keys on. In clipConcealed the presence of a row is the whole information. The last
// two indexes are partial: SQLite can use them only for a query whose own WHERE implies the index
// condition, so a query that drops the kind or pending test loses them.
const char* const featureTablesSQL = R"SQL(
CREATE TABLE IF NOT EXISTS clipOCR (
    clipID INTEGER PRIMARY KEY REFERENCES clip(id) ON DELETE CASCADE,
    text TEXT NOT NULL,
    lines TEXT,
    recognizedAt DATETIME NOT NULL);
CREATE TABLE IF NOT EXISTS clipConcealed (clipID INTEGER PRIMARY KEY REFERENCES clip(id) ON DELETE CASCADE);
CREATE TABLE IF NOT EXISTS pasteEvent (
    clipID INTEGER NOT NULL REFERENCES clip(id) ON DELETE CASCADE,
    targetBundleID TEXT NOT NULL,
    pastedAt REAL NOT NULL);
CREATE INDEX IF NOT EXISTS pasteEvent_target ON pasteEvent(targetBundleID, pastedAt);
CREATE INDEX IF NOT EXISTS pasteEvent_clipID ON pasteEvent(clipID);
CREATE INDEX IF NOT EXISTS pasteEvent_pastedAt ON pasteEvent(pastedAt);
CREATE INDEX IF NOT EXISTS clip_image_ocr ON clip(kind, createdAt) WHERE kind = 'image' AND blobPath IS NOT NULL;
CREATE INDEX IF NOT EXISTS syncMeta_pending ON syncMeta(recordName) WHERE pendingSave = 1 OR pendingDelete = 1;
)SQL";

// As with clipFTS, the index reads its text from the content table, so an update must first delete
// with the old text and then insert the new. Changes to lines or recognizedAt alone do not fire
// the update trigger. The tokenizer and module are the ones clipFTS needs, so this runs only when
// fullText is set.
const char* const ocrFullTextSQL = R"SQL(
CREATE VIRTUAL TABLE IF NOT EXISTS ocrFTS USING fts5(text, content='clipOCR', content_rowid='clipID', tokenize='trigram');
CREATE TRIGGER IF NOT EXISTS ocrFTS_ai AFTER INSERT ON clipOCR
BEGIN
    INSERT INTO ocrFTS(rowid, text) VALUES (new.clipID, new.text);
END;
CREATE TRIGGER IF NOT EXISTS ocrFTS_ad AFTER DELETE ON clipOCR
BEGIN
    INSERT INTO ocrFTS(ocrFTS, rowid, text) VALUES ('delete', old.clipID, old.text);
END;
CREATE TRIGGER IF NOT EXISTS ocrFTS_au AFTER UPDATE OF text ON clipOCR
BEGIN
    INSERT INTO ocrFTS(ocrFTS, rowid, text) VALUES ('delete', old.clipID, old.text);
    INSERT INTO ocrFTS(rowid, text) VALUES (new.clipID, new.text);
END;
)SQL";

// The clips of each source application, counted by triggers in the transaction of every change to the clip
// table (capture, edits, deletions, retention, import, sync), so the panel's list of applications costs a
// look at this small table instead of a count over the whole history. The application's name is the one on
// its newest clip; the index on the bundle id finds that clip again when it is deleted.
const char* const sourceAppCountSQL = R"SQL(
CREATE INDEX IF NOT EXISTS clip_on_sourceBundleID ON clip(sourceBundleID);
CREATE TABLE IF NOT EXISTS sourceAppCount (
    bundleID TEXT PRIMARY KEY NOT NULL,
    clipCount INTEGER NOT NULL,
    newestClipID INTEGER NOT NULL,
    appName TEXT);
CREATE TRIGGER IF NOT EXISTS sourceAppCount_ai AFTER INSERT ON clip
WHEN NEW.sourceBundleID IS NOT NULL AND NEW.sourceBundleID <> ''
BEGIN
    INSERT INTO sourceAppCount(bundleID, clipCount, newestClipID, appName)
    VALUES (NEW.sourceBundleID, 1, NEW.id, NEW.sourceAppName)
    ON CONFLICT(bundleID) DO UPDATE SET clipCount = clipCount + 1,
        appName = CASE WHEN excluded.newestClipID > newestClipID THEN excluded.appName ELSE appName END,
        newestClipID = max(newestClipID, excluded.newestClipID);
END;
CREATE TRIGGER IF NOT EXISTS sourceAppCount_ad AFTER DELETE ON clip
WHEN OLD.sourceBundleID IS NOT NULL AND OLD.sourceBundleID <> ''
BEGIN
    DELETE FROM sourceAppCount WHERE bundleID = OLD.sourceBundleID AND clipCount <= 1;
    UPDATE sourceAppCount SET clipCount = clipCount - 1 WHERE bundleID = OLD.sourceBundleID;
    UPDATE sourceAppCount SET (newestClipID, appName) =
        (SELECT id, sourceAppName FROM clip WHERE sourceBundleID = OLD.sourceBundleID ORDER BY id DESC LIMIT 1)
    WHERE bundleID = OLD.sourceBundleID AND newestClipID = OLD.id;
END;
CREATE TRIGGER IF NOT EXISTS sourceAppCount_au AFTER UPDATE OF id, sourceBundleID, sourceAppName ON clip
WHEN OLD.id IS NOT NEW.id OR OLD.sourceBundleID IS NOT NEW.sourceBundleID
    OR OLD.sourceAppName IS NOT NEW.sourceAppName
BEGIN
    DELETE FROM sourceAppCount WHERE bundleID = OLD.sourceBundleID AND clipCount <= 1;
    UPDATE sourceAppCount SET clipCount = clipCount - 1 WHERE bundleID = OLD.sourceBundleID;
    UPDATE sourceAppCount SET (newestClipID, appName) =
        (SELECT id, sourceAppName FROM clip WHERE sourceBundleID = OLD.sourceBundleID ORDER BY id DESC LIMIT 1)
    WHERE bundleID = OLD.sourceBundleID AND newestClipID = OLD.id;
    INSERT INTO sourceAppCount(bundleID, clipCount, newestClipID, appName)
    SELECT NEW.sourceBundleID, 1, NEW.id, NEW.sourceAppName WHERE NEW.sourceBundleID IS NOT NULL AND NEW.sourceBundleID <> ''
    ON CONFLICT(bundleID) DO UPDATE SET clipCount = clipCount + 1,
        appName = CASE WHEN excluded.newestClipID >= newestClipID THEN excluded.appName ELSE appName END,
        newestClipID = max(newestClipID, excluded.newestClipID);
END;
)SQL";

// The counts from the clips themselves.
const char* const recountSourceAppsSQL = R"SQL(
DELETE FROM sourceAppCount;
INSERT INTO sourceAppCount(bundleID, clipCount, newestClipID, appName)
SELECT g.bundleID, g.clipCount, g.newestClipID, (SELECT sourceAppName FROM clip WHERE id = g.newestClipID)
FROM (SELECT sourceBundleID AS bundleID, COUNT(*) AS clipCount, MAX(id) AS newestClipID FROM clip
      WHERE sourceBundleID IS NOT NULL AND sourceBundleID <> '' GROUP BY sourceBundleID) AS g;
)SQL";

} // namespace

// A new file reports user_version 0 and therefore takes the upgrade path too. A version above
// schemaVersion is refused before anything is written, so this code does not alter a layout it
// does not know.
void Database::upgradeSchema() {
    const int current = queryIntLocked("PRAGMA user_version");
    if (current > schemaVersion)
        throw DatabaseError::migrate(QStringLiteral("database requires a newer app"));
    // migrate is skipped here, so the flag is read from the store itself: clipFTS exists only if
    // an earlier upgrade could create it.
    if (current == schemaVersion) {
        fullText.store(queryIntLocked("SELECT COUNT(*) FROM sqlite_master WHERE name = 'clipFTS'") > 0);
        return;
    }
    // A new file has no tables, so there is nothing to keep and no backup is written.
    if (queryIntLocked("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'") > 0) {
        // Keep the database as it was before it is changed: copy, make private, move into place.
        const QString temporary = root + QStringLiteral("/.upgrade-") + newUUIDString();
        const QByteArray temporaryPath = QFile::encodeName(temporary);
        // Removes the temporary copy on every way out, exceptions included. After a successful
        // rename the name is gone and unlink merely fails. It holds a reference, so temporaryPath
        // must be declared before it and outlive it.
        struct RemoveTemporary {
            const QByteArray& path;
            ~RemoveTemporary() { ::unlink(path.constData()); }
        } removeTemporary{temporaryPath};
        // Made empty and private first: SQLite would create it with the umask's mode, readable by others
        // while the copy is written.
        const int fd = ::open(temporaryPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // O_EXCL makes open fail if the name is already taken, even by a link. Stopping here
        // leaves the store as it was, since no schema change has begun.
        if (fd < 0)
            throw DatabaseError::migrate(QStringLiteral("could not preserve migration backup"));
        ::close(fd);
        {
            // VACUUM INTO accepts an existing target only if it is empty, which is why the
            // descriptor is closed without writing. It cannot run inside a transaction, so the
            // copy has to be made before transactionLocked. The inner scope ends the statement
            // before the file is renamed.
            SqlStatement vacuum = prepareLocked("VACUUM INTO ?");
            vacuum.bind(1, temporary);
            vacuum.run();
        }
        // The backup deliberately replaces an earlier one: it is always the newest copy of the
        // layout that is about to change.
        const QByteArray backupPath = QFile::encodeName(root + QLatin1Char('/') + backupFileName);
        // The mode is set before the rename, so the copy does not appear under its final name with
        // wider access. Both names lie in root, where rename replaces the target in one step: an
        // earlier backup stays whole until the new one takes its place.
        if (::chmod(temporaryPath.constData(), 0600) != 0 ||
            std::rename(temporaryPath.constData(), backupPath.constData()) != 0)
            throw DatabaseError::migrate(QStringLiteral("could not preserve migration backup"));
    }
    // SQLite keeps user_version in the database file and changes it as part of the transaction, so
    // the new layout and its number are committed together. The 2 must agree with schemaVersion:
    // with a lower number the next opening would upgrade again, with a higher one it would refuse
    // the store.
    transactionLocked([&] {
        migrate();
        executeLocked("PRAGMA user_version=2");
    });
}

// Serves new and old stores alike. CREATE TABLE IF NOT EXISTS leaves an old table with its old
// columns, so later columns are tested for and added one by one. A new store also goes through
// some of these steps: the core schema already has skipReason, but state and pinboardUUID are
// added here.
void Database::migrate() {
    if (!execLocked(coreSchemaSQL))
        throw DatabaseError::migrate(QStringLiteral("core schema could not be created"));
    if (!tableHasColumn("syncMeta", "skipReason"))
        executeLocked("ALTER TABLE syncMeta ADD COLUMN skipReason TEXT");
    // SQLite needs a non-null default to add a NOT NULL column. Uploads recorded before the column
    // existed therefore read as 'verified'.
    if (!tableHasColumn("upload", "state"))
        executeLocked("ALTER TABLE upload ADD COLUMN state TEXT NOT NULL DEFAULT 'verified'");
    // Must come before pinboardMembershipSQL, whose index and triggers name this column. The uuids
    // are filled in only when the column is new, so a later run does not overwrite values set
    // since. A clip whose pinboard row is missing gets null.
    if (!tableHasColumn("clip", "pinboardUUID")) {
        executeLocked("ALTER TABLE clip ADD COLUMN pinboardUUID TEXT");
        executeLocked("UPDATE clip SET pinboardUUID = (SELECT uuid FROM pinboard WHERE pinboard.id = clip.pinboardID) "
                      "WHERE pinboardID IS NOT NULL");
    }
    executeLocked(pinboardMembershipSQL);
    executeLocked(syncTablesSQL);
    if (!tableHasColumn("syncMeta", "mutationID"))
        executeLocked("ALTER TABLE syncMeta ADD COLUMN mutationID TEXT NOT NULL DEFAULT ''");
    // randomblob is evaluated for each row, so every record gets its own 32 hex digits. Rows that
    // already have an identifier are left alone.
    executeLocked("UPDATE syncMeta SET mutationID = lower(hex(randomblob(16))) WHERE mutationID = ''");

    // Creating the table is itself the test for the module. The simulated name leads to the same
    // branch as a real absence, because "no such module: fts5_unavailable" also contains "no such
    // module: fts5".
    const QString module =
        simulateMissingFullTextModule.load() ? QStringLiteral("fts5_unavailable") : QStringLiteral("fts5");
    try {
        executeLocked(QString::fromUtf8(clipFullTextSQL).arg(module).toUtf8().constData());
    } catch (const DatabaseError& error) {
        const QString text = error.localizedDescription().toLower();
        // A missing module or tokenizer is not a failed upgrade: returning normally lets the
        // transaction commit a store without the index. Other errors are thrown on and end the
        // migration. The match depends on SQLite's wording, lowercased above.
        if (text.contains(QLatin1String("no such module: fts5")) ||
            text.contains(QLatin1String("no such tokenizer: trigram"))) {
            fullText.store(false);
            return;
        }
        throw;
    }
    // The feature step, which runs next, lays the long texts out and fills the index.
    fullText.store(true);
}

// The trigger text in the store doubles as the record of which layout its rows follow. One missing
// or different trigger is enough to redo everything; if the wanted ones match, no clip is read,
// which keeps an ordinary opening cheap. fullText must be settled beforehand, as it decides
// whether three or six triggers are wanted.
void Database::layOutLongTextsLocked() {
    executeLocked(longTextTableSQL);
    const QList<Trigger> wanted = longTextTriggers(fullText.load());
    bool current = true;
    for (const Trigger& trigger : wanted) {
        SqlStatement stored = prepareLocked("SELECT sql FROM sqlite_master WHERE type = 'trigger' AND name = ?");
        stored.bind(1, trigger.name);
        current = current && stored.step() && stored.text(0) == trigger.sql;
    }
    if (current)
        return;
    // A store from before the layout, or from another limit: every row is sorted again. Which rows the index
    // holds is settled by checkClipIndexLocked, which rebuilds it when its count differs.
    for (const char* name : {"__clipFTS_ai", "__clipFTS_ad", "__clipFTS_au", "clipLongText_ai", "clipLongText_ad",
                             "clipLongText_au"})
        executeLocked(QStringLiteral("DROP TRIGGER IF EXISTS %1").arg(QLatin1String(name)).toUtf8().constData());
    // Emptied first because rows sorted under another limit may no longer be long, and because the
    // plain INSERT that follows would fail on an id already present. That INSERT uses the same two
    // expressions as the triggers, so rows sorted here and rows sorted later agree.
    executeLocked("DELETE FROM clipLongText");
    executeLocked(QStringLiteral("INSERT INTO clipLongText(clipID, textLength, textPrefix) SELECT %1 FROM clip WHERE %2")
                      .arg(longTextValues("clip"), longRow("clip"))
                      .toUtf8()
                      .constData());
    for (const Trigger& trigger : wanted)
        executeLocked(trigger.sql.toUtf8().constData());
}

// clipFTS_docsize has one row per indexed clip, whereas counting clipFTS would read through to the
// clip table. With 1000 clips of which 12 are long, 988 rows are expected. clipLongText must
// already be up to date, so layOutLongTextsLocked has to run first.
void Database::checkClipIndexLocked() {
    bool complete = false;
    try {
        SqlStatement counts = prepareLocked("SELECT (SELECT COUNT(*) FROM clipFTS_docsize), "
                                            "(SELECT COUNT(*) FROM clip) - (SELECT COUNT(*) FROM clipLongText)");
        if (counts.step())
            complete = counts.int64(0) == counts.int64(1);
    } catch (const DatabaseError& error) {
        // A statement that cannot be prepared, for instance because the docsize table is absent,
        // counts as an incomplete index and leads to the refill. Failures of other kinds are
        // passed on.
        if (error.kind() != DatabaseError::Kind::prepare)
            throw;
    }
    if (complete)
        return;
    // FTS5's own rebuild would read every row, the long ones included.
    executeLocked("INSERT INTO clipFTS(clipFTS) VALUES ('delete-all');"
                  "INSERT INTO clipFTS(rowid, text, title) SELECT id, text, title FROM clip "
                  "WHERE id NOT IN (SELECT clipID FROM clipLongText);");
}

void Database::addFeatureColumns() {
    // The missing column also marks the first run: origins are filled in and colours marked at the
    // opening that adds it, not again later. In a store that has an owner, existing clips keep a
    // null origin.
    if (!tableHasColumn("clip", "origin")) {
        executeLocked("ALTER TABLE clip ADD COLUMN origin TEXT");
        // A store never bound to a sync owner made every clip itself.
        if (queryIntLocked("SELECT COUNT(*) FROM syncOwner") == 0)
            executeLocked("UPDATE clip SET origin = 'local'");
        markColorClipsLocked();
    }
    if (!tableHasColumn("clip", "pinOrder"))
        executeLocked("ALTER TABLE clip ADD COLUMN pinOrder INTEGER");
    executeLocked(featureTablesSQL);
    layOutLongTextsLocked();
    // A store made before the counts were kept, or one whose counts went astray while its triggers were
    // missing, is counted once.
    const bool counted = queryIntLocked("SELECT COUNT(*) FROM sqlite_master WHERE name = 'sourceAppCount'") > 0;
    // Whether the table existed has to be read before this line creates it. The triggers keep one
    // row per application: an insert adds 1, and a deletion removes the row at count 1 or
    // otherwise subtracts 1. If the deleted clip was the newest, say id 9 with 5 left, the row
    // moves to clip 5 and takes its name.
    executeLocked(sourceAppCountSQL);
    // A total of 41 against 42 clips with an application makes the comparison 0 and starts a
    // recount. COALESCE turns the sum of an empty table into 0, where SUM alone would give null.
    // The recount empties the table first, so it does not add to old numbers.
    if (!counted ||
        queryIntLocked("SELECT (SELECT COALESCE(SUM(clipCount), 0) FROM sourceAppCount) = (SELECT COUNT(*) FROM clip "
                       "WHERE sourceBundleID IS NOT NULL AND sourceBundleID <> '')") == 0)
        executeLocked(recountSourceAppsSQL);
    if (fullText.load()) {
        checkClipIndexLocked();
        executeLocked(ocrFullTextSQL);
    }
}

bool Database::tableHasColumn(const char* table, const char* column) {
    try {
        SqlStatement info = prepareLocked(QStringLiteral("PRAGMA table_info(%1)").arg(QLatin1String(table)));
        const QString wanted = QString::fromUtf8(column);
        while (info.readRow()) {
            if (info.text(1) == wanted)
                return true;
        }
    } catch (const DatabaseError&) {
    }
    return false;
}

// The ids are gathered before any row is changed: the update sets meta, which the SELECT filters
// on, and changing rows under a running SELECT could affect what it still returns. The limit of 64
// characters merely spares the parser long texts; metaForText makes the decision.
void Database::markColorClipsLocked() {
    QList<qint64> colorIDs;
    {
        SqlStatement candidates =
            prepareLocked("SELECT id, text FROM clip WHERE kind = 'text' AND meta IS NULL AND length(text) <= 64");
        while (candidates.step()) {
            // The parser applies the size, trimming and line rules itself.
            if (ColorValue::metaForText(true, candidates.text(1)))
                colorIDs.append(candidates.int64(0));
        }
    }
    // The parameters are numbered, so ?1 is the id although ?2 stands first in the text. One
    // statement serves all rows, and SQLite rejects new bindings on a statement that has run and
    // not been reset. Only meta changes, so the triggers on text, title and source application
    // stay quiet.
    SqlStatement mark = prepareLocked("UPDATE clip SET meta = ?2 WHERE id = ?1");
    for (qint64 id : colorIDs) {
        mark.bind(1, id);
        mark.bind(2, ColorValue::clipMeta());
        mark.run();
        mark.reset();
        mark.clearBindings();
    }
}
