// Schema version 2: the upgrade from the first layout, the feature step, full-text upkeep.
#include "StoreTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>

namespace {

// The first layout: no pinboard uuids on clips, no sync tables beyond syncMeta's first five
// columns, uploads without a state, no origin or pin order.
void buildVersionOneStore(const QString& root) {
    // ASSERT_TRUE works only in a function that returns void, and on failure it leaves this
    // helper, not the test that called it.
    ASSERT_TRUE(QDir().mkpath(root));
    RawDatabase v1(root + "/sorvanta.sqlite");
    // C-4 and C-8 sit on either side of the length limit for colours. The text around the padding
    // has 7 + 6 = 13 characters, so 52 spaces give 65, which is too long, and 51 give 64, which
    // still counts. C-2 and C-3 cover outer spaces and capitals, C-5 a line feed, and C-7 a colour
    // text whose kind is not text.
    v1.exec(R"SQL(
CREATE TABLE grdb_migrations (identifier TEXT NOT NULL PRIMARY KEY);
INSERT INTO grdb_migrations VALUES ('v1_initial');
CREATE TABLE pinboard (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, position INTEGER NOT NULL DEFAULT 0,
    colorIndex INTEGER DEFAULT 0, uuid TEXT);
CREATE TABLE clip (id INTEGER PRIMARY KEY AUTOINCREMENT, kind TEXT NOT NULL, text TEXT NOT NULL, blobPath TEXT,
    sourceBundleID TEXT, sourceAppName TEXT, createdAt DATETIME NOT NULL,
    pinboardID INTEGER REFERENCES pinboard(id) ON DELETE SET NULL, fingerprint TEXT NOT NULL, meta TEXT, title TEXT,
    uuid TEXT NOT NULL);
CREATE TABLE syncMeta (recordName TEXT PRIMARY KEY NOT NULL, entity TEXT NOT NULL, systemFields BLOB,
    pendingSave BOOLEAN NOT NULL DEFAULT 0, pendingDelete BOOLEAN NOT NULL DEFAULT 0);
CREATE TABLE upload (id INTEGER PRIMARY KEY AUTOINCREMENT, fingerprint TEXT NOT NULL, target TEXT NOT NULL,
    objectKey TEXT NOT NULL, publicURL TEXT NOT NULL, byteSize INTEGER NOT NULL DEFAULT 0, createdAt DATETIME NOT NULL);
INSERT INTO pinboard (name, position, colorIndex, uuid) VALUES ('Work', 0, 2, 'PB-1');
INSERT INTO clip (kind, text, createdAt, pinboardID, fingerprint, uuid) VALUES
    ('text', 'pinned note', '2023-05-01 10:00:00.000', 1, 'fp0', 'C-0'),
    ('text', '#fff', '2023-05-01 10:00:01.000', NULL, 'fp1', 'C-1'),
    ('text', '  rgb(10, 20, 30) ', '2023-05-01 10:00:02.000', NULL, 'fp2', 'C-2'),
    ('text', 'HSL(120, 50%, 50%)', '2023-05-01 10:00:03.000', NULL, 'fp3', 'C-3'),
    ('text', 'rgb(10,' || printf('%52s', '') || '20,30)', '2023-05-01 10:00:04.000', NULL, 'fp4', 'C-4'),
    ('text', 'rgb(10,' || printf('%51s', '') || '20,30)', '2023-05-01 10:00:04.500', NULL, 'fp8', 'C-8'),
    ('text', 'red
blue', '2023-05-01 10:00:05.000', NULL, 'fp5', 'C-5'),
    ('text', 'hello', '2023-05-01 10:00:06.000', NULL, 'fp6', 'C-6'),
    ('link', '#abc', '2023-05-01 10:00:07.000', NULL, 'fp7', 'C-7');
INSERT INTO syncMeta (recordName, entity, pendingSave) VALUES ('C-0', 'clip', 1), ('PB-1', 'pinboard', 0);
INSERT INTO upload (fingerprint, target, objectKey, publicURL, byteSize, createdAt)
    VALUES ('ifp', 's3://bucket', 'k1', 'https://cdn/k1', 42, '2023-05-01 10:00:00.000');
PRAGMA user_version = 1;
)SQL");
}

// Keeps just the permission bits, so the result compares directly with an octal mode. A file that
// cannot be examined gives -1, which matches no mode.
int fileMode(const QString& path) {
    struct stat st {};
    return ::stat(path.toUtf8().constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

} // namespace

using SchemaTest = StoreTest;

TEST_F(SchemaTest, VersionOneStoreIsBackedUpAndCompleted) {
    // The old file has to be in place before the first call of store(), because that call opens
    // the database and with it runs the upgrade.
    buildVersionOneStore(root());
    Database& db = store();
    ASSERT_TRUE(db.isReady()) << db.lastWriteFailure().value_or("").toStdString();
    EXPECT_EQ(db.dataVersion(), 2u);

    // The backup is the untouched first layout, private, and no temporary copy is left.
    const QString backup = root() + "/before-schema-2.sqlite";
    ASSERT_TRUE(QFileInfo::exists(backup));
    EXPECT_EQ(fileMode(backup), 0600);
    EXPECT_TRUE(QDir(root()).entryList({".upgrade-*"}, QDir::AllEntries | QDir::Hidden).isEmpty());
    {
        RawDatabase old(backup);
        // The old version number and the absent origin column show that the copy was taken before
        // any upgrade step changed the layout.
        EXPECT_EQ(old.value("PRAGMA user_version"), "1");
        EXPECT_EQ(old.count("SELECT COUNT(*) FROM clip"), 9);
        EXPECT_EQ(old.count("SELECT COUNT(*) FROM pragma_table_info('clip') WHERE name = 'origin'"), 0);
    }

    RawDatabase& sql = raw();
    EXPECT_EQ(sql.value("PRAGMA user_version"), "2");
    // The old clip knew its board only by the numeric pinboardID 1. The upgrade looks up that
    // board and copies its uuid, PB-1, to the clip.
    EXPECT_EQ(sql.value("SELECT pinboardUUID FROM clip WHERE uuid = 'C-0'"), "PB-1");
    // The two sync rows that came with the old store, C-0 and PB-1, must both have received a
    // mutationID of 32 characters without capitals.
    EXPECT_EQ(
        sql.count("SELECT COUNT(*) FROM syncMeta WHERE length(mutationID) = 32 AND mutationID = lower(mutationID)"), 2);
    // Uploads from before the state column count as verified. That differs from a state text the
    // store does not know, which is read as pending.
    EXPECT_EQ(sql.value("SELECT state FROM upload"), "verified");
    EXPECT_EQ(sql.count("SELECT COUNT(*) FROM clip WHERE origin = 'local'"), 9) << "never bound to a sync owner";
    EXPECT_EQ(sql.count("SELECT COUNT(*) FROM grdb_migrations"), 2);
    for (const char* table : {"deletedPinboard", "syncCheckpoint", "syncOwner", "syncPresence", "syncRescan", "clipOCR",
                              "clipConcealed", "pasteEvent", "clipFTS", "ocrFTS"}) {
        EXPECT_EQ(sql.count(QString("SELECT COUNT(*) FROM sqlite_master WHERE name = '%1'").arg(table)), 1) << table;
    }
    // The clips were written before the index existed, so a match proves that the upgrade filled
    // it from the rows already there.
    EXPECT_EQ(sql.count("SELECT COUNT(*) FROM clipFTS WHERE clipFTS MATCH '\"pinned\"'"), 1) << "index rebuilt";

    // Colour texts among the old rows are marked; the rest are not.
    const QString colours =
        sql.value("SELECT group_concat(uuid, ',') FROM (SELECT uuid FROM clip WHERE meta = 'color' ORDER BY uuid)");
    EXPECT_EQ(colours, "C-1,C-2,C-3,C-8") << "65 characters, a line feed, a word and a link are not colours";

    // The old rows read back through the store.
    const auto pinned = db.clipByFingerprint("fp0");
    ASSERT_TRUE(pinned);
    EXPECT_EQ(pinned->pinboardID, 1);
    EXPECT_EQ(db.fetchPinboards().value(0).uuid, "PB-1");
    EXPECT_EQ(db.allUploads().value(0).state, UploadObjectState::verified);
}

TEST_F(SchemaTest, OriginColumnStaysEmptyForAStoreBoundToASyncOwner) {
    for (bool bound : {true, false}) {
        SCOPED_TRACE(bound ? "bound" : "never bound");
        reopen();
        store().insertClip(textClip("from before"), false, false);
        // Both passes share one database file, so each starts without an owner and adds one only
        // if it needs it.
        raw().exec("DELETE FROM syncOwner");
        if (bound)
            raw().exec("INSERT INTO syncOwner (id, scope) VALUES (1, 'owner')");
        // Dropping the column makes the next opening add it again and decide what the existing
        // clip gets.
        raw().exec("ALTER TABLE clip DROP COLUMN origin");
        reopen();
        // The raw helper gives an SQL NULL as the text "NULL". A bound store leaves the origin of
        // old rows open, while one that was never bound calls them local.
        EXPECT_EQ(raw().value("SELECT origin FROM clip"), bound ? "NULL" : "local");
        // Leaves no clip behind for the second pass, whose query has no condition and expects a
        // single row.
        raw().exec("DELETE FROM clip");
    }
}

TEST_F(SchemaTest, ReopeningRebuildsAClipIndexThatLostRows) {
    Database& db = store();
    for (const char* text : {"alpha one", "beta two", "gamma three"})
        db.insertClip(textClip(text), false, false);
    reopen();
    // clipFTS_docsize is a table FTS5 keeps for itself, with one row per indexed document. It
    // therefore counts what the index really holds, whatever the clip table contains.
    EXPECT_EQ(raw().count("SELECT COUNT(*) FROM clipFTS_docsize"), 3) << "a complete index is left alone";

    // This is the FTS5 "delete" command, not an ordinary insert. It needs the row's id and the
    // exact column values that were indexed, hence the SELECT from clip. The clip itself stays, so
    // the index now covers two of three rows.
    raw().exec("INSERT INTO clipFTS(clipFTS, rowid, text, title) SELECT 'delete', id, text, title FROM clip WHERE text "
               "= 'beta two'");
    EXPECT_EQ(raw().count("SELECT COUNT(*) FROM clipFTS_docsize"), 2);
    // Opening finds fewer indexed rows than clips and fills the index again; the match on "beta"
    // shows that the lost row is searchable, not merely counted.
    reopen();
    EXPECT_EQ(raw().count("SELECT COUNT(*) FROM clipFTS_docsize"), 3);
    EXPECT_EQ(raw().count("SELECT COUNT(*) FROM clipFTS WHERE clipFTS MATCH '\"beta\"'"), 1);
}

TEST_F(SchemaTest, WithoutFullTextTheStoreStillOpens) {
    // The switch has to be on while store() opens the database and is turned off straight after,
    // so that it does not reach into later openings.
    DatabaseTestAccess::simulateMissingFullText(true);
    Database& db = store();
    DatabaseTestAccess::simulateMissingFullText(false);
    ASSERT_TRUE(db.isReady()) << db.lastWriteFailure().value_or("").toStdString();
    EXPECT_FALSE(db.ftsAvailable());
    EXPECT_EQ(raw().value("PRAGMA user_version"), "2");
    // Neither index table is made, but clipOCR, which holds the recognised text itself, has to
    // exist all the same.
    EXPECT_EQ(raw().count("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('clipFTS', 'ocrFTS')"), 0);
    EXPECT_EQ(raw().count("SELECT COUNT(*) FROM sqlite_master WHERE name = 'clipOCR'"), 1);
    // Inserting, saving recognised text and deleting are the writes an index would have to follow.
    // They must go through when there is none.
    const qint64 id = db.insertClip(textClip("plain"), true, false).id;
    EXPECT_TRUE(db.saveOCR(id, "text", std::nullopt, std::nullopt));
    EXPECT_TRUE(db.deleteClips({id}).isEmpty());

    // The switch is off by now, so only what is stored in the file can still make full text
    // unavailable.
    reopen();
    EXPECT_FALSE(store().ftsAvailable()) << "read from the file on later openings";
}

TEST_F(SchemaTest, PinboardMembershipFollowsUuids) {
    Database& db = store();
    const auto board = db.createPinboard("Board", std::nullopt);
    const qint64 id = db.insertClip(textClip("member"), false, false).id;
    db.moveClips({id}, board->id);
    db.deletePinboard(board->id);
    EXPECT_EQ(raw().value("SELECT uuid FROM deletedPinboard"), board->uuid);
    // COALESCE is needed because joining NULL with || would make the whole result NULL. "nonenone"
    // means that both the numeric id and the uuid were cleared.
    EXPECT_EQ(raw().value("SELECT COALESCE(pinboardID, 'none') || COALESCE(pinboardUUID, 'none') FROM clip"),
              "nonenone");

    // A clip that names a pinboard before it arrives is linked when it does.
    raw().exec("UPDATE clip SET pinboardUUID = '" + board->uuid + "'");
    // No store method runs between this insert and the checks, so the database itself has to do
    // the work: the new row takes its uuid off deletedPinboard and links the waiting clip.
    raw().exec("INSERT INTO pinboard (name, position, uuid) VALUES ('Back', 0, '" + board->uuid + "')");
    EXPECT_EQ(raw().count("SELECT COUNT(*) FROM deletedPinboard"), 0);
    // Compared with the id of the new row, because the board that came back need not have the id
    // it had before.
    EXPECT_EQ(raw().value("SELECT pinboardID FROM clip"), raw().value("SELECT id FROM pinboard"));
}
