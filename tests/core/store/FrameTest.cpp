// Opening, transactions, failure recording and retry.
#include "StoreTestSupport.h"

#include "core/NotificationCenter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <sys/stat.h>

namespace {

// Only the nine permission bits come back, so a folder compares as plain 0700 without its type
// bits. A path that cannot be read gives -1, which equals none of the expected modes, so a missing
// file fails the comparison.
int mode(const QString& path) {
    struct stat st {};
    if (::stat(path.toUtf8().constData(), &st) != 0)
        return -1;
    return st.st_mode & 0777;
}

// Counts captureStateChanged posts while it lives.
class StateChangeCounter {
public:
    StateChangeCounter() {
        ensureTestApplication();
        processEvents(); // posts left over from earlier tests in this process
        // The callback holds this object's address, so it must not run once the counter is gone;
        // the destructor cuts the connection before any member is destroyed.
        connection = NotificationCenter::defaultCenter().observe(Notifications::captureStateChanged, &context,
                                                                 [this](const QVariant&) { ++count; });
    }
    ~StateChangeCounter() { QObject::disconnect(connection); }
    // Runs the pending events first, since a post counts only once it has been delivered. The
    // number is the total since construction, not since the last call.
    int delivered() {
        processEvents();
        return count;
    }

private:
    QObject context;
    QMetaObject::Connection connection;
    int count = 0;
};

} // namespace

using FrameTest = StoreTest;

// The version starts again with each opening: the reopened store reads 1, not 3, because it
// commits the feature step alone.
TEST_F(FrameTest, FreshFolderOpensAtSchemaTwoWithPrivateFolders) {
    Database& db = store();
    EXPECT_TRUE(db.isReady());
    EXPECT_EQ(db.dataVersion(), 2u) << "one commit for the upgrade, one for the feature step";
    EXPECT_FALSE(db.lastWriteFailure().has_value());
    EXPECT_TRUE(db.ftsAvailable());
    for (const char* sub : {"blobs", "thumbs", "quarantine"}) {
        EXPECT_TRUE(QFileInfo(root() + "/" + sub).isDir()) << sub;
        EXPECT_EQ(mode(root() + "/" + sub), 0700) << sub;
    }
    EXPECT_EQ(raw().value("PRAGMA user_version"), "2");
    EXPECT_EQ(raw().value("PRAGMA journal_mode"), "wal");
    EXPECT_FALSE(QFileInfo::exists(root() + "/before-schema-2.sqlite")) << "a new file needs no backup";

    reopen();
    EXPECT_TRUE(store().isReady());
    EXPECT_EQ(store().dataVersion(), 1u) << "a version-2 store only runs the feature step";
}

// Whatever the umask, the store's folders are 0700 and its database files 0600; an existing wider folder or
// database file is tightened when the store opens.
TEST_F(FrameTest, FilesAndFoldersArePrivateWhateverTheUmask) {
    // Under this mask default creation would give folders 0777 & ~022 = 0755 and files 0666 & ~022
    // = 0644, so the 0700 and 0600 expected below can only come from the store itself. The old
    // mask is kept for the last line.
    const mode_t previous = ::umask(022);
    ASSERT_TRUE(QDir().mkpath(root() + "/blobs"));
    ::chmod(QFile::encodeName(root()).constData(), 0755);
    ::chmod(QFile::encodeName(root() + "/blobs").constData(), 0755);
    // SQLite takes a file of zero bytes for a new database, so this one can be given its wide mode
    // beforehand and still open normally.
    QFile empty(root() + "/sorvanta.sqlite");
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();
    ::chmod(QFile::encodeName(empty.fileName()).constData(), 0644);

    // The store opens here, so the folders and modes it is meant to tighten have to be in place by
    // now.
    Database& db = store();
    ASSERT_TRUE(db.isReady());
    ASSERT_TRUE(db.insertClip(textClip("private"), false, false).inserted);
    for (const char* folder : {"", "/blobs", "/thumbs", "/quarantine"})
        EXPECT_EQ(mode(root() + folder), 0700) << folder;
    // SQLite removes the -wal and -shm files when the last connection closes cleanly, so they are
    // checked while the store is open and after a write.
    for (const char* file : {"/sorvanta.sqlite", "/sorvanta.sqlite-wal", "/sorvanta.sqlite-shm"})
        EXPECT_EQ(mode(root() + file), 0600) << file;
    ::umask(previous);
}

// A link planted as one of the folders whose files the store moves and removes makes the store unavailable;
// nothing behind the link is touched.
TEST_F(FrameTest, FoldersThatAreLinksAreRefused) {
    for (const char* sub : {"blobs", "thumbs", "quarantine"}) {
        SCOPED_TRACE(sub);
        QTemporaryDir outside;
        QFile kept(outside.filePath("kept.png"));
        ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
        kept.write("outside");
        kept.close();
        QTemporaryDir folderOfStore;
        // The store gets a subfolder of its own, so that the link can be planted before the store
        // opens.
        const QString storeRoot = folderOfStore.path() + "/store";
        ASSERT_TRUE(QDir().mkpath(storeRoot));
        ASSERT_TRUE(QFile::link(outside.path(), storeRoot + "/" + sub));
        Database db(storeRoot);
        EXPECT_FALSE(db.isReady());
        EXPECT_TRUE(db.lastWriteFailure().value_or("").contains("symbolic link")) << db.lastWriteFailure()->toStdString();
        // Clean-up is asked for even though the store is unavailable. The folder behind the link
        // must then still hold exactly kept.png, and the link itself must still be there.
        db.cleanupOrphanBlobs(0, Date{4'000'000'000});
        EXPECT_EQ(QDir(outside.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList({"kept.png"}));
        EXPECT_TRUE(QFileInfo(storeRoot + "/" + sub).isSymLink());
    }
}

// A schema upgrade killed midway leaves its copy and journal; the next open removes them, and nothing else.
TEST_F(FrameTest, LeftoversOfAnInterruptedUpgradeAreRemoved) {
    ASSERT_TRUE(QDir().mkpath(root()));
    QTemporaryDir outside;
    const QString target = outside.filePath("target");
    // ASSERT_TRUE needs a function returning void, which this lambda is. A failure inside it ends
    // the lambda only, not the test.
    const auto write = [](const QString& path) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
        file.write("x");
    };
    write(target);
    const QString uuid = "0F8FAD5B-D9CB-469F-A165-70867728950E";
    const QStringList leftovers = {".upgrade-" + uuid, ".upgrade-" + uuid + "-journal"};
    // Near misses of the leftover names: no UUID after the prefix, a UUID in lower case, and no
    // leading dot. Each must survive the opening.
    const QStringList others = {".upgrade-notes", ".upgrade-" + uuid.toLower(), "upgrade-" + uuid};
    for (const QString& name : leftovers + others)
        write(root() + "/" + name);
    // The name has the full form of a leftover, but the entry is a link, and so both it and its
    // target must stay. The UUID starts with 1F to keep it apart from the names already written.
    ASSERT_TRUE(QFile::link(target, root() + "/.upgrade-1F8FAD5B-D9CB-469F-A165-70867728950E"));

    ASSERT_TRUE(store().isReady());
    for (const QString& name : leftovers)
        EXPECT_FALSE(QFileInfo::exists(root() + "/" + name)) << name.toStdString();
    for (const QString& name : others)
        EXPECT_TRUE(QFileInfo::exists(root() + "/" + name)) << name.toStdString();
    EXPECT_TRUE(QFileInfo(root() + "/.upgrade-1F8FAD5B-D9CB-469F-A165-70867728950E").isSymLink());
    EXPECT_TRUE(QFileInfo::exists(target));
}

TEST_F(FrameTest, FailedWriteRollsBackRecordsOnceAndOnlyRetryClears) {
    // The counter is there before the store opens, so the totals below also show that an opening
    // without failure posts nothing.
    StateChangeCounter changes;
    Database& db = store();
    // An insert with true as its second argument also writes syncMeta, so this trigger makes it
    // fail after the clip row has gone in.
    raw().exec("CREATE TRIGGER injected BEFORE INSERT ON syncMeta BEGIN SELECT RAISE(ABORT, 'injected failure'); END");
    // Read before the failures: a rolled-back write must not move the version, so the two failed
    // inserts add nothing and the third makes it before + 1.
    const quint64 before = db.dataVersion();

    // The clip row goes in first; the failing sync mark must take it back out.
    const InsertResult failed = db.insertClip(textClip("first"), true, false);
    EXPECT_EQ(failed.id, 0);
    EXPECT_FALSE(failed.inserted);
    EXPECT_EQ(raw().count("SELECT COUNT(*) FROM clip"), 0);
    EXPECT_EQ(db.dataVersion(), before);
    EXPECT_EQ(db.lastWriteFailure().value_or(""), "Database step failed: injected failure");

    EXPECT_EQ(db.insertClip(textClip("second"), true, false).id, 0);
    EXPECT_EQ(changes.delivered(), 1) << "the same text twice posts once";

    raw().exec("DROP TRIGGER injected");
    EXPECT_TRUE(db.insertClip(textClip("third"), true, false).inserted);
    EXPECT_EQ(db.dataVersion(), before + 1);
    EXPECT_TRUE(db.lastWriteFailure().has_value()) << "a later success does not clear the failure";

    EXPECT_TRUE(db.retryStorage());
    EXPECT_FALSE(db.lastWriteFailure().has_value());
    // One post for the failure and one for its clearing; the successful insert between them posted
    // nothing.
    EXPECT_EQ(changes.delivered(), 2);
    EXPECT_TRUE(db.retryStorage());
    EXPECT_EQ(changes.delivered(), 2) << "clearing a clear state posts nothing";
    // QDir::Hidden makes the listing include names that start with a dot, which it would otherwise
    // leave out.
    EXPECT_TRUE(QDir(root() + "/blobs").entryList(QDir::Files | QDir::Hidden).isEmpty()) << "probe files removed";
}

// A store tells the centre it was handed, and nobody without one.
TEST_F(FrameTest, AFailureIsToldOnlyToTheCentreTheStoreWasHanded) {
    StateChangeCounter application;
    NotificationCenter own;
    QObject context;
    int heard = 0;
    own.observe(Notifications::captureStateChanged, &context, [&heard](const QVariant&) { ++heard; });
    // Both stores are declared after the centre, so they are destroyed before it. They get the
    // same failure text and differ only in whether they were handed a centre.
    Database told(root() + "-told", &own);
    Database silent(root() + "-silent");
    told.reportWriteFailure(std::runtime_error("disk went away"));
    silent.reportWriteFailure(std::runtime_error("disk went away"));
    // This also delivers the events waiting for the other centre, so it has to come before heard
    // is read. Zero here means that the told store did not post to the default centre as well.
    EXPECT_EQ(application.delivered(), 0);
    EXPECT_EQ(heard, 1);
}

TEST_F(FrameTest, ReportedFailureIsRecordedWithItsDescription) {
    Database& db = store();
    db.reportWriteFailure(DatabaseError::prepare("no such table: x"));
    EXPECT_EQ(db.lastWriteFailure().value_or(""), "Database prepare failed: no such table: x");
    // The newer failure replaces the recorded one. An exception of another type is recorded by its
    // bare text, without a "Database ..." prefix.
    db.reportWriteFailure(std::runtime_error("disk went away"));
    EXPECT_EQ(db.lastWriteFailure().value_or(""), "disk went away");
}

TEST_F(FrameTest, ErrorTextsCarryTheirKind) {
    EXPECT_EQ(DatabaseError::open("m").localizedDescription(), "Database open failed: m");
    EXPECT_EQ(DatabaseError::prepare("m").localizedDescription(), "Database prepare failed: m");
    EXPECT_EQ(DatabaseError::step("m").localizedDescription(), "Database step failed: m");
    EXPECT_EQ(DatabaseError::migrate("m").localizedDescription(), "Database migration failed: m");
    EXPECT_STREQ(DatabaseError::step("m").what(), "Database step failed: m");
}

TEST_F(FrameTest, RetryFailsWhileAFolderRejectsTheProbe) {
    Database& db = store();
    ASSERT_TRUE(QDir(root() + "/thumbs").removeRecursively());
    // A plain file under the folder's name stops the probe for every user, while removed write
    // permission would not stop root.
    QFile blocker(root() + "/thumbs");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    EXPECT_FALSE(db.retryStorage());
    // The failed retry records a failure of its own, naming the folder; none had been recorded
    // before it.
    EXPECT_TRUE(db.lastWriteFailure().value_or("").contains("thumbs"));

    ASSERT_TRUE(QFile::remove(root() + "/thumbs"));
    ASSERT_TRUE(QDir().mkdir(root() + "/thumbs"));
    EXPECT_TRUE(db.retryStorage());
    EXPECT_FALSE(db.lastWriteFailure().has_value());
}

TEST_F(FrameTest, RetryReopensAStoreThatCouldNotOpen) {
    // A file where the blob folder belongs stops the opening before the database is touched.
    ASSERT_TRUE(QDir().mkpath(root()));
    QFile blocker(root() + "/blobs");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    Database& db = store();
    EXPECT_FALSE(db.isReady());
    const QString failure = db.lastWriteFailure().value_or("");
    EXPECT_TRUE(failure.contains("blobs")) << failure.toStdString();
    EXPECT_EQ(diagnosticsLinesContaining("Database unavailable: " + failure), 1);

    // Reads are empty and writes fail with the closed-connection text.
    EXPECT_EQ(db.totalClipCount(), 0);
    EXPECT_TRUE(db.fetchPinboards().isEmpty());
    // insertClip reports a failure through id 0 and the recorded text, while deleteClips below
    // throws. The text recorded here takes the place of the one from the opening.
    EXPECT_EQ(db.insertClip(textClip("x"), true, false).id, 0);
    EXPECT_EQ(db.lastWriteFailure().value_or(""), "Database step failed: database is closed");
    EXPECT_THROW(db.deleteClips({1}), DatabaseError);

    ASSERT_TRUE(QFile::remove(root() + "/blobs"));
    // The retry opens the database within the same object, so the reference taken before the
    // failure serves for the checks after it.
    EXPECT_TRUE(db.retryStorage());
    EXPECT_TRUE(db.isReady());
    EXPECT_FALSE(db.lastWriteFailure().has_value());
    EXPECT_TRUE(db.insertClip(textClip("x"), true, false).inserted);
}
