// Stores that cannot be used: each stays unavailable with its reason logged, and no file is
// lost or overwritten.
#include "StoreTestSupport.h"

#include <QDir>
#include <QFile>
#include <atomic>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The marker text makes a missing file comparable: a file absent before and after counts as
// unchanged, while one that appears or vanishes shows up as a difference.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void writeAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    // In a helper, a failed ASSERT returns from the helper alone; the calling test records the
    // failure and carries on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// A closed store with two clips, as a later opening finds it.
void buildClosedStore(const QString& root) {
    // The store is local, so it is destroyed on return and callers can then alter its files.
    Database db(root);
    ASSERT_TRUE(db.isReady());
    db.insertClip(textClip("kept one"), true, false);
    db.insertClip(textClip("kept two"), true, false);
}

// An empty expected failure accepts whatever reason was recorded, as long as there is one. Besides
// the reason and its log line, this checks that calls on an unusable store return plain failure
// values: a count of 0, an id of 0 and no pinboard.
void expectUnavailable(Database& db, const QString& expectedFailure = QString()) {
    EXPECT_FALSE(db.isReady());
    const QString failure = db.lastWriteFailure().value_or("");
    EXPECT_FALSE(failure.isEmpty());
    if (!expectedFailure.isEmpty())
        EXPECT_EQ(failure, expectedFailure);
    EXPECT_GE(diagnosticsLinesContaining("Database unavailable: " + failure), 1) << failure.toStdString();
    EXPECT_EQ(db.totalClipCount(), 0);
    EXPECT_EQ(db.insertClip(textClip("new"), true, false).id, 0);
    EXPECT_FALSE(db.createPinboard("P", std::nullopt).has_value());
}

// A tmpfs of its own for the test, when this process may mount one.
class ScratchMount {
public:
    // The options are kept because a later remount has to pass them again. Without root the folder
    // is still created but stays an ordinary one, so callers must ask isMounted before relying on
    // the size limit or the remount.
    ScratchMount(const QString& path, const QByteArray& options) : path(path.toUtf8()), options(options) {
        QDir().mkpath(path);
        mounted = ::geteuid() == 0 && ::mount("tmpfs", this->path.constData(), "tmpfs", 0, options.constData()) == 0;
    }
    ~ScratchMount() {
        // A detached unmount succeeds even while files on it are open. That matters when the
        // fixture's store lives on the mount, because it outlives this object.
        if (mounted)
            ::umount2(path.constData(), MNT_DETACH);
    }
    bool isMounted() const { return mounted; }
    bool remountReadOnly() {
        return ::mount("tmpfs", path.constData(), "tmpfs", MS_REMOUNT | MS_RDONLY, options.constData()) == 0;
    }

private:
    QByteArray path;
    QByteArray options;
    bool mounted = false;
};

// Fills a file system until it has no room left.
void fillUp(const QString& path) {
    QFile filler(path);
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
    const QByteArray block(4096, 'x');
    // QFile buffers writes, so a full disk may show only at the flush; both results are needed to
    // end the loop.
    while (filler.write(block) == block.size() && filler.flush()) {
    }
}

// A VFS over the default one whose writes fail with "disk full" while `full` is set.
namespace fullDisk {

// Read on each write, so setting it also affects files that are already open.
std::atomic<bool> full{false};
sqlite3_vfs* base = nullptr;
// SQLite keeps pointers to this structure and to the method table instead of copying them, so both
// need static storage.
sqlite3_vfs vfs;
sqlite3_io_methods methods;

// SQLite sees only the head, which must stay the first member for the casts between the two types
// to work. The real file's state lies in the same allocation, directly behind this struct.
struct File {
    sqlite3_file head;
    sqlite3_file* real;
};

sqlite3_file* real(sqlite3_file* f) {
    return reinterpret_cast<File*>(f)->real;
}

int close(sqlite3_file* f) {
    return real(f)->pMethods->xClose(real(f));
}
int readAt(sqlite3_file* f, void* b, int n, sqlite3_int64 o) {
    return real(f)->pMethods->xRead(real(f), b, n, o);
}
// This is the one operation that is made to fail. Reads, syncs, truncation and locks still reach
// the real file, so stored data remains readable while the disk counts as full.
int writeAt(sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
    return full ? SQLITE_FULL : real(f)->pMethods->xWrite(real(f), b, n, o);
}
int truncate(sqlite3_file* f, sqlite3_int64 n) {
    return real(f)->pMethods->xTruncate(real(f), n);
}
int sync(sqlite3_file* f, int flags) {
    return real(f)->pMethods->xSync(real(f), flags);
}
int size(sqlite3_file* f, sqlite3_int64* s) {
    return real(f)->pMethods->xFileSize(real(f), s);
}
int lock(sqlite3_file* f, int l) {
    return real(f)->pMethods->xLock(real(f), l);
}
int unlock(sqlite3_file* f, int l) {
    return real(f)->pMethods->xUnlock(real(f), l);
}
int reserved(sqlite3_file* f, int* r) {
    return real(f)->pMethods->xCheckReservedLock(real(f), r);
}
int control(sqlite3_file* f, int op, void* a) {
    return real(f)->pMethods->xFileControl(real(f), op, a);
}
int sector(sqlite3_file* f) {
    return real(f)->pMethods->xSectorSize(real(f));
}
int device(sqlite3_file* f) {
    return real(f)->pMethods->xDeviceCharacteristics(real(f));
}
// The shared memory calls are forwarded because write-ahead logging needs them.
int shmMap(sqlite3_file* f, int p, int s, int e, void volatile** m) {
    return real(f)->pMethods->xShmMap(real(f), p, s, e, m);
}
int shmLock(sqlite3_file* f, int o, int n, int fl) {
    return real(f)->pMethods->xShmLock(real(f), o, n, fl);
}
void shmBarrier(sqlite3_file* f) {
    real(f)->pMethods->xShmBarrier(real(f));
}
int shmUnmap(sqlite3_file* f, int d) {
    return real(f)->pMethods->xShmUnmap(real(f), d);
}

int open(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* outFlags) {
    auto* file = reinterpret_cast<File*>(f);
    // The room behind the struct exists because szOsFile, set in Installed, adds the base VFS's
    // own file size to sizeof(File).
    file->real = reinterpret_cast<sqlite3_file*>(file + 1);
    const int rc = base->xOpen(base, name, file->real, flags, outFlags);
    // SQLite calls xClose whenever the method pointer is set, even after a failed open. Copying a
    // null pointer through avoids closing a file that the base never opened.
    file->head.pMethods = file->real->pMethods ? &methods : nullptr;
    return rc;
}

// Makes the shim the default VFS for the life of the object.
struct Installed {
    // Copying the whole base VFS keeps its other functions, such as deleting and path handling;
    // only opening is replaced. The final 1 makes the shim the default, so it must be installed
    // before the store under test is opened.
    Installed() {
        base = sqlite3_vfs_find("unix");
        vfs = *base;
        vfs.zName = "sorvanta-full-disk";
        vfs.szOsFile = static_cast<int>(sizeof(File)) + base->szOsFile;
        vfs.xOpen = open;
        vfs.pNext = nullptr;
        // Version 2 includes the shared memory methods but not memory-mapped fetching, so the last
        // two entries may stay null.
        methods = sqlite3_io_methods{2,       close,      readAt,   writeAt, truncate, sync,   size,
                                     lock,    unlock,     reserved, control, sector,   device, shmMap,
                                     shmLock, shmBarrier, shmUnmap, nullptr, nullptr};
        sqlite3_vfs_register(&vfs, 1);
    }
    ~Installed() {
        // The flag is global and would otherwise carry over into later tests. Files that are still
        // open keep working after this, because the method table and the base pointer are not
        // destroyed.
        full = false;
        sqlite3_vfs_unregister(&vfs);
    }
};

} // namespace fullDisk

} // namespace

using BadInputTest = StoreTest;

TEST_F(BadInputTest, UnreadableDatabaseFilesAreLeftAsTheyWere) {
    struct Case {
        const char* name;
        // Prepares the folder and leaves the database file in the state to be tested, with no
        // store open on it.
        std::function<void(const QString&)> make;
        QString expectedFailure;
    };
    const QString database = "/sorvanta.sqlite";
    const std::vector<Case> cases = {
        {"not a database",
         [&](const QString& r) {
             QDir().mkpath(r);
             writeAll(r + database, QByteArray("These are somebody's notes, not a database.\n").repeated(200));
         },
         "Database step failed: file is not a database"},
        {"damaged schema page",
         [&](const QString& r) {
             buildClosedStore(r);
             QFile file(r + database);
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             // Skipping the first 100 bytes leaves SQLite's file header intact, so the file still
             // looks like a database while bytes 100 to 3099 of its schema page are overwritten.
             file.seek(100);
             file.write(QByteArray(3000, '\x5a'));
         },
         QString()},
        {"schema of a newer application",
         [&](const QString& r) {
             buildClosedStore(r);
             RawDatabase newer(r + database);
             newer.exec("CREATE TABLE futureFeature (x); PRAGMA user_version = 3;");
         },
         "Database migration failed: database requires a newer app"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString r = folder.path() + "/" + QString(c.name).replace(' ', '-');
        c.make(r);
        // Written after make, which creates the folder. Opening the store must not replace a
        // backup that is already there.
        writeAll(r + "/before-schema-2.sqlite", "an earlier backup");
        const QByteArray before = readAll(r + database);

        {
            // The inner scope destroys the store before the files are compared, so changes made on
            // closing would be noticed as well.
            Database db(r);
            expectUnavailable(db, c.expectedFailure);
            EXPECT_FALSE(db.retryStorage()) << "still unusable";
        }
        EXPECT_EQ(readAll(r + database), before);
        EXPECT_EQ(readAll(r + "/before-schema-2.sqlite"), "an earlier backup");
        // Names starting with a dot are hidden, so without the Hidden filter a leftover would be
        // missed and the check would pass for nothing.
        EXPECT_TRUE(QDir(r).entryList({".upgrade-*"}, QDir::AllEntries | QDir::Hidden).isEmpty());
    }
}

TEST_F(BadInputTest, ReadOnlyDataFolder) {
    // Permissions stop everyone but root; root gets a read-only file system instead.
    const bool privileged = ::geteuid() == 0;
    struct Case {
        const char* name;
        bool existingStore;
    };
    for (const Case& c : {Case{"existing store", true}, Case{"empty folder", false}}) {
        SCOPED_TRACE(c.name);
        const QString r = folder.path() + "/" + QString(c.name).replace(' ', '-');
        // The mount has to come before the store is built, because mounting over a folder hides
        // what is already in it.
        ScratchMount mount(r, "size=4m,mode=0700");
        if (privileged && !mount.isMounted())
            GTEST_SKIP() << "running as root without permission to mount a file system";
        if (c.existingStore)
            buildClosedStore(r);
        const QByteArray before = readAll(r + "/sorvanta.sqlite");
        if (privileged)
            ASSERT_TRUE(mount.remountReadOnly());
        else
            ASSERT_EQ(::chmod(QFile::encodeName(r).constData(), 0500), 0);

        {
            Database db(r);
            expectUnavailable(db);
        }
        EXPECT_EQ(readAll(r + "/sorvanta.sqlite"), before);
        // Write permission is given back so that the temporary folder can be removed.
        if (!privileged)
            ::chmod(QFile::encodeName(r).constData(), 0700);
    }
}

TEST_F(BadInputTest, FullDiskOnARealFileSystem) {
    const QString r = folder.path() + "/small";
    ScratchMount mount(r, "size=1m,mode=0700");
    if (!mount.isMounted())
        GTEST_SKIP() << "no permission to mount a small file system";
    // The fixture owns this store, and the same object is used through failure and recovery.
    Database& db = *(database = std::make_unique<Database>(r + "/store"));
    ASSERT_TRUE(db.isReady());
    const qint64 kept = db.insertClip(textClip("before the disk filled"), true, false).id;
    ASSERT_GT(kept, 0);
    fillUp(r + "/filler");

    // A text of 200,000 characters needs new pages, which the full file system cannot provide.
    EXPECT_EQ(db.insertClip(textClip(QString(200'000, 'y')), true, false).id, 0);
    EXPECT_EQ(db.lastWriteFailure().value_or(""), "Database step failed: database or disk is full");
    EXPECT_FALSE(db.retryStorage());
    EXPECT_EQ(db.fetchClip(kept)->text, "before the disk filled");

    // A new store on the full disk cannot open at all.
    {
        Database fresh(r + "/second");
        expectUnavailable(fresh);
    }

    // Space must be free before the retry. After that the same object accepts writes again without
    // being reopened, and the count of 2 shows that the failed clip left no row.
    ASSERT_TRUE(QFile::remove(r + "/filler"));
    EXPECT_TRUE(db.retryStorage());
    EXPECT_TRUE(db.insertClip(textClip("after"), true, false).inserted);
    EXPECT_EQ(db.totalClipCount(), 2);
}

TEST_F(BadInputTest, FullDiskInjectedIntoWrites) {
    // Declared before the first call to store(), so that the store opens its files through the
    // shim.
    fullDisk::Installed shim;
    Database& db = store();
    ASSERT_TRUE(db.isReady());
    const qint64 kept = db.insertClip(textClip("kept"), true, false).id;

    fullDisk::full = true;
    EXPECT_EQ(db.insertClip(textClip("lost"), true, false).id, 0);
    EXPECT_EQ(db.lastWriteFailure().value_or(""), "Database step failed: database or disk is full");
    EXPECT_FALSE(db.updatePinboard(Pinboard{1, "x", 0, 0, "U"}));
    // Failure is reported differently by each call: inserting returns id 0, updating a pinboard
    // returns false, and deleting throws.
    EXPECT_THROW(db.deleteClips({kept}), DatabaseError);
    EXPECT_FALSE(db.retryStorage());
    {
        Database fresh(folder.path() + "/second");
        expectUnavailable(fresh);
    }

    fullDisk::full = false;
    EXPECT_TRUE(db.retryStorage());
    EXPECT_EQ(db.fetchClip(kept)->text, "kept");
    // The failed insert must not appear after recovery, and the integrity check confirms that the
    // aborted writes left the file consistent.
    EXPECT_FALSE(db.clipExists(Fingerprint::text("lost")));
    EXPECT_EQ(raw().value("PRAGMA integrity_check"), "ok");
}
