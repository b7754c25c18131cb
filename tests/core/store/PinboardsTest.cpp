// Pinboards: positions and colours, edits, deletion back to the history, reordering, import.
#include "StoreTestSupport.h"

using PinboardsTest = StoreTest;

namespace {

// Folds the sync row of one record into a single string, so that one comparison checks the entity
// and both flags: "pinboard:1/0" is a pinboard with a save pending and no deletion. An empty
// result means that the record has no syncMeta row, since a row that is found gives at least its
// entity and the separators.
QString pendingState(RawDatabase& raw, const QString& uuid) {
    return raw.value("SELECT entity || ':' || pendingSave || '/' || pendingDelete FROM syncMeta WHERE recordName = '" +
                     uuid + "'");
}

} // namespace

TEST_F(PinboardsTest, NewPinboardsTakeTheNextPositionAndCycleColours) {
    Database& db = store();
    QList<Pinboard> made;
    // Nine boards, P0 to P8, go one past the end of the palette. P3 at position 3 still gets
    // colour 3, while P8 at position 8 starts again at colour 0.
    for (int i = 0; i < 9; ++i)
        made.append(*db.createPinboard(QString("P%1").arg(i), std::nullopt));
    EXPECT_EQ(made[0].position, 0);
    EXPECT_EQ(made[0].colorIndex, 0);
    EXPECT_EQ(made[3].colorIndex, 3);
    EXPECT_EQ(made[8].position, 8);
    EXPECT_EQ(made[8].colorIndex, 0) << "the ninth wraps around the palette";
    // A colour that is passed in wins over the cycle: this tenth board sits at position 9, where
    // the cycle would have given 1.
    EXPECT_EQ(db.createPinboard("Chosen", 5)->colorIndex, 5);
    EXPECT_EQ(pendingState(raw(), made[0].uuid), "pinboard:1/0");
    EXPECT_EQ(db.fetchPinboards().size(), 10);
    EXPECT_EQ(db.pinboard(made[4].uuid), made[4]);
    EXPECT_EQ(db.pinboard("nope"), std::nullopt);
}

TEST_F(PinboardsTest, ListingOrdersTiesByIdAndFillsMissingUuids) {
    Database& db = store();
    // The rows go in through the raw connection to get a shared position and a NULL uuid. "b" is
    // inserted before "a" and so has the lower id, which tells a tie broken by id (B, A) from one
    // broken by name (A, B). "first" has the highest id but position 0, so position has to count
    // before id.
    raw().exec("INSERT INTO pinboard (name, position, uuid) VALUES ('b', 1, 'B'), ('a', 1, 'A'), ('first', 0, NULL)");
    const auto first = db.fetchPinboards();
    ASSERT_EQ(first.size(), 3);
    EXPECT_EQ(first[0].name, "first");
    EXPECT_EQ(first[1].uuid, "B");
    EXPECT_EQ(first[2].uuid, "A");
    EXPECT_FALSE(first[0].uuid.isEmpty());
    // Two listings and then the table itself must agree. A uuid made up afresh for each read would
    // pass the check above, but would name a different sync record each time.
    EXPECT_EQ(first[0].uuid, db.fetchPinboards()[0].uuid) << "a missing uuid is given once";
    EXPECT_EQ(raw().value("SELECT uuid FROM pinboard WHERE name = 'first'"), first[0].uuid);
}

// A pinboard without uuid (older store, archive) keeps the one it is given: renames name one sync record,
// and clips moved onto it carry it.
TEST_F(PinboardsTest, APinboardWithoutUuidGetsOneStoredUuid) {
    Database& db = store();
    raw().exec("INSERT INTO pinboard (name, position, uuid) VALUES ('Loose', 0, NULL)");
    // The board is read back through the store because the raw insert gave it no uuid, and the
    // edits below need the value the store assigned.
    Pinboard board = db.fetchPinboards().at(0);
    // Renaming three times with a fresh read in between would leave up to three syncMeta rows if
    // the uuid changed from read to read. With a stored uuid the three edits fall on one row.
    for (const char* name : {"One", "Two", "Three"}) {
        board.name = name;
        ASSERT_TRUE(db.updatePinboard(board));
        board = db.fetchPinboards().at(0);
    }
    EXPECT_EQ(raw().count("SELECT COUNT(*) FROM syncMeta WHERE entity = 'pinboard'"), 1);
    EXPECT_EQ(pendingState(raw(), board.uuid), "pinboard:1/0");

    const qint64 clip = db.insertClip(textClip("moved"), false, false).id;
    // Moving a clip writes the board's uuid into the clip's own pinboardUUID column, beside the
    // numeric pinboardID. The uuid must therefore exist by the time of the move.
    db.moveClips({clip}, board.id);
    EXPECT_EQ(raw().value(QString("SELECT pinboardUUID FROM clip WHERE id = %1").arg(clip)), board.uuid);

    // Rows that lose their uuid behind the store's back get one when it opens again.
    raw().exec("INSERT INTO pinboard (name, position, uuid) VALUES ('Later', 1, NULL)");
    reopen();
    EXPECT_EQ(raw().count("SELECT COUNT(*) FROM pinboard WHERE uuid IS NULL OR uuid = ''"), 0);
}

TEST_F(PinboardsTest, UpdatingADeletedPinboardFails) {
    Database& db = store();
    Pinboard board = *db.createPinboard("Old", std::nullopt);
    // Creating the board already marked it for saving. Clearing the table makes sure that the mark
    // checked below comes from the update.
    raw().exec("DELETE FROM syncMeta");
    board.name = "New";
    board.colorIndex = 6;
    EXPECT_TRUE(db.updatePinboard(board));
    EXPECT_EQ(db.fetchPinboards()[0], board);
    EXPECT_EQ(pendingState(raw(), board.uuid), "pinboard:1/0");

    db.deletePinboard(board.id);
    // The caller still holds a full Pinboard value, but its row is gone. updatePinboard returns
    // false and records a failure, whereas editPinboard reports a missing row without recording
    // anything.
    EXPECT_FALSE(db.updatePinboard(board));
    EXPECT_EQ(db.lastWriteFailure().value_or(""), "Database step failed: pinboard no longer exists");
}

TEST_F(PinboardsTest, DeletingReturnsClipsToTheHistory) {
    Database& db = store();
    const Pinboard board = *db.createPinboard("Board", std::nullopt);
    ClipItem plain = textClip("plain");
    ClipItem hidden = textClip("hidden");
    const qint64 plainID = db.insertClip(plain, false, false).id;
    // The third argument stores the clip as concealed, which decides below whether its return to
    // the history is marked for sync.
    const qint64 hiddenID = db.insertClip(hidden, false, true).id;
    db.moveClips({plainID, hiddenID}, board.id);
    // Both clips get a pin order first, so that the empty pinOrder after the deletion shows a
    // value being cleared and not one that was never set.
    ASSERT_TRUE(db.reorderPinnedClips(board.id, {hiddenID, plainID}));
    // Only the clip rows are dropped. The board's row keeps the pending save from its creation, so
    // the "0/1" below also shows that deleting replaces that save with a pending deletion.
    raw().exec("DELETE FROM syncMeta WHERE entity = 'clip'");

    db.deletePinboard(board.id);
    for (qint64 id : {plainID, hiddenID}) {
        const auto clip = db.fetchClip(id);
        EXPECT_FALSE(clip->pinboardID.has_value());
        EXPECT_FALSE(clip->pinOrder.has_value());
    }
    EXPECT_EQ(db.fetchUnpinnedHistoryClips().size(), 2);
    EXPECT_EQ(pendingState(raw(), plain.uuid), "clip:1/0");
    EXPECT_EQ(pendingState(raw(), hidden.uuid), "") << "concealed clips are never marked";
    EXPECT_EQ(pendingState(raw(), board.uuid), "pinboard:0/1");
    // The uuid outlives the row in deletedPinboard, which keeps a record of the deletion after the
    // board has left the pinboard table.
    EXPECT_EQ(raw().value("SELECT uuid FROM deletedPinboard"), board.uuid);
    EXPECT_TRUE(db.fetchPinboards().isEmpty());

    EXPECT_NO_THROW(db.deletePinboard(board.id)) << "an id without a pinboard is no error";
}

TEST_F(PinboardsTest, ReorderingMarksOnlyMovedPinboards) {
    Database& db = store();
    const Pinboard a = *db.createPinboard("a", std::nullopt);
    const Pinboard b = *db.createPinboard("b", std::nullopt);
    const Pinboard c = *db.createPinboard("c", std::nullopt);
    // Drops the marks left by the three creations, so that the counts below show what reordering
    // marks.
    raw().exec("DELETE FROM syncMeta");
    const quint64 before = db.dataVersion();

    // This is the order the boards already have. No position changes and nothing is marked for
    // sync, yet the data version still goes up by one.
    EXPECT_TRUE(db.reorderPinboards({a.id, b.id, c.id}));
    EXPECT_EQ(raw().count("SELECT COUNT(*) FROM syncMeta"), 0);
    EXPECT_EQ(db.dataVersion(), before + 1);

    // b moves from 1 to 0 and a from 0 to 1, which gives the two marks. The id 999 matches no
    // board and is passed over without making the call fail, and c stays at position 2 and so is
    // listed last.
    EXPECT_TRUE(db.reorderPinboards({b.id, a.id, 999}));
    EXPECT_EQ(raw().count("SELECT COUNT(*) FROM syncMeta"), 2);
    EXPECT_EQ(raw().count("SELECT COUNT(*) FROM syncMeta WHERE recordName IN ('" + a.uuid + "', '" + b.uuid + "')"), 2);
    const auto listed = db.fetchPinboards();
    EXPECT_EQ(listed[0].id, b.id);
    EXPECT_EQ(listed[1].id, a.id);
    EXPECT_EQ(listed[2].id, c.id) << "left out of the list, it keeps its position";
}

TEST_F(PinboardsTest, ReorderingPinnedClipsIgnoresOtherPinboards) {
    Database& db = store();
    const Pinboard mine = *db.createPinboard("mine", std::nullopt);
    const Pinboard other = *db.createPinboard("other", std::nullopt);
    const qint64 x = db.insertClip(textClip("x"), false, false).id;
    const qint64 y = db.insertClip(textClip("y"), false, false).id;
    const qint64 foreign = db.insertClip(textClip("foreign"), false, false).id;
    db.moveClips({x, y}, mine.id);
    db.moveClips({foreign}, other.id);
    raw().exec("DELETE FROM syncMeta");

    // The pin order is the index in the list that was passed, not a count of the clips that match:
    // y gets 0, foreign takes up 1 without being changed, and x gets 2. Gaps in the order are
    // therefore normal.
    EXPECT_TRUE(db.reorderPinnedClips(mine.id, {y, foreign, x}));
    EXPECT_EQ(db.fetchClip(y)->pinOrder, 0);
    EXPECT_EQ(db.fetchClip(x)->pinOrder, 2);
    EXPECT_FALSE(db.fetchClip(foreign)->pinOrder.has_value());
    // Unlike the order of pinboards, the order of clips within a board leaves no sync mark.
    EXPECT_EQ(raw().count("SELECT COUNT(*) FROM syncMeta"), 0);
}

TEST_F(PinboardsTest, ImportOrdersClipsAndDerivesRepeatedFingerprints) {
    Database& db = store();
    // This clip holds the fingerprint that c brings along, while a and b clash with each other
    // inside the import. Both kinds of repetition are covered.
    db.insertClip(textClip("already stored"), false, false);
    ClipItem a = textClip("same");
    ClipItem b = textClip("same");
    ClipItem c = textClip("already stored");
    const Pinboard board = db.importPinboard("Imported", 4, {a, b, c});
    EXPECT_EQ(board.name, "Imported");
    EXPECT_EQ(board.colorIndex, 4);

    const auto clips = db.fetchClips(QList<QString>{a.uuid, b.uuid, c.uuid}, false);
    ASSERT_EQ(clips.size(), 3);
    // The first clip of the list gets the highest pin order: with three clips a, b and c get 2, 1
    // and 0.
    EXPECT_EQ(clips[a.uuid].pinOrder, 2);
    EXPECT_EQ(clips[b.uuid].pinOrder, 1);
    EXPECT_EQ(clips[c.uuid].pinOrder, 0);
    EXPECT_EQ(clips[a.uuid].fingerprint, a.fingerprint);
    // The first clip with a given fingerprint keeps it. A repeated one gets a new fingerprint
    // derived from its own uuid and its old fingerprint, so two clips with the same text still end
    // up with different values.
    EXPECT_EQ(clips[b.uuid].fingerprint, Fingerprint::text("pinboard-import:" + b.uuid + ":" + b.fingerprint));
    EXPECT_EQ(clips[c.uuid].fingerprint, Fingerprint::text("pinboard-import:" + c.uuid + ":" + c.fingerprint));
    EXPECT_EQ(clips[a.uuid].pinboardID, board.id);
    EXPECT_EQ(raw().value("SELECT pinboardUUID FROM clip WHERE uuid = '" + a.uuid + "'"), board.uuid);
    // The four saves are the board and its three clips. The clip stored beforehand was inserted
    // with false as its second argument and has no mark.
    EXPECT_EQ(raw().count("SELECT COUNT(*) FROM syncMeta WHERE pendingSave = 1"), 4);
}

TEST_F(PinboardsTest, FailedImportLeavesNothingAndRecordsTheFailure) {
    Database& db = store();
    const ClipItem stored = textClip("stored");
    db.insertClip(stored, false, false);
    ClipItem clash = textClip("new text");
    clash.uuid = stored.uuid; // a uuid that is already taken
    // The import is one transaction: the clash on the uuid must also undo the board and the clip
    // "first", which on its own would have been stored. That leaves the one clip from before.
    EXPECT_THROW(db.importPinboard("Broken", 0, {textClip("first"), clash}), DatabaseError);
    EXPECT_TRUE(db.fetchPinboards().isEmpty());
    EXPECT_EQ(db.totalClipCount(), 1);
    EXPECT_TRUE(db.lastWriteFailure().value_or("").startsWith("Database step failed: UNIQUE constraint failed"));

    // The next import works as usual and starts at position 0, so the failed one has not used up a
    // position. An empty clip list is accepted and still makes a board.
    EXPECT_EQ(db.importPinboard("Empty", 1, {}).position, 0);
}
