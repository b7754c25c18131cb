// Every place where a file name enters the store refuses names that are not one plain path component.
#include "SyncTestSupport.h"

#include "core/HistoryArchiveTypes.h"
#include "core/store/SafeName.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

TEST(SafeNameTest, AcceptsOnePathComponentOfAtMost240Bytes) {
    for (const QString& name :
         {QStringLiteral("a.png"), QStringLiteral(".hidden"), QStringLiteral("..."), QStringLiteral("sync-1 2.rtf"),
          QString(240, QLatin1Char('n')), QString(80, QChar(0x20AC)) /* 80 × 3 bytes */})
        EXPECT_TRUE(SafeName::isSafe(name)) << name.toStdString();
    for (const auto& [label, name] : unsafeNames())
        EXPECT_FALSE(SafeName::isSafe(name)) << label;
}

class UnsafeNameTest : public SyncStoreTest, public ::testing::WithParamInterface<size_t> {
protected:
    QString name() const { return unsafeNames().at(GetParam()).second; }

    // What the name would reach if it were used as a path below the blob folder; made to exist so
    // that a removal would show.
    QString plantTarget() {
        QByteArray path = QFile::encodeName(root() + "/blobs/" + name());
        if (const qsizetype nul = path.indexOf('\0'); nul >= 0)
            path.truncate(nul);
        const QString target = QFile::decodeName(path);
        if (!exists(target)) {
            QDir().mkpath(QFileInfo(target).path());
            writeFile(target, "planted");
        }
        return target;
    }
};

TEST_P(UnsafeNameTest, IsRefusedWhereverItEnters) {
    Database& db = store();
    EXPECT_FALSE(db.blobFilePath(name()));
    EXPECT_FALSE(db.thumbFilePath(name()));

    // A staged attachment and a downloaded clip's blob path reject the whole page.
    const StagedSyncAttachment file = stage(name());
    try {
        db.commitSyncPage(page({}, {file}), "s");
        ADD_FAILURE() << "attachment accepted";
    } catch (const SyncDownloadError& error) {
        EXPECT_EQ(error.kind(), SyncDownloadError::Case::invalidAttachmentPath);
    }
    EXPECT_TRUE(exists(file.source));
    ClipItem downloaded = remoteClip("downloaded", ClipKind::image, name());
    try {
        db.commitSyncPage(page({RemoteSync::Clip{downloaded, {}, {}}}), "s");
        ADD_FAILURE() << "record accepted";
    } catch (const SyncDownloadError& error) {
        EXPECT_EQ(error.kind(), SyncDownloadError::Case::invalidRecord);
        EXPECT_EQ(error.detail(), downloaded.uuid);
    }
    EXPECT_FALSE(db.clipByUUID(downloaded.uuid));
    EXPECT_FALSE(db.syncCheckpoint("s"));

    // A row that already holds the name (from an older version, say) is never used as a path:
    // a remote deletion of it removes nothing outside, and a snapshot refuses it.
    const QString target = plantTarget();
    const ClipItem stored = storeLocalClip("stored", name(), ClipKind::image);
    acknowledgeAll();
    const QString dest = folder.path() + "/backup";
    QDir().mkpath(dest);
    if (name().isEmpty()) {
        // An empty blob path is no reference at all.
        EXPECT_EQ(db.snapshotHistory(dest), QStringList({"history.sqlite"}));
    } else {
        try {
            db.snapshotHistory(dest);
            ADD_FAILURE() << "snapshot accepted";
        } catch (const HistoryArchive::Failure& failure) {
            EXPECT_EQ(failure.kind(), HistoryArchive::Failure::Case::invalidArchive);
        }
    }
    db.commitSyncPage(page({RemoteSync::DeleteClip{stored.uuid}}, {}, false, "after"), "s");
    EXPECT_FALSE(db.clipByUUID(stored.uuid));
    EXPECT_TRUE(exists(target)) << target.toStdString();
    EXPECT_TRUE(exists(db.databasePath()));

    // An archive whose clip names it, even with the name among the restored files.
    const QString archivePath = folder.path() + "/archive.sqlite";
    {
        RawDatabase archive(archivePath);
        archive.exec("CREATE TABLE pinboard(id INT,name TEXT,position INT,colorIndex INT,uuid TEXT)");
        archive.exec("CREATE TABLE clip(id INT,kind TEXT,text TEXT,blobPath TEXT,sourceBundleID TEXT,"
                     "sourceAppName TEXT,createdAt NUM,pinboardID INT,fingerprint TEXT,meta TEXT,title TEXT,uuid TEXT,"
                     "pinboardUUID TEXT,origin TEXT,pinOrder INT)");
        archive.exec("CREATE TABLE upload(id INT,fingerprint TEXT,target TEXT,objectKey TEXT,publicURL TEXT,"
                     "byteSize INT,createdAt NUM,state TEXT)");
    }
    {
        // Bound, not spliced, so that NUL and quotes arrive as they are.
        sqlite3* handle = nullptr;
        ASSERT_EQ(sqlite3_open(archivePath.toUtf8().constData(), &handle), SQLITE_OK);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(handle,
                           "INSERT INTO clip (id, kind, text, blobPath, createdAt, fingerprint, uuid, origin) "
                           "VALUES (1, 'image', 'x', ?, '2023-11-14 22:13:20.000', 'f', 'U1', 'local')",
                           -1, &insert, nullptr);
        sqlite3_bind_text16(insert, 1, name().utf16(), static_cast<int>(name().size() * 2), SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE);
        sqlite3_finalize(insert);
        sqlite3_close(handle);
    }
    Database restored(folder.path() + "/restored");
    const QSet<QString> files{"blobs/" + name()};
    // An image without a blob name is not a clip the store can show: the archive is refused as invalid.
    try {
        restored.importHistory(archivePath, files);
        ADD_FAILURE() << "import accepted";
    } catch (const HistoryArchive::Failure& failure) {
        EXPECT_EQ(failure.kind(), name().isEmpty() ? HistoryArchive::Failure::Case::invalidArchive
                                                   : HistoryArchive::Failure::Case::missingAttachment);
    }
    EXPECT_FALSE(restored.syncOwnerScope());
}

INSTANTIATE_TEST_SUITE_P(Names, UnsafeNameTest, ::testing::Range<size_t>(0, unsafeNames().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             QString label = QString::fromLatin1(unsafeNames().at(info.param).first);
                             label.replace(QRegularExpression("[^A-Za-z0-9]"), "_");
                             return label.toStdString();
                         });
