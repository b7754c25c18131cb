// History snapshot and import, and the file checks they share.
#include "SyncTestSupport.h"

#include "core/Diagnostics.h"
#include "core/store/HistoryArchiveFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>
#include <system_error>

namespace {

// The import compares names, order and types of the columns with what it knows, so these
// statements have to match it exactly. The cases below swap in an altered statement to provoke a
// refusal.
const char* const pinboardTable = "CREATE TABLE pinboard(id INT,name TEXT,position INT,colorIndex INT,uuid TEXT)";
const char* const clipTable =
    "CREATE TABLE clip(id INT,kind TEXT,text TEXT,blobPath TEXT,sourceBundleID TEXT,sourceAppName TEXT,createdAt NUM,"
    "pinboardID INT,fingerprint TEXT,meta TEXT,title TEXT,uuid TEXT,pinboardUUID TEXT,origin TEXT,pinOrder INT)";
// The older form, without the last two columns origin and pinOrder.
const char* const oldClipTable =
    "CREATE TABLE clip(id INT,kind TEXT,text TEXT,blobPath TEXT,sourceBundleID TEXT,sourceAppName TEXT,createdAt NUM,"
    "pinboardID INT,fingerprint TEXT,meta TEXT,title TEXT,uuid TEXT,pinboardUUID TEXT)";
const char* const uploadTable =
    "CREATE TABLE upload(id INT,fingerprint TEXT,target TEXT,objectKey TEXT,publicURL TEXT,byteSize INT,createdAt NUM,"
    "state TEXT)";

// Uses lstat, so a link reports its own mode and not that of its target. Only the permission bits
// are kept, and -1 means that nothing is there.
int mode(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

// Equal numbers for two paths in one file system mean the same file under two names. A path that
// does not exist gives 0.
ino_t inode(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// How many of this process's file descriptors refer to the file.
int descriptorsOpenOn(const QString& path) {
    // The entries in /proc/self/fd are links to resolved paths, so the path to look for has to be
    // resolved in the same way.
    const QString target = QFileInfo(path).canonicalFilePath();
    int count = 0;
    for (const QFileInfo& fd : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::System | QDir::Files))
        if (fd.symLinkTarget() == target)
            ++count;
    return count;
}

// Lists everything below the folder, including hidden entries and links, as sorted relative paths,
// so that two listings can be compared directly.
QStringList entriesOf(const QString& folder) {
    QStringList out;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out.append(QDir(folder).relativeFilePath(it.next()));
    out.sort();
    return out;
}

// Returns the kind of an archive failure. Both a call that succeeds and one that throws something
// else give nullopt, so a comparison with an expected kind fails in either case.
std::optional<HistoryArchive::Failure::Case> failureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const HistoryArchive::Failure& failure) {
        return failure.kind();
    } catch (...) {
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace

// Builds the two inputs the archive tests need, destination folders and handwritten snapshot
// files, and reads the tables back through raw connections.
class HistoryArchiveTest : public SyncStoreTest {
protected:
    QString destination(const QString& name = "backup") {
        const QString path = folder.path() + "/" + name;
        QDir().mkpath(path);
        return path;
    }
    // A snapshot database written by hand: `statements` run on a fresh file.
    QString archive(const QStringList& statements, const QString& name = "archive.sqlite") {
        const QString path = folder.path() + "/" + name;
        // Several cases share the default file name, so the file of the previous case has to go
        // before the tables are created.
        QFile::remove(path);
        RawDatabase file(path);
        // Waiting for the disk would only slow down a file that is thrown away after the test.
        file.exec("PRAGMA synchronous=OFF");
        for (const QString& sql : statements)
            file.exec(sql);
        return path;
    }
    QStringList clipRows(RawDatabase& db) {
        // The columns are named in a fixed order and the rows sorted by id, so the lists from two
        // databases can be compared as they are.
        return db.rows("SELECT id, kind, text, blobPath, sourceBundleID, sourceAppName, createdAt, pinboardID, "
                       "fingerprint, meta, title, uuid, pinboardUUID, origin, pinOrder FROM clip ORDER BY id");
    }
    void expectEmptyUnownedStore(Database& db) {
        RawDatabase check(db.databasePath());
        // No count can be negative, so a sum of 0 proves that each of the four tables is empty.
        EXPECT_EQ(check.count("SELECT (SELECT COUNT(*) FROM clip) + (SELECT COUNT(*) FROM pinboard) + "
                              "(SELECT COUNT(*) FROM upload) + (SELECT COUNT(*) FROM clipConcealed)"),
                  0);
        // A leftover owner would matter even in an empty store, since a store with an owner
        // refuses a later import.
        EXPECT_FALSE(db.syncOwnerScope());
    }
};

TEST_F(HistoryArchiveTest, SnapshotOfAnEmptyStoreHoldsFourEmptyTables) {
    const QString dest = destination();
    // The result lists files only. The two empty folders are created but not named in it.
    EXPECT_EQ(store().snapshotHistory(dest), QStringList({"history.sqlite"}));
    EXPECT_EQ(entries(dest), QStringList({"blobs", "history.sqlite", "thumbs"})) << "one file, no journal beside it";
    EXPECT_EQ(mode(dest + "/history.sqlite"), 0600);
    EXPECT_EQ(mode(dest + "/blobs"), 0700);
    EXPECT_EQ(mode(dest + "/thumbs"), 0700);
    RawDatabase snapshot(dest + "/history.sqlite");
    // The query has no ORDER BY, so the list follows the order in which the tables were created.
    // It also shows that the snapshot has no index, view or trigger.
    EXPECT_EQ(snapshot.rows("SELECT name, type FROM sqlite_schema"),
              QStringList({"pinboard|table", "clip|table", "upload|table", "clipConcealed|table"}));
    for (const char* table : {"pinboard", "clip", "upload", "clipConcealed"})
        EXPECT_EQ(snapshot.count(QString("SELECT COUNT(*) FROM %1").arg(table)), 0) << table;
}

TEST_F(HistoryArchiveTest, SnapshotAndImportCarryTheWholeHistoryToANewStore) {
    // The history built here touches every exported part: a board with a clip moved to it, clips
    // with and without a file, a concealed clip and an upload.
    const auto board = store().createPinboard("Board", 5);
    ASSERT_TRUE(board);
    const ClipItem image = storeLocalClip("picture", QStringLiteral("a.png"), ClipKind::image);
    const ClipItem link = storeLocalClip("https://example.org", QStringLiteral("l-link.png"), ClipKind::link);
    storeLocalClip("plain");
    ClipItem secret = remoteClip("secret");
    ASSERT_TRUE(store().insertClip(secret, false, true).inserted);
    store().moveClips({image.id}, board->id);
    store().saveUpload(UploadRecord{0, "fp", "host", "key", "https://host/key", 42, Date::fromSeconds(1e9),
                                    UploadObjectState::verified});
    writeFile(blob("a.png"), "image");
    writeFile(thumb("a.png"), "thumb");
    // This file has no thumbnail, so the snapshot must list the blob and leave the thumbnail out
    // without failing.
    writeFile(blob("l-link.png"), "preview");
    // The owner is set to show later that it does not travel: the restored store holds a waiting
    // marker in place of "someone".
    store().bindSyncOwner("someone", false);
    const quint64 version = store().dataVersion();

    const QString dest = destination();
    const QStringList written = store().snapshotHistory(dest);
    // The database comes first, then the blobs, then the thumbnails.
    EXPECT_EQ(written, QStringList({"history.sqlite", "blobs/a.png", "blobs/l-link.png", "thumbs/a.png"}));
    EXPECT_EQ(inode(dest + "/blobs/a.png"), inode(blob("a.png"))) << "blobs are linked, not copied";
    EXPECT_EQ(inode(dest + "/thumbs/a.png"), inode(thumb("a.png")));
    // The version is read just before the snapshot, so this pins the change to exactly one step.
    EXPECT_EQ(store().dataVersion(), version + 1);
    EXPECT_EQ(raw().count("SELECT COUNT(*) FROM pragma_database_list WHERE name = 'portable'"), 0);

    Database restored(folder.path() + "/restored");
    ASSERT_TRUE(restored.isReady());
    QSet<QString> files;
    for (const QString& name : written) {
        // The import is given the blob names alone. Thumbnails are left out of the set, and the
        // import must succeed without them.
        if (name.startsWith("blobs/"))
            files.insert(name);
    }
    restored.importHistory(dest + "/history.sqlite", files);

    RawDatabase copy(restored.databasePath());
    // The ids are part of the comparison, so the rows must arrive with their old ids. References
    // such as pinboardID depend on that.
    EXPECT_EQ(clipRows(copy), clipRows(raw()));
    EXPECT_EQ(copy.rows("SELECT * FROM pinboard"), raw().rows("SELECT * FROM pinboard"));
    EXPECT_EQ(copy.rows("SELECT * FROM upload"), raw().rows("SELECT * FROM upload"));
    EXPECT_EQ(copy.rows("SELECT * FROM clipConcealed"), raw().rows("SELECT * FROM clipConcealed"));
    EXPECT_EQ(restored.syncOwnerScope().value_or(""), "restored-history-awaiting-confirmation");
    // Imported rows must not be queued for upload just because they are new to this store.
    EXPECT_TRUE(restored.pendingRecords().isEmpty());
    // History is carried over, but the sync state is not: these four tables start empty.
    EXPECT_EQ(copy.count("SELECT (SELECT COUNT(*) FROM syncMeta) + (SELECT COUNT(*) FROM syncCheckpoint) + "
                         "(SELECT COUNT(*) FROM syncPresence) + (SELECT COUNT(*) FROM deletedPinboard)"),
              0);
    // The fallback values turn a clip that was not found into a failed comparison instead of an
    // exception.
    EXPECT_EQ(restored.clipByUUID(link.uuid).value_or(ClipItem{}).blobPath.value_or(""), "l-link.png");
}

TEST_F(HistoryArchiveTest, MissingBlobDropsItsImageClipAndClearsOtherUses) {
    // Three clips name the same absent file. The two images are nothing without it and are
    // dropped, while the clip of kind file still has its text and stays, with its blobPath
    // cleared.
    const ClipItem gone = storeLocalClip("gone image", QStringLiteral("gone.png"), ClipKind::image);
    const ClipItem text = storeLocalClip("text with file", QStringLiteral("gone.png"), ClipKind::file);
    ClipItem hidden = remoteClip("hidden image", ClipKind::image, QStringLiteral("gone.png"));
    ASSERT_TRUE(store().insertClip(hidden, false, true).inserted);
    const ClipItem kept = storeLocalClip("kept image", QStringLiteral("kept.png"), ClipKind::image);
    writeFile(blob("kept.png"));
    // Taken before the snapshot to show that rows are dropped and cleared in the copy, not in the
    // store.
    const QStringList before = clipRows(raw());

    const QString dest = destination();
    EXPECT_EQ(store().snapshotHistory(dest), QStringList({"history.sqlite", "blobs/kept.png"}));
    RawDatabase snapshot(dest + "/history.sqlite");
    // The first clip and the hidden one are gone. The remaining two keep their order by id.
    EXPECT_EQ(snapshot.rows("SELECT uuid, blobPath FROM clip ORDER BY id"),
              QStringList({text.uuid + "|NULL", kept.uuid + "|kept.png"}));
    EXPECT_EQ(snapshot.count("SELECT COUNT(*) FROM clipConcealed"), 0) << "the dropped clip's mark goes with it";
    EXPECT_EQ(clipRows(raw()), before) << "the store's own rows never change";
    int lines = 0;
    // Three clips refer to gone.png, but the skipped file must be logged once, not once per clip.
    for (const QString& line : Diagnostics::shared().recentLines(200))
        lines += line.endsWith("[archive] missing_blob_skipped: gone.png") ? 1 : 0;
    EXPECT_EQ(lines, 1);
    Q_UNUSED(gone);
}

// A file that is absent is skipped, but something of the wrong type in its place must stop the
// snapshot, because linking it could carry foreign content into the archive.
TEST_F(HistoryArchiveTest, IrregularFilesFailTheSnapshot) {
    const QString outside = folder.path() + "/outside.png";
    writeFile(outside, "not the store's");
    struct Case {
        const char* label;
        // Puts the obstacle in place just before the snapshot, and undo takes it away so that the
        // next case starts from a sound store.
        std::function<void()> arrange;
        std::function<void()> undo;
        std::optional<HistoryArchive::Failure::Case> expected;
    };
    const std::vector<Case> cases = {
        {"referenced blob is a link", [&] { QFile::link(outside, blob("a.png")); },
         [&] { QFile::remove(blob("a.png")); }, HistoryArchive::Failure::Case::invalidArchive},
        {"referenced blob is a folder", [&] { QDir().mkpath(blob("a.png")); }, [&] { QDir().rmdir(blob("a.png")); },
         HistoryArchive::Failure::Case::invalidArchive},
        {"blob folder is a link",
         [&] {
             // The link leads to the store's own files, so nothing about the content is wrong. The
             // folder is refused for being a link.
             QDir().rename(root() + "/blobs", root() + "/blobs-real");
             QFile::link(root() + "/blobs-real", root() + "/blobs");
         },
         [&] {
             QFile::remove(root() + "/blobs");
             QDir().rename(root() + "/blobs-real", root() + "/blobs");
         },
         HistoryArchive::Failure::Case::invalidArchive},
        {"thumbnail is a folder",
         [&] {
             // The blob has to be a regular file here, so that the failure can come only from the
             // thumbnail.
             writeFile(blob("a.png"));
             QDir().mkpath(thumb("a.png"));
         },
         [&] {
             QDir().rmdir(thumb("a.png"));
             QFile::remove(blob("a.png"));
         },
         HistoryArchive::Failure::Case::invalidArchive},
        {"history file already there (a link)", [&] { QFile::link(outside, folder.path() + "/case-5/history.sqlite"); },
         [] {}, HistoryArchive::Failure::Case::invalidDestination},
    };
    storeLocalClip("pic", QStringLiteral("a.png"), ClipKind::image);
    const QStringList before = clipRows(raw());
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The folders are numbered in the order of the list. The last case names case-5 in its own
        // code, so it has to remain the fifth entry.
        const QString dest = destination(QStringLiteral("case-%1").arg(++number));
        // Taken before the obstacle is set up, and compared below to learn whether the obstacle
        // lies in the destination itself.
        const QStringList there = entriesOf(dest);
        c.arrange();
        // What lies there at this point does not come from the snapshot, so a failed attempt has
        // to leave it as it is.
        const QStringList arranged = entriesOf(dest);
        EXPECT_EQ(failureOf([&] { store().snapshotHistory(dest); }), c.expected);
        EXPECT_EQ(entriesOf(dest), arranged) << "a failed snapshot takes away what it made, and only that";
        c.undo();
        EXPECT_EQ(clipRows(raw()), before);
        EXPECT_EQ(raw().count("SELECT COUNT(*) FROM pragma_database_list WHERE name = 'portable'"), 0);
        if (arranged == there) { // nothing of the case lies in the folder: a retry into it works
            // The undo step removed the obstacle but left no blob, so a regular file is written
            // for the retry and removed again for the next case.
            writeFile(blob("a.png"));
            EXPECT_EQ(store().snapshotHistory(dest), QStringList({"history.sqlite", "blobs/a.png"}));
            QFile::remove(blob("a.png"));
        }
    }
    // The links in the cases above point to this file. Its content shows that no snapshot wrote
    // through one of them.
    EXPECT_EQ(readFile(outside), "not the store's");

    // The store is fine afterwards.
    writeFile(blob("a.png"));
    EXPECT_EQ(store().snapshotHistory(destination("after")), QStringList({"history.sqlite", "blobs/a.png"}));
}

TEST_F(HistoryArchiveTest, SnapshotOfAStoreThatIsNotReadyIsRefused) {
    // A plain file in place of the store folder keeps the store from opening, while the
    // destination itself is fine.
    writeFile(root());
    try {
        store().snapshotHistory(destination());
        FAIL() << "expected a failure";
    } catch (const DatabaseError& error) {
        // The refusal is a DatabaseError and not an archive failure, because the fault lies with
        // the store and not with the archive.
        EXPECT_EQ(error.localizedDescription(), "Database step failed: History is unavailable");
    }
}

TEST_F(HistoryArchiveTest, ArchivesWithAnythingButTheKnownTablesAreRejected) {
    // Each list of statements departs from the accepted schema in the way its label says. A
    // missing clipConcealed table is not such a departure, so the refusals do not come from that.
    const std::vector<std::pair<const char*, QStringList>> cases = {
        {"extra table", {pinboardTable, clipTable, uploadTable, "CREATE TABLE extra(x)"}},
        {"view", {pinboardTable, clipTable, uploadTable, "CREATE VIEW v AS SELECT 1"}},
        {"index", {pinboardTable, clipTable, uploadTable, "CREATE INDEX i ON clip(uuid)"}},
        {"trigger",
         {pinboardTable, clipTable, uploadTable,
          "CREATE TRIGGER t AFTER INSERT ON upload BEGIN DELETE FROM clip; END"}},
        {"missing upload table", {pinboardTable, clipTable}},
        {"columns swapped",
         {pinboardTable, uploadTable,
          "CREATE TABLE clip(kind TEXT,id INT,text TEXT,blobPath TEXT,sourceBundleID TEXT,sourceAppName TEXT,"
          "createdAt NUM,pinboardID INT,fingerprint TEXT,meta TEXT,title TEXT,uuid TEXT,pinboardUUID TEXT,origin TEXT,"
          "pinOrder INT)"}},
        {"column with a constraint",
         {clipTable, uploadTable,
          "CREATE TABLE pinboard(id INTEGER PRIMARY KEY,name TEXT,position INT,colorIndex INT,uuid TEXT)"}},
        {"column with a default that calls a function",
         {clipTable, uploadTable,
          "CREATE TABLE pinboard(id INT,name TEXT DEFAULT (randomblob(9)),position INT,colorIndex INT,uuid TEXT)"}},
        {"unknown type",
         {clipTable, uploadTable, "CREATE TABLE pinboard(id INT,name VARCHAR,position INT,colorIndex INT,uuid TEXT)"}},
        {"extra column", {clipTable, uploadTable, "CREATE TABLE pinboard(id,name,position,colorIndex,uuid,more)"}},
        {"no tables at all", {"PRAGMA user_version = 1"}},
    };
    // One store serves all cases. That works because each refusal must leave it empty and without
    // an owner, which is checked after every round.
    Database& db = store();
    for (const auto& [label, statements] : cases) {
        SCOPED_TRACE(label);
        const QString path = archive(statements);
        EXPECT_EQ(failureOf([&] { db.importHistory(path, {}); }), HistoryArchive::Failure::Case::invalidArchive);
        expectEmptyUnownedStore(db);
    }
}

TEST_F(HistoryArchiveTest, FilesThatAreNotSoundDatabasesAreRejectedBeforeAnythingIsCopied) {
    Database& db = store();
    // Opening an SQLite file for writing would normally create it, so a check of a wrong path
    // could leave an empty database behind.
    const QString missing = folder.path() + "/missing.sqlite";
    EXPECT_EQ(failureOf([&] { db.importHistory(missing, {}); }), HistoryArchive::Failure::Case::invalidArchive);
    EXPECT_FALSE(exists(missing)) << "the check never creates the file";
    // SQLite hands out a connection even when it cannot open the file; a refusal must close it.
    const QString link = folder.path() + "/link.sqlite";
    // A link whose target does not exist, so it can be seen in the folder but not opened.
    QFile::link(missing, link);
    // Measured after the first refusal, so that memory set up once for the first attempt does not
    // count as growth.
    const sqlite3_int64 before = sqlite3_memory_used();
    for (int i = 0; i < 100; ++i) {
        // Odd rounds use the absent file and even rounds the dangling link, 50 times each.
        EXPECT_EQ(failureOf([&] { db.importHistory(i % 2 ? missing : link, {}); }),
                  HistoryArchive::Failure::Case::invalidArchive);
    }
    // The limit allows about 200 bytes for each of the 100 attempts, far less than an open
    // connection occupies.
    EXPECT_LT(sqlite3_memory_used() - before, 20 * 1024) << "refused archives keep no connection";

    const QString garbage = folder.path() + "/garbage.sqlite";
    // The size would suit a database, but the content does not begin with the SQLite header.
    writeFile(garbage, QByteArray(8192, 'G'));
    EXPECT_EQ(failureOf([&] { db.importHistory(garbage, {}); }), HistoryArchive::Failure::Case::invalidArchive);
    EXPECT_EQ(descriptorsOpenOn(garbage), 0) << "a refused archive's connection is closed";

    // A sound schema over a damaged table.
    QStringList statements{pinboardTable, clipTable, uploadTable, "BEGIN"};
    // The 300 rows make the table spread over several pages, so that there is a page of it to
    // damage away from the schema. They share one transaction to keep the writing fast.
    for (int i = 0; i < 300; ++i)
        statements.append(QString("INSERT INTO clip (id, kind, text, createdAt, fingerprint, uuid) VALUES "
                                  "(%1, 'text', '%2', '2023-11-14 22:13:20.000', 'f%1', 'U%1')")
                              .arg(i + 1)
                              .arg(QString(60, QLatin1Char('t'))));
    statements.append("COMMIT");
    const QString damaged = archive(statements, "damaged.sqlite");
    {
        QFile file(damaged);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        const qint64 pageSize = 4096;
        const qint64 pages = file.size() / pageSize;
        // Makes sure that the page chosen below lies well behind the first ones, which hold the
        // schema.
        ASSERT_GT(pages, 4);
        // Goes to the start of the last page but one. With 10 pages that is offset 8 times 4096.
        file.seek((pages - 2) * pageSize);
        // Overwrites the start of the page, where SQLite keeps the page header, so the table can
        // no longer be read while the schema still looks right.
        file.write(QByteArray(64, '\xff'));
    }
    EXPECT_EQ(failureOf([&] { db.importHistory(damaged, {}); }), HistoryArchive::Failure::Case::invalidArchive);
    expectEmptyUnownedStore(db);

    // Damage that no copied row touches: a broken list of free pages. Only the check finds it.
    const QString freeDamage =
        archive({pinboardTable, clipTable, uploadTable,
                 "INSERT INTO clip (id, kind, text, createdAt, fingerprint, uuid) VALUES "
                 "(1, 'text', 'one', '2023-11-14 22:13:20.000', 'f1', 'U1')",
                 "CREATE TABLE junk(x)",
                 "INSERT INTO junk WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 40) "
                 "SELECT randomblob(2000) FROM c",
                 "DROP TABLE junk"},
                "free-damage.sqlite");
    {
        QFile file(freeDamage);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // The SQLite file header is 100 bytes long. It holds the page size at offset 16 and the
        // number of the first free-list page at offset 32.
        const QByteArray header = file.read(100);
        // SQLite stores these numbers with the highest byte first. The bytes 0x10 and 0x00 give 16
        // times 256, which is 4096.
        const auto bigEndian = [&](int offset, int size) {
            quint32 value = 0;
            for (int i = 0; i < size; ++i)
                value = (value << 8) | static_cast<quint8>(header.at(offset + i));
            return value;
        };
        const quint32 pageSize = bigEndian(16, 2);
        const quint32 trunk = bigEndian(32, 4);
        ASSERT_GT(trunk, 0u) << "the dropped table left free pages";
        // Pages are numbered from 1, hence the subtraction. The first four bytes of a free-list
        // page name the next such page, and the four after them count the free pages it lists.
        file.seek(qint64(trunk - 1) * pageSize + 4);
        // Claims far more entries than one page can hold, which breaks the list without touching a
        // row.
        file.write(QByteArray::fromHex("7fffffff"));
    }
    EXPECT_EQ(failureOf([&] { db.importHistory(freeDamage, {}); }), HistoryArchive::Failure::Case::invalidArchive);
    expectEmptyUnownedStore(db);
}

// Values the store would read back wrongly or not at all: the whole archive is refused, before the store
// takes any of it.
TEST_F(HistoryArchiveTest, ClipValuesTheStoreCannotReadAreRefused) {
    // Values for kind, text, blobPath and createdAt, in that order. Each case replaces these four
    // in the second row.
    const QString good = "'text', 'x', NULL, '2023-11-14 22:13:20.000'";
    const std::vector<std::pair<const char*, QString>> cases = {
        {"unknown kind", "'video', 'x', NULL, '2023-11-14 22:13:20.000'"},
        {"kind in another case", "'Text', 'x', NULL, '2023-11-14 22:13:20.000'"},
        {"kind as a number", "1, 'x', NULL, '2023-11-14 22:13:20.000'"},
        {"missing kind", "NULL, 'x', NULL, '2023-11-14 22:13:20.000'"},
        {"time in words", "'text', 'x', NULL, 'yesterday'"},
        {"time in another form", "'text', 'x', NULL, '2023-11-14T22:13:20Z'"},
        {"time without milliseconds", "'text', 'x', NULL, '2023-11-14 22:13:20'"},
        {"impossible date", "'text', 'x', NULL, '2023-13-45 22:13:20.000'"},
        {"time as a number", "'text', 'x', NULL, 1700000000"},
        {"missing time", "'text', 'x', NULL, NULL"},
        {"image with an empty blob name", "'image', 'x', '', '2023-11-14 22:13:20.000'"},
        {"image without blob name", "'image', 'x', NULL, '2023-11-14 22:13:20.000'"},
    };
    // The same store is used for every case and for the sound archive at the end, so a refusal
    // must not leave anything that would block a later import.
    Database& db = store();
    for (const auto& [label, values] : cases) {
        SCOPED_TRACE(label);
        // A sound first row, so that refusing is not just failing on the first row read.
        const QString path = archive({pinboardTable, clipTable, uploadTable,
                                      "INSERT INTO clip (id, kind, text, blobPath, createdAt, fingerprint, uuid) "
                                      "VALUES (1, " + good + ", 'f1', 'U1'), (2, " + values + ", 'f2', 'U2')"});
        EXPECT_EQ(failureOf([&] { db.importHistory(path, {}); }), HistoryArchive::Failure::Case::invalidArchive);
        expectEmptyUnownedStore(db);
    }
    // The counterpart to the refusals: the same form of INSERT with valid values goes through. The
    // second time is the last millisecond of a leap day, so a strict date check must still accept
    // it.
    const QString sound = archive({pinboardTable, clipTable, uploadTable,
                                   "INSERT INTO clip (id, kind, text, blobPath, createdAt, fingerprint, uuid) "
                                   "VALUES (1, " + good + ", 'f1', 'U1'), (2, 'link', 'https://x.org', NULL, "
                                   "'2024-02-29 23:59:59.999', 'f2', 'U2')"});
    db.importHistory(sound, {});
    EXPECT_EQ(raw().count("SELECT COUNT(*) FROM clip"), 2);
}

TEST_F(HistoryArchiveTest, OlderClipColumnsAndMissingConcealmentTableAreAccepted) {
    // The clip table lacks origin and pinOrder, and there is no clipConcealed table. The 13 values
    // follow the order of the older columns.
    const QString path =
        archive({pinboardTable, oldClipTable, uploadTable, "INSERT INTO pinboard VALUES (3, 'Board', 0, 1, 'PB')",
                 "INSERT INTO clip VALUES (7, 'text', 'old', NULL, NULL, NULL, "
                 "'2023-11-14 22:13:20.000', 3, 'f7', NULL, NULL, 'U7', 'PB')"});
    store().importHistory(path, {});
    // The absent origin becomes "local" and the absent pinOrder becomes NULL, while the id 7 and
    // the link to board 3 are kept.
    EXPECT_EQ(raw().rows("SELECT id, origin, pinOrder, pinboardID FROM clip"), QStringList({"7|local|NULL|3"}));
    EXPECT_EQ(store().syncOwnerScope().value_or(""), "restored-history-awaiting-confirmation");
}

TEST_F(HistoryArchiveTest, ConcealmentMarksOfAbsentClipsAreLeftOut) {
    // The marks name clip 1 twice and clip 99, which is not in the archive. One mark for clip 1
    // has to remain.
    const QString path = archive({pinboardTable, clipTable, uploadTable, "CREATE TABLE clipConcealed(clipID INT)",
                                  "INSERT INTO clip (id, kind, text, createdAt, fingerprint, uuid, origin) VALUES "
                                  "(1, 'text', 'one', '2023-11-14 22:13:20.000', 'f1', 'U1', 'remote')",
                                  "INSERT INTO clipConcealed VALUES (1), (1), (99)"});
    store().importHistory(path, {});
    EXPECT_EQ(raw().rows("SELECT clipID FROM clipConcealed"), QStringList({"1"}));
    // An origin present in the archive is taken over as it is; "local" is the value for archives
    // without that column.
    EXPECT_EQ(raw().value("SELECT origin FROM clip"), "remote");
}

// Each failure comes at a different stage: a missing attachment, a row that the store rejects, and
// a store that already has an owner. None may leave rows behind.
TEST_F(HistoryArchiveTest, FailedImportLeavesNothingBehind) {
    const QString withBlob =
        archive({pinboardTable, clipTable, uploadTable, "INSERT INTO pinboard VALUES (1, 'Board', 0, 1, 'PB')",
                 "INSERT INTO clip (id, kind, text, blobPath, createdAt, fingerprint, uuid) VALUES "
                 "(1, 'image', 'pic', 'pic.png', '2023-11-14 22:13:20.000', 'f1', 'U1')"});
    Database& db = store();
    EXPECT_EQ(failureOf([&] {
                  // Neither name fits the clip's blob: the first is another file, and the second
                  // has the right name in the wrong folder.
                  db.importHistory(withBlob, {"blobs/other.png", "thumbs/pic.png"});
              }),
              HistoryArchive::Failure::Case::missingAttachment);
    expectEmptyUnownedStore(db);

    // A row the store's own rules refuse: a uuid twice.
    const QString badRow = archive({pinboardTable, clipTable, uploadTable,
                                    "INSERT INTO clip (id, kind, text, createdAt, fingerprint, uuid) VALUES "
                                    "(1, 'text', 'one', '2023-11-14 22:13:20.000', 'f1', 'U1'), "
                                    "(2, 'text', 'two', '2023-11-14 22:13:20.000', 'f2', 'U1')"},
                                   "bad-row.sqlite");
    // The error comes from the database and not from the archive checks, hence the other type. The
    // first row was valid by itself, so the empty store afterwards shows that the import is undone
    // as a whole.
    EXPECT_THROW(db.importHistory(badRow, {}), DatabaseError);
    expectEmptyUnownedStore(db);

    // A store that already has an owner takes no history.
    db.bindSyncOwner("owner", false);
    // The attachment is listed this time, so the owner is the reason for the refusal.
    EXPECT_THROW(db.importHistory(withBlob, {"blobs/pic.png"}), DatabaseError);
    EXPECT_EQ(raw().count("SELECT COUNT(*) FROM clip"), 0);
    // The failed import must not replace the owner with the marker for restored history.
    EXPECT_EQ(db.syncOwnerScope().value_or(""), "owner");

    // Without the owner the same archive is accepted, which shows that nothing in the archive
    // itself caused the refusal.
    raw().exec("DELETE FROM syncOwner");
    // The set of names decides whether an attachment counts as present. This test puts no pic.png
    // into the store's blob folder.
    db.importHistory(withBlob, {"blobs/pic.png"});
    EXPECT_EQ(raw().count("SELECT COUNT(*) FROM clip"), 1);
}

TEST_F(HistoryArchiveTest, FolderChecks) {
    const QString base = folder.path();
    QDir().mkpath(base + "/dir");
    writeFile(base + "/file");
    QFile::link(base + "/dir", base + "/dir-link");
    QFile::link(base + "/file", base + "/file-link");
    // Tells apart the two ways a check can fail: a Failure for an entry of the wrong type, and a
    // system_error when a call to the system fails. Any other exception passes through and fails
    // the test.
    const auto outcome = [](const std::function<void()>& call) -> QString {
        try {
            call();
            return "ok";
        } catch (const HistoryArchive::Failure&) {
            return "invalid";
        } catch (const std::system_error&) {
            return "file error";
        }
    };
    EXPECT_EQ(outcome([&] { HistoryArchive::directory(base + "/dir"); }), "ok");
    // The target is a proper folder, but the check looks at the entry itself and does not follow
    // the link.
    EXPECT_EQ(outcome([&] { HistoryArchive::directory(base + "/dir-link"); }), "invalid");
    EXPECT_EQ(outcome([&] { HistoryArchive::directory(base + "/file"); }), "invalid");
    // Nothing exists at this path, so it counts as a file error and not as an entry of the wrong
    // type.
    EXPECT_EQ(outcome([&] { HistoryArchive::directory(base + "/none"); }), "file error");
    EXPECT_EQ(outcome([&] { HistoryArchive::regular(base + "/file"); }), "ok");
    // As with folders, a link is refused even though it leads to a regular file.
    EXPECT_EQ(outcome([&] { HistoryArchive::regular(base + "/file-link"); }), "invalid");
    EXPECT_EQ(outcome([&] { HistoryArchive::regular(base + "/dir"); }), "invalid");
    EXPECT_EQ(outcome([&] { HistoryArchive::regular(base + "/none"); }), "file error");
    EXPECT_EQ(outcome([&] { HistoryArchive::makeDirectory(base + "/new"); }), "ok");
    // The new folder is open to its owner alone.
    EXPECT_EQ(mode(base + "/new"), 0700);
    // The folder now exists, and making it again is an error. A caller can therefore rely on
    // having created the folder itself.
    EXPECT_EQ(outcome([&] { HistoryArchive::makeDirectory(base + "/new"); }), "file error");
    // Missing parent folders are not created along the way, unlike with QDir::mkpath.
    EXPECT_EQ(outcome([&] { HistoryArchive::makeDirectory(base + "/absent/child"); }), "file error");
}
