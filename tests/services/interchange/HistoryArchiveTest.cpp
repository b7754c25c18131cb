/*
 * Runs backups and restores of a small clip history on real folders and checks what is left on
 * disk. A backup holds the database, the blobs, the thumbnails and a manifest that maps each
 * listed path to its digest, and a restore has to refuse a folder that doesn't agree with it. The
 * fixture fills the store, makeBackup writes a good backup from it, and tests then restore that
 * backup or a damaged copy. Refused calls must also leave no work folder behind, so most tests
 * look for leftovers at the end.
 */
#include "services/interchange/HistoryArchive.h"

#include "core/store/Database.h"
#include "services/interchange/InterchangeTestSupport.h"
#include "support/StoreFixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Case = HistoryArchive::Failure::Case;

// The failure's case, or nothing when the call did not throw a Failure.
std::optional<Case> failureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const HistoryArchive::Failure& failure) {
        return failure.kind();
    }
    return std::nullopt;
}

// QDir leaves out dot names, special files and broken links unless asked for them, so the flags
// are needed for a leftover of any sort to be seen.
QStringList workFolders(const QString& parent) {
    return QDir(parent).entryList({HistoryArchive::workFolderPrefix + QLatin1Char('*')},
                                  QDir::AllEntries | QDir::Hidden | QDir::System);
}

// lstat looks at the entry itself, so a link is not mistaken for its target. The mask keeps the
// setuid, setgid and sticky bits, which makes a comparison with 0700 exact, and -1 for a missing
// path equals no real mode.
int mode(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// The parser throws on broken JSON, so this is for manifests that are still well formed.
nlohmann::json manifestOf(const QString& backup) {
    return nlohmann::json::parse(readBytes(backup + QStringLiteral("/manifest.json")).toStdString());
}

void writeManifest(const QString& backup, const nlohmann::json& manifest) {
    writeBytes(backup + QStringLiteral("/manifest.json"), QByteArray::fromStdString(manifest.dump()));
}

// Neither path may end in a slash: from "/t/backup" the entry "/t/backup/blobs/a" leaves
// "/blobs/a", which is appended to the new root. QFile::copy doesn't overwrite, so the target
// should be a fresh folder.
void copyTree(const QString& from, const QString& to) {
    QDir().mkpath(to);
    QDirIterator it(from, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString target = to + path.mid(from.size());
        if (it.fileInfo().isDir())
            QDir().mkpath(target);
        else
            QFile::copy(path, target);
    }
}

// A history with a pinboard, a text clip on it, an image with its thumbnail and a concealed clip.
class HistoryArchiveTest : public TemporaryStoreTest {
protected:
    // Leaves three clips in the store and two files on disk. Later tests depend on these numbers
    // and on the exact bytes of the picture and its thumbnail, so a change here has to be carried
    // over to them.
    void SetUp() override {
        ASSERT_TRUE(store().isReady());
        board = *store().createPinboard(QStringLiteral("Work"), 3);
        const qint64 text = store().insertClip(storedClip(QStringLiteral("on the board")), false, false).id;
        store().moveClips({text}, board.id);
        ClipItem image = storedClip(QStringLiteral(""), ClipKind::image);
        // The blob and its thumbnail share this name in their two folders, and the fingerprint is
        // taken from the same bytes that are written to the blob.
        image.blobPath = image.uuid + QStringLiteral(".png");
        image.fingerprint = Fingerprint::data("picture bytes");
        writeBytes(store().blobsPath() + QLatin1Char('/') + *image.blobPath, "picture bytes");
        writeBytes(store().thumbsPath() + QLatin1Char('/') + *image.blobPath, "thumbnail bytes");
        imageName = *image.blobPath;
        store().insertClip(image, false, false);
        store().insertClip(storedClip(QStringLiteral("concealed one")), false, true);
    }

    QString backupPath() const { return folder.filePath(QStringLiteral("backup")); }
    QString restorePath() const { return folder.filePath(QStringLiteral("restored")); }
    // Tests call this when they need it. It works once per test, because a backup refuses a
    // destination that already exists.
    void makeBackup() { HistoryArchive::backup(store(), backupPath()); }

    Pinboard board;
    QString imageName;
};

TEST_F(HistoryArchiveTest, BackupThenRestoreBuildsASeparateDataFolder) {
    makeBackup();
    const QString backup = backupPath();
    // The empty string stands for the backup folder itself. All three folders must be open to
    // their owner only.
    for (const QString& sub : {QString(), QStringLiteral("/blobs"), QStringLiteral("/thumbs")})
        EXPECT_EQ(mode(backup + sub), 0700) << sub.toStdString();
    const nlohmann::json manifest = manifestOf(backup);
    EXPECT_EQ(manifest["version"], 1);
    const QString blobEntry = QStringLiteral("blobs/") + imageName;
    const QString thumbEntry = QStringLiteral("thumbs/") + imageName;
    // The database, one blob and one thumbnail; the text clips have no files of their own.
    ASSERT_EQ(manifest["files"].size(), 3u);
    EXPECT_EQ(manifest["files"][blobEntry.toStdString()],
              HistoryArchive::digest(backup + QLatin1Char('/') + blobEntry).toStdString());
    // The digest of the copied file equals the fingerprint of the original bytes, so the
    // manifest's value can be checked against a source other than the digest function itself.
    EXPECT_EQ(HistoryArchive::digest(backup + QLatin1Char('/') + blobEntry), Fingerprint::data("picture bytes"));
    EXPECT_TRUE(manifest["files"].contains(thumbEntry.toStdString()));
    EXPECT_TRUE(manifest["files"].contains("history.sqlite"));
    // Neither the folder beside the backup nor the live store's own folder may keep anything that
    // was used while preparing it.
    EXPECT_TRUE(workFolders(folder.path()).isEmpty());
    EXPECT_TRUE(QDir(root()).entryList({QStringLiteral(".archive-scratch-*")}, QDir::AllEntries | QDir::Hidden)
                    .isEmpty());

    HistoryArchive::restore(backup, restorePath());
    const QString restored = restorePath();
    // history.sqlite is the name inside a backup. The restored data folder must not contain it,
    // yet the Database opened on that folder below has to find the whole history.
    EXPECT_FALSE(QFile::exists(restored + QStringLiteral("/history.sqlite")));
    EXPECT_EQ(readBytes(restored + QLatin1Char('/') + blobEntry), "picture bytes");
    EXPECT_EQ(readBytes(restored + QLatin1Char('/') + thumbEntry), "thumbnail bytes");
    EXPECT_TRUE(workFolders(folder.path()).isEmpty());

    // Opening the restored folder as an ordinary store and comparing its contents shows that the
    // result is usable, not merely that files were copied.
    Database copy(restored);
    ASSERT_TRUE(copy.isReady());
    EXPECT_EQ(copy.fetchPinboards(), store().fetchPinboards());
    EXPECT_EQ(copy.fetchAllClips(false), store().fetchAllClips(false));
    EXPECT_EQ(copy.concealedClipIDs(), store().concealedClipIDs());
    // A restored history carries a scope value of its own, which tells it apart for syncing.
    EXPECT_EQ(copy.syncOwnerScope(), Database::restoredHistoryScope);
    // The live store is untouched and keeps working.
    EXPECT_EQ(store().fetchAllClips(false).size(), 3);
    EXPECT_TRUE(store().insertClip(storedClip(QStringLiteral("after")), false, false).inserted);
}

TEST_F(HistoryArchiveTest, BackupOfAnEmptyHistoryListsOnlyTheDatabase) {
    // Called by hand before a second store is opened. The test framework calls it again
    // afterwards, so TearDown must bear running twice, and the temporary folder has to stay usable
    // after the first time.
    TemporaryStoreTest::TearDown();
    Database empty(folder.filePath(QStringLiteral("empty-store")));
    const QString backup = folder.filePath(QStringLiteral("empty-backup"));
    HistoryArchive::backup(empty, backup);
    EXPECT_EQ(manifestOf(backup)["files"].size(), 1u);
    EXPECT_TRUE(QDir(backup + QStringLiteral("/blobs")).isEmpty());
    EXPECT_TRUE(QDir(backup + QStringLiteral("/thumbs")).isEmpty());
}

TEST_F(HistoryArchiveTest, BackupDestinations) {
    QDir().mkpath(folder.filePath(QStringLiteral("existing")));
    writeBytes(folder.filePath(QStringLiteral("existing/keep")), "keep");
    // Read as text, a path through this link lies outside the store, but it leads into it. The row
    // that uses it is refused only if links are resolved before the comparison.
    ASSERT_EQ(::symlink(QFile::encodeName(root()).constData(),
                        QFile::encodeName(folder.filePath(QStringLiteral("link-to-store"))).constData()),
              0);
    struct Row {
        QString destination;
        bool accepted;
    };
    // The last row begins with the same characters as the store's path but is a folder next to it.
    // A plain comparison of beginnings would refuse it, so the check has to respect where a path
    // component ends.
    const std::vector<Row> rows = {
        {root(), false},
        {root() + QStringLiteral("/inside"), false},
        {root() + QStringLiteral("/blobs/deeper"), false},
        {folder.filePath(QStringLiteral("link-to-store/inside")), false},
        {folder.filePath(QStringLiteral("existing")), false},
        {root() + QStringLiteral("-sibling"), true},
    };
    for (const Row& row : rows) {
        const auto failure = failureOf([&] { HistoryArchive::backup(store(), row.destination); });
        EXPECT_EQ(failure, row.accepted ? std::nullopt : std::optional(Case::invalidDestination))
            << row.destination.toStdString();
        // A manifest is there exactly when the backup was accepted, so a refusal can't leave
        // something that looks like a finished backup.
        EXPECT_EQ(QFileInfo::exists(row.destination + QStringLiteral("/manifest.json")), row.accepted)
            << row.destination.toStdString();
    }
    EXPECT_EQ(readBytes(folder.filePath(QStringLiteral("existing/keep"))), "keep");
    EXPECT_TRUE(workFolders(folder.path()).isEmpty());
    EXPECT_TRUE(workFolders(root()).isEmpty());
}

TEST_F(HistoryArchiveTest, RestoreRefusesEveryTamperedBackup) {
    makeBackup();
    const std::string blob = (QStringLiteral("blobs/") + imageName).toStdString();
    struct Row {
        const char* what;
        // Receives the path of a fresh copy of the good backup and damages it in one way.
        std::function<void(const QString& backup)> tamper;
        // The last row alone expects something else: its manifest is well formed and its listed
        // files are intact, but a clip in the database names a blob that is no longer listed.
        Case expected = Case::invalidArchive;
    };
    // Turns a change to the parsed manifest into a step that loads, edits and writes it back. The
    // inner lambda copies edit, because the parameter is gone by the time the row runs.
    const auto editManifest = [](std::function<void(nlohmann::json&)> edit) {
        return [edit](const QString& backup) {
            nlohmann::json manifest = manifestOf(backup);
            edit(manifest);
            writeManifest(backup, manifest);
        };
    };
    const auto listed = [&](const QString& backup) { return backup + QLatin1Char('/') + QString::fromStdString(blob); };
    // Each row breaks one thing, so that a refusal can be put down to it. "picture bytez" is as
    // long as the original, which means that a comparison of sizes would miss it and only the
    // digest tells them apart.
    const std::vector<Row> rows = {
        {"version 2", editManifest([](auto& m) { m["version"] = 2; })},
        {"version as text", editManifest([](auto& m) { m["version"] = "1"; })},
        {"no files", editManifest([](auto& m) { m["files"] = nlohmann::json::object(); })},
        {"no database entry", editManifest([](auto& m) { m["files"].erase("history.sqlite"); })},
        {"names the manifest", editManifest([](auto& m) { m["files"]["manifest.json"] = std::string(64, '0'); })},
        {"three parts", editManifest([](auto& m) { m["files"]["blobs/a/b"] = std::string(64, '0'); })},
        {"other folder", editManifest([](auto& m) { m["files"]["other/a"] = std::string(64, '0'); })},
        {"empty name", editManifest([](auto& m) { m["files"]["blobs/"] = std::string(64, '0'); })},
        {"dot-dot name", editManifest([](auto& m) { m["files"]["blobs/.."] = std::string(64, '0'); })},
        {"upper-case digest", editManifest([&](auto& m) {
             // The value stays the same and only the case of its letters changes, so the digest
             // must be compared or checked in its exact written form. The template keyword is
             // required because m is a generic parameter.
             m["files"][blob] = QString::fromStdString(m["files"][blob].template get<std::string>())
                                    .toUpper()
                                    .toStdString();
         })},
        {"listed file missing", [&](const QString& b) { QFile::remove(listed(b)); }},
        {"one byte changed", [&](const QString& b) { writeBytes(listed(b), "picture bytez"); }},
        {"database changed",
         [&](const QString& b) {
             // ReadWrite keeps the existing content, so one byte is overwritten in place and the
             // file's size stays as it was.
             QFile file(b + QStringLiteral("/history.sqlite"));
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             file.seek(100);
             file.write("x");
         }},
        {"listed file is a link",
         [&](const QString& b) {
             // The target holds the right bytes and lies in the same backup, so its digest would
             // match. The entry has to be refused for being a link.
             const QString target = b + QStringLiteral("/elsewhere.png");
             QFile::rename(listed(b), target);
             ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(listed(b)).constData()), 0);
         }},
        {"listed file is a FIFO",
         [&](const QString& b) {
             // Opening a FIFO for reading normally waits until somebody writes to it. A restore
             // that opened the entry without regard to its type could hang here instead of
             // failing.
             QFile::remove(listed(b));
             ASSERT_EQ(::mkfifo(QFile::encodeName(listed(b)).constData(), 0600), 0);
         }},
        {"blobs folder is a link",
         [&](const QString& b) {
             // The link's target is relative and resolves within the backup, so each listed path
             // still leads to the right bytes. Checking just the last component of a path would
             // not notice the change.
             QDir().rename(b + QStringLiteral("/blobs"), b + QStringLiteral("/real-blobs"));
             ASSERT_EQ(::symlink("real-blobs", QFile::encodeName(b + QStringLiteral("/blobs")).constData()), 0);
         }},
        {"manifest is a link",
         [&](const QString& b) {
             // The manifest can still be read through the link with unchanged content, so it too
             // must be refused for what it is.
             QFile::rename(b + QStringLiteral("/manifest.json"), b + QStringLiteral("/real.json"));
             ASSERT_EQ(::symlink("real.json", QFile::encodeName(b + QStringLiteral("/manifest.json")).constData()), 0);
         }},
        {"manifest missing", [](const QString& b) { QFile::remove(b + QStringLiteral("/manifest.json")); }},
        {"manifest not JSON", [](const QString& b) { writeBytes(b + QStringLiteral("/manifest.json"), "{\"files\":"); }},
        {"manifest over its size bound",
         [](const QString& b) {
             // truncate lengthens the file to one byte over the bound without the test having to
             // write that much.
             ASSERT_EQ(::truncate(QFile::encodeName(b + QStringLiteral("/manifest.json")).constData(),
                                  InputLimits::maxArchiveManifestBytes + 1),
                       0);
         }},
        {"a clip's blob not listed", editManifest([&](auto& m) { m["files"].erase(blob); }),
         Case::missingAttachment},
    };
    int index = 0;
    for (const Row& row : rows) {
        // Copy and destination share a number, which is raised only in the second line: tampered-0
        // goes with out-0. Damage from one row can't reach the next.
        const QString copy = folder.filePath(QStringLiteral("tampered-%1").arg(index));
        const QString destination = folder.filePath(QStringLiteral("out-%1").arg(index++));
        copyTree(backupPath(), copy);
        row.tamper(copy);
        const auto failure = failureOf([&] { HistoryArchive::restore(copy, destination); });
        EXPECT_EQ(failure, std::optional(row.expected)) << row.what;
        EXPECT_FALSE(QFileInfo::exists(destination)) << row.what;
        EXPECT_TRUE(workFolders(folder.path()).isEmpty()) << row.what;
    }

    // An unlisted file beside the listed ones changes nothing.
    const QString extra = folder.filePath(QStringLiteral("with-extra"));
    copyTree(backupPath(), extra);
    writeBytes(extra + QStringLiteral("/blobs/unlisted.png"), "whatever");
    HistoryArchive::restore(extra, folder.filePath(QStringLiteral("from-extra")));
    // Only what the manifest lists is copied, so a stray file neither stops the restore nor
    // travels with it.
    EXPECT_FALSE(QFileInfo::exists(folder.filePath(QStringLiteral("from-extra/blobs/unlisted.png"))));
}

// Every listed file is measured before the first is copied: the count, each file and the total at, under and
// over their bounds.
TEST_F(HistoryArchiveTest, RestoreBoundsWhatTheBackupLists) {
    makeBackup();
    // Measured instead of written as a number, since the size of the database file depends on its
    // schema and on SQLite.
    const qint64 database = QFileInfo(backupPath() + QStringLiteral("/history.sqlite")).size();
    const qint64 largest = QByteArray("thumbnail bytes").size(); // the larger of the blob and its thumbnail
    // The two small files have 15 and 13 bytes, so the total is the database plus 28.
    const qint64 total = database + largest + QByteArray("picture bytes").size();
    using Limits = HistoryArchive::RestoreLimits;
    struct Row {
        const char* what;
        // In this order: the number of files, the size of the database, the size of each other
        // file and the size of all together.
        Limits limits;
        bool restored;
    };
    // Each refused row lowers one bound by one and leaves the rest met exactly, so only that bound
    // can be the cause. With 14 bytes allowed per file, for example, the picture of 13 still
    // passes and the thumbnail of 15 does not.
    const std::vector<Row> rows = {
        {"every bound met exactly", Limits{3, database, largest, total}, true},
        {"every bound one above", Limits{4, database + 1, largest + 1, total + 1}, true},
        {"one file too many", Limits{2, database, largest, total}, false},
        {"the database one byte over", Limits{3, database - 1, largest, total}, false},
        {"the thumbnail one byte over", Limits{3, database, largest - 1, total}, false},
        {"all of them one byte over", Limits{3, database, largest, total - 1}, false},
    };
    int index = 0;
    for (const Row& row : rows) {
        const QString destination = folder.filePath(QStringLiteral("bounded-%1").arg(index++));
        const auto failure = failureOf([&] { HistoryArchive::restore(backupPath(), destination, row.limits); });
        EXPECT_EQ(failure, row.restored ? std::nullopt : std::optional(Case::invalidArchive)) << row.what;
        EXPECT_EQ(QFileInfo::exists(destination), row.restored) << row.what;
        EXPECT_TRUE(workFolders(folder.path()).isEmpty()) << row.what;
    }

    // With the program's own bounds: a listed picture of a sparse 512 MB and one byte is refused by its size.
    const QString sparse = folder.filePath(QStringLiteral("sparse"));
    copyTree(backupPath(), sparse);
    // Lengthening with truncate leaves a hole in the file, so the test needs hardly any disk space
    // for it.
    ASSERT_EQ(::truncate(QFile::encodeName(sparse + QStringLiteral("/blobs/") + imageName).constData(),
                         InputLimits::maxBlobBytes + 1),
              0);
    EXPECT_EQ(failureOf([&] { HistoryArchive::restore(sparse, folder.filePath(QStringLiteral("from-sparse"))); }),
              std::optional(Case::invalidArchive));
}

TEST_F(HistoryArchiveTest, RestoreDestinations) {
    makeBackup();
    QDir().mkpath(folder.filePath(QStringLiteral("taken")));
    writeBytes(folder.filePath(QStringLiteral("taken/keep")), "keep");
    // A folder already in use, the live store itself and a place inside the backup being read. The
    // last doesn't exist yet, so it must be refused for where it lies.
    for (const QString& destination : {folder.filePath(QStringLiteral("taken")), root(),
                                       backupPath() + QStringLiteral("/inside")}) {
        EXPECT_EQ(failureOf([&] { HistoryArchive::restore(backupPath(), destination); }),
                  std::optional(Case::invalidDestination))
            << destination.toStdString();
    }
    EXPECT_EQ(readBytes(folder.filePath(QStringLiteral("taken/keep"))), "keep");
    EXPECT_TRUE(workFolders(folder.path()).isEmpty());
}

TEST_F(HistoryArchiveTest, PublishNeverReplacesAnItemThatAppearsMeanwhile) {
    const QString destination = folder.filePath(QStringLiteral("contested"));
    const auto failure = failureOf([&] {
        // The callback fills a work folder, and publish moves it to the destination after the
        // callback returns. Creating the destination in here therefore falls between any check
        // made at the start and the final move, which must itself refuse a name that is taken.
        HistoryArchive::publish(destination, [&](const QString& work) {
            writeBytes(work + QStringLiteral("/ours"), "ours");
            // Another program takes the name while we prepare: an empty folder, which rename() would replace.
            QDir().mkdir(destination);
        });
    });
    EXPECT_EQ(failure, std::optional(Case::invalidDestination));
    // The other program's folder has not received our file, and the prepared work folder is
    // cleaned up although the move failed.
    EXPECT_TRUE(QDir(destination).isEmpty());
    EXPECT_TRUE(workFolders(folder.path()).isEmpty());
}

} // namespace
