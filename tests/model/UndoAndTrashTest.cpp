/*
 * Follows deleted clips through the trash and back. ClipTrash::keep moves blobs and thumbnails
 * into a trash folder; an undo entry then either puts them back with their rows or, once evicted
 * or cleared, purges them for good. The tests cover the file moves, the names allowed as path
 * parts, the limit and order of the undo stack, and a full restore of rows, boards and
 * concealment. The last one restores into a second store, which must leave the model alone.
 */
#include "ModelTestSupport.h"

#include "model/ClipTrash.h"
#include "model/commands/ClipRestore.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <utime.h>

namespace {
// The file is flushed and closed when the helper returns, so its bytes are on hand for the next
// call.
void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}
// A missing file and an empty one both read as empty, so the tests give their files some content.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
// Sets a time in 2001, far older than the orphan grace, so a file that kept it would be swept.
void makeOld(const QString& path) {
    struct utimbuf times {
        1'000'000'000, 1'000'000'000
    };
    ::utime(QFile::encodeName(path).constData(), &times);
}
} // namespace

// The path helpers use the database pointer directly, so tests call store() before they build a
// path.
class TrashTest : public ModelTest {
protected:
    QString blob(const QString& name) const { return database->blobsPath() + u'/' + name; }
    QString thumb(const QString& name) const { return database->thumbsPath() + u'/' + name; }
    QString trashed(const QString& name) const { return ClipTrash::trashPath(*database) + u'/' + name; }
    // Thumbnails share their blob's name, so the trash keeps them in a subfolder where the two
    // cannot collide.
    QString trashedThumb(const QString& name) const {
        return ClipTrash::trashPath(*database) + QStringLiteral("/thumbs/") + name;
    }
    void addBlob(const QString& name, const QByteArray& bytes, bool withThumb = true) {
        writeFile(blob(name), bytes);
        if (withThumb)
            writeFile(thumb(name), "thumb:" + bytes);
    }
    // The fingerprint comes from the name, so images with different names count as different
    // content.
    ClipItem imageClip(const QString& name, double secondsAgo = 0) {
        ClipItem clip = textClip(name, secondsAgo);
        clip.kind = ClipKind::image;
        clip.text.clear();
        clip.blobPath = name;
        clip.fingerprint = Fingerprint::data(name.toUtf8());
        return clip;
    }
};

TEST_F(TrashTest, KeepMovesBlobsAndThumbnailsOnce) {
    store();
    addBlob("a.png", "A");
    addBlob("b.png", "B", false);
    writeFile(thumb("missing.png"), "orphan thumb");
    writeFile(trashed("b.png"), "older B");

    // Covers four situations in one call: a blob with a thumbnail, one whose name is already in
    // the trash, a repeated name, and a thumbnail whose blob is missing.
    const QList<QString> kept = ClipTrash::keep({"a.png", "b.png", "a.png", "missing.png"}, *database);
    // Sorted because the order of the returned names is not part of what is checked.
    QList<QString> sorted = kept;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (QList<QString>{"a.png", "b.png"})) << "each moved blob once; the missing one is left out";
    EXPECT_FALSE(QFile::exists(blob("a.png")));
    EXPECT_EQ(readFile(trashed("a.png")), "A");
    EXPECT_EQ(readFile(trashedThumb("a.png")), "thumb:A");
    EXPECT_EQ(readFile(trashed("b.png")), "B") << "a newer trashed copy replaces the older";
    EXPECT_EQ(readFile(trashedThumb("missing.png")), "orphan thumb") << "the thumbnail moves without its blob";

    // Put back: never over an existing file.
    writeFile(blob("b.png"), "new B");
    // The place of a.png is free, so it returns with its thumbnail. b.png is occupied again, so
    // the trashed copy stays where it is.
    ClipTrash::putBack({"a.png", "b.png"}, *database);
    EXPECT_EQ(readFile(blob("a.png")), "A");
    EXPECT_EQ(readFile(thumb("a.png")), "thumb:A");
    EXPECT_EQ(readFile(blob("b.png")), "new B");
    EXPECT_EQ(readFile(trashed("b.png")), "B");

    ClipTrash::purge({"b.png", "missing.png"}, *database);
    EXPECT_FALSE(QFile::exists(trashed("b.png")));
    EXPECT_FALSE(QFile::exists(trashedThumb("missing.png")));

    ClipTrash::empty(*database);
    EXPECT_FALSE(QFileInfo::exists(ClipTrash::trashPath(*database)));
    ClipTrash::empty(*database); // no folder: nothing to do
}

// Names come from rows and records: one that is not a single safe component touches nothing.
TEST_F(TrashTest, UnsafeNamesAreNeverUsedAsPaths) {
    store();
    const QString outside = root() + QStringLiteral("/precious");
    writeFile(outside, "keep me");
    // The trash folder lies directly below root(), so "../precious2" joined to it would reach this
    // file if the name were accepted.
    writeFile(ClipTrash::trashPath(*database) + QStringLiteral("/../precious2"), "keep me too");
    const QList<QString> names = {"../precious", "../../store/precious", "", ".", "..", "a/b"};
    EXPECT_TRUE(ClipTrash::keep(names, *database).isEmpty());
    ClipTrash::putBack(names, *database);
    // Purging deletes, so a name that climbed out of the trash here would cost the file itself.
    ClipTrash::purge({"../precious2", "../precious"}, *database);
    EXPECT_EQ(readFile(outside), "keep me");
    EXPECT_EQ(readFile(root() + QStringLiteral("/precious2")), "keep me too");
}

// A uuid made of plain characters is used unchanged as a path component. One with a slash, a blank
// or a non-ASCII letter, a dot name or an empty one is replaced by its 64-character fingerprint,
// so the result can still name a file.
TEST(ClipPaths, UuidComponents) {
    struct Case {
        const char* uuid;
        bool kept;
    };
    const Case cases[] = {
        {"0F3C2A9E-1B2D-4C5E-8F90-A1B2C3D4E5F6", true},
        {"clip_1.v2", true},
        {"../etc", false},
        {"a/b", false},
        {"..", false},
        {".", false},
        {"", false},
        {"name with blank", false},
        {"caf\xC3\xA9", false},
    };
    for (const Case& c : cases) {
        const QString uuid = QString::fromUtf8(c.uuid);
        const QString component = ClipPaths::uuidComponent(uuid);
        if (c.kept) {
            EXPECT_EQ(component, uuid) << c.uuid;
        } else {
            EXPECT_EQ(component, Fingerprint::text(uuid)) << c.uuid;
            EXPECT_EQ(component.size(), 64);
        }
    }
}

// A file put back is stamped now, so an orphan sweep that runs before its row returns keeps it.
TEST_F(TrashTest, PutBackFilesSurviveAnOrphanSweep) {
    store();
    addBlob("old.png", "O");
    makeOld(blob("old.png"));
    makeOld(thumb("old.png"));
    ASSERT_EQ(ClipTrash::keep({"old.png"}, *database), QList<QString>{"old.png"});
    ClipTrash::putBack({"old.png"}, *database);
    // No row refers to old.png, so only its fresh time keeps it from the sweep. Real time is
    // passed because the files were stamped by the system and not by the test clock.
    database->cleanupOrphanBlobs(Database::defaultOrphanGraceInterval, Date::now());
    EXPECT_EQ(readFile(blob("old.png")), "O");
    EXPECT_EQ(readFile(thumb("old.png")), "thumb:O");
}

TEST_F(TrashTest, UndoLimitEvictsTheOldestAndReleasesItsFiles) {
    store();
    std::vector<int> discarded;
    std::vector<int> undone;
    for (int i = 0; i < 20; ++i) {
        const QString name = QStringLiteral("f%1.png").arg(i);
        addBlob(name, name.toUtf8());
        const QList<QString> kept = ClipTrash::keep({name}, *database);
        // The second argument runs when the entry is dropped unused, the third when it is undone.
        // The loop variables i and kept are captured by value, because the callbacks run after
        // their iteration has ended.
        model->registerUndo(
            QStringLiteral("Delete"),
            [&, i, kept] {
                discarded.push_back(i);
                ClipTrash::purge(kept, *database);
            },
            [&, i] {
                undone.push_back(i);
                return true;
            });
    }
    EXPECT_EQ(model->undoStack().size(), 20);
    EXPECT_TRUE(discarded.empty());
    EXPECT_TRUE(QFile::exists(trashed("f0.png")));

    // The twenty-first entry pushes out number 0, whose discard purges f0.png and its thumbnail.
    // This entry owns no files and so passes no discard.
    model->registerUndo(QStringLiteral("Edit"), nullptr, [] { return true; });
    EXPECT_EQ(model->undoStack().size(), 20) << "twenty, not twenty-one";
    EXPECT_EQ(discarded, std::vector<int>{0});
    EXPECT_FALSE(QFile::exists(trashed("f0.png")));
    EXPECT_FALSE(QFile::exists(trashedThumb("f0.png")));
    EXPECT_TRUE(QFile::exists(trashed("f1.png")));
    EXPECT_EQ(model->undoStack().first().label, QStringLiteral("Delete"));
    EXPECT_EQ(model->undoStack().last().label, QStringLiteral("Edit"));

    // Undo runs the newest entry; its discard never runs.
    model->undoLast();
    // The first call undid "Edit", which records nothing; this one undoes "Delete" number 19.
    model->undoLast();
    EXPECT_EQ(undone, std::vector<int>{19});
    EXPECT_EQ(discarded, std::vector<int>{0});
    ASSERT_EQ(status.shown.size(), 2u);
    EXPECT_EQ(status.shown[1].message, QStringLiteral("Undo Delete"));
    EXPECT_EQ(status.shown[1].symbol, QStringLiteral("arrow.uturn.backward"));
    EXPECT_EQ(status.shown[1].tint, StatusTint::neutral);
    EXPECT_DOUBLE_EQ(status.shown[1].duration, 2.6);

    // Clearing discards every remaining entry once, oldest first.
    model->clearUndoStack();
    // Number 0 was evicted earlier and 19 was undone, so clearing adds 1 to 18.
    std::vector<int> expected = {0};
    for (int i = 1; i < 19; ++i)
        expected.push_back(i);
    EXPECT_EQ(discarded, expected);
    EXPECT_TRUE(model->undoStack().isEmpty());
    FieldSpy spy(*model);
    model->clearUndoStack();
    EXPECT_EQ(spy.total(), 0) << "clearing an empty stack does nothing";
}

TEST_F(TrashTest, UndoOnAnEmptyStackBeepsAndAnEmptyUndoSaysSo) {
    model->undoLast();
    EXPECT_EQ(status.beeps, 1);
    EXPECT_TRUE(status.shown.empty());

    // An action that returns false reports that it changed nothing, which earns a message but no
    // second beep.
    model->registerUndo(QStringLiteral("Rename"), nullptr, [] { return false; });
    model->undoLast();
    ASSERT_EQ(status.shown.size(), 1u);
    EXPECT_EQ(status.shown[0].message, QStringLiteral("Nothing was undone."));
    EXPECT_EQ(status.beeps, 1);
}

// Deleting with the trash, then restoring through the undo entry, brings back rows and files.
TEST_F(TrashTest, RestoreBringsBackRowsFilesPinboardsAndConcealment) {
    const std::optional<Pinboard> kept = store().createPinboard(QStringLiteral("Kept"), std::nullopt);
    const std::optional<Pinboard> doomed = store().createPinboard(QStringLiteral("Doomed"), std::nullopt);
    ASSERT_TRUE(kept && doomed);

    addBlob("pic.png", "PIC");
    ClipItem image = imageClip("pic.png", 30);
    ClipItem pinned = textClip("pinned text", 20);
    ClipItem orphaned = textClip("was on a deleted board", 10);
    ClipItem secret = textClip("hunter2", 5);
    QList<qint64> ids;
    ids << store().insertClip(image, true, false).id << store().insertClip(pinned, true, false).id
        << store().insertClip(orphaned, true, false).id << store().insertClip(secret, false, true).id;
    store().moveClips({ids[1], ids[2]}, kept->id);
    store().moveClips({ids[2]}, doomed->id);
    store().setClipPinOrder(ids[1], 3);
    store().insertClip(textClip("another kept one", 1), true, false);
    refreshNow(false);

    // What a delete command keeps for its undo.
    QList<ClipItem> deleted;
    // The rows are copied while they still exist, since the restore works from these copies.
    for (qint64 id : ids)
        deleted << *store().fetchClip(id);
    ASSERT_EQ(deleted[1].pinboardID, kept->id);
    ASSERT_EQ(deleted[1].pinOrder, 3);
    // Concealment is handed over separately, keyed by uuid.
    const QSet<QString> concealed = {secret.uuid};
    // deleteClips returns the blob names its rows used, and keep moves those files to the trash.
    const QList<QString> blobs = ClipTrash::keep(store().deleteClips(ids), store());
    ASSERT_EQ(blobs, QList<QString>{"pic.png"});
    // Deleted after the clips were copied, so deleted[2] still names a board that no longer
    // exists.
    store().deletePinboard(doomed->id);
    refreshNow();
    // Drops the requests made during setup, so what follows counts the restore alone.
    log.syncDelays.clear();

    ASSERT_TRUE(model->commands().deletion.restore(deleted, blobs, concealed));
    EXPECT_EQ(readFile(blob("pic.png")), "PIC");
    EXPECT_EQ(readFile(thumb("pic.png")), "thumb:PIC");
    // Four clips come back, but recognition and sync are each requested once.
    EXPECT_EQ(recognitionRequests, std::vector<double>{0});
    EXPECT_EQ(log.syncDelays, std::vector<double>{5});

    // Looks clips up by uuid, so the checks do not depend on a restored row getting its former id.
    auto restoredByUUID = [&](const ClipItem& original) { return store().clipByUUID(original.uuid); };
    const auto back = restoredByUUID(deleted[1]);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->pinboardID, kept->id);
    EXPECT_EQ(back->pinOrder, deleted[1].pinOrder);
    const auto loose = restoredByUUID(deleted[2]);
    ASSERT_TRUE(loose);
    EXPECT_FALSE(loose->pinboardID) << "its pinboard is gone: back in the history";
    // A pin order means something only on a board, so it goes along with it.
    EXPECT_FALSE(loose->pinOrder);
    const auto hidden = restoredByUUID(deleted[3]);
    ASSERT_TRUE(hidden);
    EXPECT_TRUE(store().isClipConcealed(hidden->id));
    EXPECT_EQ(restoredByUUID(deleted[0])->createdAt, deleted[0].createdAt);

    // The newest restored clip is focused once the refresh lands.
    settle();
    // The concealed clip is 5 seconds old, the newest of those restored. The clip that was never
    // deleted is 1 second old, so focus follows the restore and not the newest row.
    EXPECT_EQ(model->selectionOrder(), QList<qint64>{hidden->id});
    EXPECT_FALSE(model->pendingFocusID);

    // Concealed clips alone ask for no sync; texts alone ask for no recognition.
    const QList<QString> none;
    // Deleted again so that the next restore has something to insert.
    store().deleteClips({hidden->id});
    log.syncDelays.clear();
    recognitionRequests.clear();
    ASSERT_TRUE(model->commands().deletion.restore({deleted[3]}, none, concealed));
    EXPECT_TRUE(log.syncDelays.empty());
    EXPECT_TRUE(recognitionRequests.empty());
}

// Restoring into another store changes its rows but tells nobody and refreshes nothing.
TEST_F(TrashTest, RestoreIntoAnotherStoreStaysQuiet) {
    QTemporaryDir otherFolder;
    Database other(otherFolder.path() + QStringLiteral("/other"));
    ClipItem clip = textClip("elsewhere");
    // An unchanged generation afterwards shows that no refresh was started.
    const quint64 generation = model->refreshGeneration();
    // Calls the restore function itself, with no blobs and nothing concealed, instead of going
    // through the model's command.
    ASSERT_TRUE(ClipRestore::restore({clip}, {}, {}, other).anyStored);
    EXPECT_TRUE(other.clipByUUID(clip.uuid));
    EXPECT_FALSE(store().clipByUUID(clip.uuid));
    EXPECT_EQ(model->refreshGeneration(), generation);
    EXPECT_TRUE(log.syncDelays.empty());
}
