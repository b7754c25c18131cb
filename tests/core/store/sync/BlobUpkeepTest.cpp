// Blob upkeep: grace time, quarantine batches and their purge.
#include "SyncTestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// The tests pass this fixed time to the upkeep pass and date their files relative to it, so file
// ages are exact and do not depend on the real clock.
constexpr double now = 1'700'000'000;
constexpr double day = 86'400;

// Marks a file immutable for as long as it lives (needs the capability; tests skip without it).
class ImmutableFile {
public:
    // If the flag cannot be set, active stays false, which tells the test to skip and the
    // destructor to leave the file alone.
    explicit ImmutableFile(const QString& path) : path(path) { active = setFlag(true); }
    // The flag has to go before the temporary folder is cleared, because an immutable file cannot
    // be deleted.
    ~ImmutableFile() {
        if (active)
            setFlag(false);
    }
    bool active = false;

private:
    bool setFlag(bool on) {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        // The current flags are read first and one bit is changed, since FS_IOC_SETFLAGS writes
        // the whole set and would otherwise drop the others.
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (ok) {
            flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
            ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return ok;
    }
    QString path;
};

} // namespace

// Store fixture with views of the quarantine folder, where each pass that moves something makes
// one batch folder holding blobs and thumbs.
class BlobUpkeepTest : public SyncStoreTest {
protected:
    QString quarantine() const { return root() + "/quarantine"; }
    QStringList batches() const { return entries(quarantine()); }
    // Everything below the quarantine folder as "batch-independent" relative names.
    QStringList quarantined() const {
        // The batch name is left out because it ends in characters a test cannot predict. A file
        // blobs/old.png in any batch becomes "blobs/old.png", and sorting makes the order
        // independent of the batches.
        QStringList names;
        for (const QString& batch : batches()) {
            for (const char* kind : {"blobs", "thumbs"}) {
                for (const QString& name : entries(quarantine() + "/" + batch + "/" + kind))
                    names.append(QString::fromLatin1(kind) + "/" + name);
            }
        }
        names.sort();
        return names;
    }
    // The date is set after the write, which would otherwise stamp the file with the real time. A
    // negative age gives a date in the future: -3600 means one hour after now.
    void orphan(const QString& path, double age) {
        writeFile(path);
        setModified(path, now - age);
    }
};

TEST_F(BlobUpkeepTest, GraceIntervalSparesYoungFilesAndReferencesAreNeverMoved) {
    // This clip refers to used.png, which protects both the blob and the thumbnail of that name
    // although they are 30 days old.
    storeLocalClip("pic", QStringLiteral("used.png"), ClipKind::image);
    orphan(blob("used.png"), 30 * day);
    orphan(thumb("used.png"), 30 * day);
    orphan(blob("young.png"), 30);
    // Exactly as old as the grace time of 60 seconds: the limit belongs to the files that go, so
    // this one moves while the file of 30 seconds stays.
    orphan(blob("edge.png"), 60);
    orphan(blob("old.png"), 61);
    orphan(blob(".hidden"), 61);
    orphan(thumb("old-thumb.png"), 61);
    orphan(thumb("young-thumb.png"), 10);

    store().cleanupOrphanBlobs(60, Date::fromSeconds(now));
    EXPECT_EQ(entries(root() + "/blobs"), QStringList({"used.png", "young.png"}));
    EXPECT_EQ(entries(root() + "/thumbs"), QStringList({"used.png", "young-thumb.png"}));
    // The file with a leading dot is moved too, so hidden names get no exemption.
    EXPECT_EQ(quarantined(), QStringList({"blobs/.hidden", "blobs/edge.png", "blobs/old.png", "thumbs/old-thumb.png"}));
    ASSERT_EQ(batches().size(), 1);
    // The batch name carries the time passed in as whole seconds, followed by eight uppercase hex
    // digits.
    EXPECT_TRUE(QRegularExpression("^qc-1700000000-[0-9A-F]{8}$").match(batches().first()).hasMatch())
        << batches().first().toStdString();

    // Without grace every unreferenced file goes, whatever its date (also one from the future).
    orphan(blob("future.png"), -3600);
    // This is 0.9 seconds later, within the same whole second as the first pass, and must still
    // make a second batch.
    store().cleanupOrphanBlobs(0, Date::fromSeconds(now + 0.9));
    EXPECT_EQ(entries(root() + "/blobs"), QStringList({"used.png"}));
    EXPECT_EQ(entries(root() + "/thumbs"), QStringList({"used.png"}));
    EXPECT_EQ(batches().size(), 2);
}

// The one blob is referenced, so even without grace time there is nothing to move, and no empty
// batch folder may remain.
TEST_F(BlobUpkeepTest, PassWithNothingToMoveLeavesNoBatch) {
    storeLocalClip("pic", QStringLiteral("used.png"), ClipKind::image);
    orphan(blob("used.png"), day);
    store().cleanupOrphanBlobs(0, Date::fromSeconds(now));
    EXPECT_TRUE(batches().isEmpty());
}

TEST_F(BlobUpkeepTest, BatchesOlderThanAWeekArePurgedWithoutFollowingLinks) {
    store();
    const QString outside = folder.path() + "/outside";
    ASSERT_TRUE(QDir().mkpath(outside));
    writeFile(outside + "/precious");
    // Both batch names carry tiny numbers, yet one batch stays: the age comes from the folder's
    // modification date, not from its name.
    const QString old = quarantine() + "/qc-1-AAAAAAAA";
    ASSERT_TRUE(QDir().mkpath(old + "/blobs"));
    writeFile(old + "/blobs/a.png");
    ASSERT_TRUE(QFile::link(outside, old + "/blobs/link-to-outside"));
    ASSERT_TRUE(QFile::link(outside, quarantine() + "/stray-link"));
    const QString recent = quarantine() + "/qc-2-BBBBBBBB";
    ASSERT_TRUE(QDir().mkpath(recent + "/thumbs"));
    // The dates are set last, because adding entries to a folder changes its modification date.
    // Eight days is past the week and six days is within it.
    setModified(old, now - 8 * day);
    setModified(quarantine() + "/stray-link", now - 8 * day);
    setModified(recent, now - 6 * day);

    store().cleanupOrphanBlobs(60, Date::fromSeconds(now));
    EXPECT_EQ(batches(), QStringList({"qc-2-BBBBBBBB"}));
    EXPECT_TRUE(exists(outside + "/precious")) << "a link is removed, never followed";
}

// Without a readable list of references every blob would look like an orphan, so the pass must
// stop before it moves a file or purges a batch.
TEST_F(BlobUpkeepTest, UnavailableStoreOrReferencesMoveAndRemoveNothing) {
    storeLocalClip("pic", QStringLiteral("used.png"), ClipKind::image);
    orphan(blob("orphan.png"), day);
    const QString old = quarantine() + "/qc-1-AAAAAAAA";
    ASSERT_TRUE(QDir().mkpath(old));
    setModified(old, now - 30 * day);

    {
        LogCapture log;
        // Renaming the table makes the query for references fail while the database itself stays
        // open. The name is restored before the later checks.
        raw().exec("ALTER TABLE clip RENAME TO clipHidden");
        store().cleanupOrphanBlobs(0, Date::fromSeconds(now));
        raw().exec("ALTER TABLE clipHidden RENAME TO clip");
        EXPECT_EQ(log.linesContaining("Sorvanta cleanup skipped: could not read blob references"), 1);
    }
    EXPECT_TRUE(exists(blob("orphan.png")));
    // The batch is 30 days old and due for purging, so its presence shows that the purge was
    // skipped as well.
    EXPECT_EQ(batches(), QStringList({"qc-1-AAAAAAAA"}));

    // A store that could not open.
    const QString brokenRoot = folder.path() + "/broken";
    // A plain file where the store folder should be keeps this store from opening.
    writeFile(brokenRoot);
    Database broken(brokenRoot);
    LogCapture log;
    broken.cleanupOrphanBlobs(0, Date::fromSeconds(now));
    EXPECT_EQ(log.linesContaining("Sorvanta cleanup skipped: database is not ready"), 1);
}

TEST_F(BlobUpkeepTest, FileThatCannotBeMovedIsLoggedAndTheOthersStillGo) {
    store();
    orphan(blob("stuck.png"), day);
    orphan(blob("free.png"), day);
    orphan(thumb("free.png"), day);
    // An immutable file cannot be renamed, so this one blob fails while its neighbours can still
    // move.
    ImmutableFile stuck(blob("stuck.png"));
    if (!stuck.active)
        GTEST_SKIP() << "cannot make a file immutable here";
    LogCapture log;
    store().cleanupOrphanBlobs(60, Date::fromSeconds(now));
    EXPECT_EQ(log.linesContaining("Sorvanta could not quarantine stuck.png: "), 1);
    EXPECT_EQ(entries(root() + "/blobs"), QStringList({"stuck.png"}));
    EXPECT_EQ(quarantined(), QStringList({"blobs/free.png", "thumbs/free.png"}));
}

// Links planted as the folders after the store opened: upkeep moves and purges nothing behind them.
TEST_F(BlobUpkeepTest, FoldersReplacedByLinksReachNothingOutside) {
    store();
    QTemporaryDir outside;
    orphan(outside.filePath("orphan.png"), day);
    // Bait for the purge: once the quarantine folder is a link to this place, an old batch seems
    // to lie in it. The file orphan.png is the bait for the blob and thumbnail folders.
    ASSERT_TRUE(QDir().mkpath(outside.filePath("qc-1-OLD")));
    setModified(outside.filePath("qc-1-OLD"), now - 30 * day);
    const QStringList before = entries(outside.path());
    for (const char* sub : {"blobs", "thumbs", "quarantine"}) {
        SCOPED_TRACE(sub);
        const QString folder = root() + "/" + sub;
        // Written before the folder is swapped, so the pass has a real orphan to move when the
        // quarantine folder is the link.
        orphan(blob("mine.png"), day);
        ASSERT_TRUE(QDir().rename(folder, folder + "-real"));
        ASSERT_TRUE(QFile::link(outside.path(), folder));
        store().cleanupOrphanBlobs(60, Date::fromSeconds(now));
        EXPECT_EQ(entries(outside.path()), before);
        EXPECT_TRUE(exists(outside.filePath("orphan.png")));
        // This removes the link, not the folder it points to, and the real folder then returns for
        // the next round.
        ASSERT_TRUE(QFile::remove(folder));
        ASSERT_TRUE(QDir().rename(folder + "-real", folder));
    }
}

// With no place to put a batch, the pass must leave the orphan where it is rather than delete it.
TEST_F(BlobUpkeepTest, QuarantineFolderThatIsNotAFolderLeavesEveryFileInPlace) {
    store();
    orphan(blob("a.png"), day);
    ASSERT_TRUE(QDir(quarantine()).removeRecursively());
    writeFile(quarantine());
    LogCapture log;
    store().cleanupOrphanBlobs(60, Date::fromSeconds(now));
    EXPECT_EQ(log.linesContaining("Sorvanta could not quarantine a.png"), 1);
    EXPECT_TRUE(exists(blob("a.png")));
}
