// "Delete History" from the settings: every clip on no pinboard goes on a worker thread, with its files;
// pinned clips stay, and a refused deletion leaves the history whole and says so.
#include "ModelTestSupport.h"

#include "model/HistoryDeletion.h"
#include "support/Wait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

namespace {

class HistoryDeletionTest : public ModelTest {
protected:
    // The base class goes first, because the services take the addresses of its store and clock.
    void SetUp() override {
        ModelTest::SetUp();
        HistoryDeletion::Services s;
        s.database = &store();
        s.clock = &clock;
        s.historyPurged = [this](const HistoryDeletion::Purged& batch) { purged.push_back(batch); };
        deletion = std::make_unique<HistoryDeletion>(s);
    }
    // The deletion holds pointers to the store and the clock, so it is destroyed before the base
    // class takes them down.
    void TearDown() override {
        deletion.reset();
        ModelTest::TearDown();
    }
    qint64 addText(const QString& text) { return store().insertClip(textClip(text, 0), true, false).id; }
    bool stored(qint64 id) { return store().fetchClip(id).has_value(); }
    // Runs one deletion to its end; the outcomes it reported.
    QList<bool> runOnce() {
        // The spy is connected before the start, so even a very quick deletion cannot finish
        // unnoticed.
        QSignalSpy finished(deletion.get(), &HistoryDeletion::finished);
        EXPECT_TRUE(deletion->start());
        EXPECT_TRUE(deletion->isRunning());
        EXPECT_FALSE(deletion->start()) << "one deletion at a time";
        EXPECT_TRUE(waitUntil([&] { return finished.count() > 0; }));
        EXPECT_FALSE(deletion->isRunning());
        // One entry per finished signal. Comparing the whole list with a single value therefore
        // also proves that the signal came once, and a wait that timed out gives an empty list,
        // which matches neither outcome.
        QList<bool> outcomes;
        for (const QList<QVariant>& args : finished)
            outcomes << args.at(0).toBool();
        return outcomes;
    }

    // Held by pointer so that TearDown can choose the moment it is destroyed.
    std::unique_ptr<HistoryDeletion> deletion;
    // One entry per historyPurged call, in order of arrival.
    std::vector<HistoryDeletion::Purged> purged;
};

TEST_F(HistoryDeletionTest, DeletesEveryUnpinnedClipWithItsFilesAndKeepsPinnedOnes) {
    const qint64 loose = addText("loose");
    const qint64 pinned = addText("pinned");
    const std::optional<Pinboard> board = store().createPinboard(QStringLiteral("Keep"), std::nullopt);
    ASSERT_TRUE(board);
    // Only this move sets the clip apart from the loose one; both were inserted in the same way.
    store().moveClips({pinned}, board->id);
    // Starts as a text clip and is turned into an image: the text is cleared and the fingerprint
    // is taken from data instead.
    ClipItem image = textClip("picture", 0);
    image.kind = ClipKind::image;
    image.text.clear();
    image.blobPath = QStringLiteral("picture.png");
    image.fingerprint = Fingerprint::data("picture");
    const qint64 imageID = store().insertClip(image, true, false).id;
    const QString blob = store().blobsPath() + QStringLiteral("/picture.png");
    QDir().mkpath(QFileInfo(blob).path());
    QFile file(blob);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("png");
    // Closed before the deletion runs, so the bytes are written out and no handle stays open on a
    // file that is about to go.
    file.close();

    EXPECT_EQ(runOnce(), QList<bool>{true});
    EXPECT_FALSE(stored(loose));
    EXPECT_FALSE(stored(imageID));
    EXPECT_FALSE(QFile::exists(blob)) << "a deleted image's file goes with it";
    EXPECT_TRUE(stored(pinned)) << "clips on a pinboard stay";
    ASSERT_EQ(purged.size(), 1u) << "the model is told once";
    // A set, because the order of deletion does not matter. The pinned id must be missing from it.
    EXPECT_EQ(purged[0].ids, (QSet<qint64>{loose, imageID}));
}

TEST_F(HistoryDeletionTest, ARefusedDeletionRollsBackAndReportsFailure) {
    const qint64 first = addText("first");
    const qint64 second = addText("second");
    // Fires for the second clip alone. In SQLite, ABORT undoes the statement that met it but keeps
    // earlier changes of the same transaction, so clips deleted by earlier statements return only
    // if the whole transaction is rolled back. The id is put into the text because a trigger
    // cannot take bound parameters.
    raw().exec(QStringLiteral("CREATE TRIGGER refuse_delete AFTER DELETE ON clip WHEN OLD.id = %1 "
                              "BEGIN SELECT RAISE(ABORT, 'disk says no'); END")
                   .arg(second));

    EXPECT_EQ(runOnce(), QList<bool>{false});
    EXPECT_TRUE(stored(first)) << "the clip deleted before the refusal is back: one transaction";
    EXPECT_TRUE(stored(second));
    EXPECT_TRUE(purged.empty()) << "the model is not told of a deletion that did not happen";

    // With the trigger gone, the same deletion object runs again, so a failure must not leave it
    // marked as running.
    raw().exec(QStringLiteral("DROP TRIGGER refuse_delete"));
    EXPECT_EQ(runOnce(), QList<bool>{true}) << "the next attempt may succeed";
    EXPECT_FALSE(stored(first));
}

} // namespace
