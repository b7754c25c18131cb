// Pending records, acknowledgements, owner scope, checkpoints and the full-download scan.
#include "SyncTestSupport.h"

#include <QDir>

namespace {

// Hands back a copy of the record as it stood at this read, so a test can change the row
// afterwards and then present the outdated copy to the store. An empty result does not mean that
// syncMeta has no such row: rows with neither pending flag set are not listed by pendingRecords().
std::optional<Database::PendingSyncRecord> pendingFor(Database& db, const QString& recordName) {
    for (const Database::PendingSyncRecord& record : db.pendingRecords()) {
        if (record.recordName == recordName)
            return record;
    }
    return std::nullopt;
}

// E sits in a non-deduced position (E::Case), so callers have to name the exception type. The
// result is false both when nothing is thrown and when the kind differs; an exception of another
// type passes through and fails the test.
template <class E> bool throwsKind(const std::function<void()>& call, typename E::Case kind) {
    try {
        call();
    } catch (const E& error) {
        return error.kind() == kind;
    }
    return false;
}

} // namespace

using SyncBookkeepingTest = SyncStoreTest;

// An acknowledgement counts for the state that was read, identified by its mutationID. The edit
// gives the row a new mutationID, so the first acknowledgement matches nothing and the second,
// made from a fresh read, settles the record.
TEST_F(SyncBookkeepingTest, SaveAcknowledgedForAnOlderReadLeavesTheNewerChangePending) {
    const ClipItem clip = storeLocalClip("draft");
    const auto uploaded = pendingFor(store(), clip.uuid);
    ASSERT_TRUE(uploaded);
    EXPECT_EQ(uploaded->entity, SyncEntity::clip);
    EXPECT_TRUE(uploaded->pendingSave);
    EXPECT_FALSE(uploaded->systemFields);

    // The user edits the clip while its upload is in flight.
    ASSERT_TRUE(store().updateClipTitle(clip.id, QStringLiteral("edited")));
    // Read after the title edit, so that the comparison below covers the acknowledgement alone.
    const quint64 version = store().dataVersion();
    store().acknowledgeSyncSave(*uploaded, "fields-1");
    const auto afterStale = pendingFor(store(), clip.uuid);
    ASSERT_TRUE(afterStale) << "the newer state must still go up";
    EXPECT_NE(afterStale->mutationID, uploaded->mutationID);
    EXPECT_FALSE(afterStale->systemFields) << "the stale acknowledgement must not store its fields";
    EXPECT_EQ(store().dataVersion(), version) << "single statements leave the data version alone";

    store().acknowledgeSyncSave(*afterStale, "fields-2");
    EXPECT_FALSE(pendingFor(store(), clip.uuid));
    // Read through SQL because the settled record no longer shows up among the pending ones,
    // although its row stays and holds the stored fields.
    EXPECT_EQ(raw().value("SELECT systemFields FROM syncMeta WHERE recordName = '" + clip.uuid + "'"), "fields-2");
    EXPECT_EQ(raw().value("SELECT skipReason FROM syncMeta WHERE recordName = '" + clip.uuid + "'"), "NULL");
}

TEST_F(SyncBookkeepingTest, DeletionAcknowledgementsMatchOnlyTheirOwnState) {
    const ClipItem clip = storeLocalClip("to delete");
    // Gives the clip system fields of the form "fields-" plus its uuid; the deletion below has to
    // carry these same fields.
    acknowledgeAll();
    store().deleteClips({clip.id});
    const auto deletion = pendingFor(store(), clip.uuid);
    ASSERT_TRUE(deletion);
    ASSERT_TRUE(deletion->pendingDelete);
    EXPECT_EQ(deletion->systemFields.value_or(QByteArray()), QByteArray("fields-") + clip.uuid.toUtf8());

    // A save acknowledgement never clears a pending deletion, even with the right mutation id.
    store().acknowledgeSyncSave(*deletion, "other");
    EXPECT_TRUE(pendingFor(store(), clip.uuid).value_or(Database::PendingSyncRecord{}).pendingDelete);

    // The record saved again before the deletion is acknowledged: the new save stays.
    raw().exec("UPDATE syncMeta SET pendingSave = 1, pendingDelete = 0, mutationID = 'resaved' WHERE recordName = '" +
               clip.uuid + "'");
    // Both the flags and the mutationID of the row now differ from the deletion that was read, so
    // the row must survive.
    store().clearSyncMeta(*deletion);
    EXPECT_EQ(raw().count("SELECT COUNT(*) FROM syncMeta WHERE recordName = '" + clip.uuid + "'"), 1);

    // Puts the row back to exactly the state that was read. Now the acknowledgement matches, and
    // it removes the whole row instead of just clearing the flag.
    raw().exec("UPDATE syncMeta SET pendingSave = 0, pendingDelete = 1, mutationID = '" + deletion->mutationID +
               "' WHERE recordName = '" + clip.uuid + "'");
    store().clearSyncMeta(*deletion);
    EXPECT_EQ(raw().count("SELECT COUNT(*) FROM syncMeta WHERE recordName = '" + clip.uuid + "'"), 0);
}

TEST_F(SyncBookkeepingTest, SkipCountsOnlyTooLargeAndALaterChangeMakesTheRecordPendingAgain) {
    const ClipItem big = storeLocalClip("big");
    const ClipItem odd = storeLocalClip("odd");
    const auto bigRecord = pendingFor(store(), big.uuid);
    ASSERT_TRUE(bigRecord);
    EXPECT_EQ(store().skippedSyncCount(), 0);

    // Both skips take their record off the pending list, but the count looks at the reason: two
    // records are skipped and the count is 1.
    store().skipSync(*bigRecord, QStringLiteral("too_large"));
    store().skipSync(*pendingFor(store(), odd.uuid), QStringLiteral("other"));
    EXPECT_EQ(store().skippedSyncCount(), 1);
    EXPECT_FALSE(pendingFor(store(), big.uuid));
    EXPECT_FALSE(pendingFor(store(), odd.uuid));

    // The edit drops the skip reason as well as making the record pending, so the count falls from
    // 1 to 0 while "odd" stays skipped and uncounted.
    ASSERT_TRUE(store().updateClipTitle(big.id, QStringLiteral("renamed")));
    EXPECT_EQ(store().skippedSyncCount(), 0);
    const auto again = pendingFor(store(), big.uuid);
    ASSERT_TRUE(again);
    // A skip decided for the older state matches nothing.
    store().skipSync(*bigRecord, QStringLiteral("too_large"));
    EXPECT_EQ(store().skippedSyncCount(), 0);
    EXPECT_TRUE(pendingFor(store(), big.uuid));
}

TEST_F(SyncBookkeepingTest, PendingRecordsReadEntitiesAndFieldsAsStored) {
    // The store opens on first use; this call makes sure its tables exist before rows are written
    // to them directly.
    store();
    // One row for each case: P has system fields and a pending save, C a pending deletion, W an
    // unknown entity that is read as a clip, and Q no pending flag, which keeps it out of the
    // result.
    raw().exec("INSERT INTO syncMeta (recordName, entity, systemFields, pendingSave, pendingDelete, mutationID) VALUES "
               "('P', 'pinboard', x'0102', 1, 0, 'm1'), ('C', 'clip', NULL, 0, 1, 'm2'), "
               "('W', 'weird', NULL, 1, 0, 'm3'), ('Q', 'pinboard', NULL, 0, 0, 'm4')");
    QStringList seen;
    for (const Database::PendingSyncRecord& record : store().pendingRecords()) {
        seen.append(QStringLiteral("%1:%2:%3:%4:%5:%6")
                        .arg(record.recordName, SyncEntities::rawValue(record.entity))
                        .arg(record.pendingSave)
                        .arg(record.pendingDelete)
                        .arg(record.systemFields ? QString::fromLatin1(record.systemFields->toHex()) : "none",
                             record.mutationID));
    }
    // Sorted so that the test does not depend on the order in which the store lists the records.
    seen.sort();
    EXPECT_EQ(seen, QStringList({"C:clip:0:1:none:m2", "P:pinboard:1:0:0102:m1", "W:clip:1:0:none:m3"}));
}

TEST_F(SyncBookkeepingTest, StoreWithoutConnectionGivesEmptyReadsAndThrowingWrites) {
    // A file where the store folder should be: the store cannot open.
    writeFile(root());
    // First use of the store in this test, so the blocking file is already in place when it tries
    // to open.
    Database& db = store();
    ASSERT_FALSE(db.isReady());
    EXPECT_TRUE(db.pendingRecords().isEmpty());
    EXPECT_EQ(db.skippedSyncCount(), 0);
    // This read throws, unlike those above. An empty result would look the same as a store that
    // has no owner bound yet.
    EXPECT_THROW(db.syncOwnerScope(), DatabaseError);
    EXPECT_THROW(db.bindSyncOwner("scope", true), DatabaseError);
    EXPECT_THROW(db.beginFullSync("scope"), DatabaseError);
    EXPECT_FALSE(db.clipByUUID("X"));
    EXPECT_FALSE(db.pinboardByUUID("X"));
}

TEST_F(SyncBookkeepingTest, BindWithResetMarksEverythingButConcealedClipsAndKeepsOtherScopes) {
    const ClipItem visible = storeLocalClip("visible");
    ClipItem secret = remoteClip("secret");
    // The last argument marks the clip as concealed; it is the one record that the reset below
    // must not make pending.
    ASSERT_TRUE(store().insertClip(secret, true, true).inserted);
    const auto board = store().createPinboard("Board", 1);
    ASSERT_TRUE(board);
    acknowledgeAll();
    raw().exec("INSERT INTO deletedPinboard(uuid) VALUES ('gone')");
    // Both scopes get the same three kinds of state: a presence row, a checkpoint and a running
    // scan. The reset may clear them for "mine" only.
    store().noteCloudRecord("A", SyncEntity::clip, "mine");
    store().noteCloudRecord("B", SyncEntity::clip, "theirs");
    store().commitSyncPage(page({}, {}, false, "t-mine"), "mine");
    store().commitSyncPage(page({}, {}, true, "t-theirs"), "theirs");
    // The scans begin after the pages are committed. The page for "mine" was a last page and would
    // have ended a scan that was already running, leaving nothing for the reset to clear.
    store().beginFullSync("mine");
    store().beginFullSync("theirs");
    EXPECT_TRUE(store().hasLegacySyncState());
    EXPECT_FALSE(store().syncOwnerScope());

    const quint64 version = store().dataVersion();
    store().bindSyncOwner("mine", true);
    // The reset touches several tables, yet the data version moves by exactly one.
    EXPECT_EQ(store().dataVersion(), version + 1);
    EXPECT_EQ(store().syncOwnerScope().value_or(""), "mine");
    QStringList pending;
    for (const auto& record : store().pendingRecords()) {
        EXPECT_TRUE(record.pendingSave);
        EXPECT_FALSE(record.systemFields) << "reset forgets every system field";
        EXPECT_EQ(record.mutationID.size(), 32);
        pending.append(record.recordName);
    }
    pending.sort();
    QStringList expected{visible.uuid, board->uuid};
    expected.sort();
    // The concealed clip is missing here: of three local records, the visible clip and the board
    // are pending again, although both had been acknowledged.
    EXPECT_EQ(pending, expected);
    EXPECT_EQ(raw().count("SELECT COUNT(*) FROM deletedPinboard"), 0);
    EXPECT_EQ(raw().rows("SELECT scope, recordName FROM syncPresence"), QStringList({"theirs|B"}));
    EXPECT_FALSE(store().syncCheckpoint("mine"));
    EXPECT_EQ(store().syncCheckpoint("theirs").value_or(""), "t-theirs");
    EXPECT_EQ(raw().rows("SELECT scope FROM syncRescan"), QStringList({"theirs"}));
}

TEST_F(SyncBookkeepingTest, BindWithoutResetChangesOnlyTheOwner) {
    storeLocalClip("one");
    store().noteCloudRecord("A", SyncEntity::clip, "mine");
    // Holds the rows of both tables in one list. The mutationID is included, so marking a record
    // again would show even if its flag came out the same.
    const QStringList before = raw().rows("SELECT recordName, mutationID, pendingSave FROM syncMeta") +
                               raw().rows("SELECT * FROM syncPresence");
    store().bindSyncOwner("first", false);
    store().bindSyncOwner("second", false);
    EXPECT_EQ(store().syncOwnerScope().value_or(""), "second");
    EXPECT_EQ(raw().rows("SELECT recordName, mutationID, pendingSave FROM syncMeta") +
                  raw().rows("SELECT * FROM syncPresence"),
              before);
    // The second bind replaces the first owner instead of adding a row.
    EXPECT_EQ(raw().count("SELECT COUNT(*) FROM syncOwner"), 1);
}

TEST_F(SyncBookkeepingTest, CheckpointsStoreResetAndRefuseEmptyTokens) {
    EXPECT_FALSE(store().syncCheckpoint("s"));
    EXPECT_FALSE(store().hasLegacySyncState());
    store().beginFullSync("s");
    // The third argument of page() says that more pages follow. The token is stored for such a
    // page too, so a download can go on from the middle.
    store().commitSyncPage(page({}, {}, true, "abc"), "s");
    EXPECT_EQ(store().syncCheckpoint("s").value_or(""), "abc");
    EXPECT_EQ(raw().count("SELECT COUNT(*) FROM syncRescan"), 1) << "more pages follow: the scan goes on";

    store().resetSyncCheckpoint("s");
    EXPECT_FALSE(store().syncCheckpoint("s"));
    EXPECT_EQ(raw().count("SELECT COUNT(*) FROM syncRescan"), 0) << "forgetting the token ends the scan";

    // A scope without a row simply has no checkpoint, as checked above, but a row with an empty
    // token is an error and must not pass for a fresh start.
    raw().exec("INSERT INTO syncCheckpoint(scope, token) VALUES ('broken', x'')");
    EXPECT_TRUE(throwsKind<SyncDownloadError>([&] { store().syncCheckpoint("broken"); },
                                              SyncDownloadError::Case::missingCheckpoint));
}

TEST_F(SyncBookkeepingTest, FullSyncScanKeepsItsFirstIdAndNotesRecordsWithIt) {
    store().noteCloudRecord("early", SyncEntity::clip, "s");
    EXPECT_EQ(raw().value("SELECT scanID FROM syncPresence WHERE recordName = 'early'"), "");
    store().beginFullSync("s");
    const QString scan = raw().value("SELECT scanID FROM syncRescan WHERE scope = 's'");
    EXPECT_EQ(scan.size(), 36);
    // Starting again while a scan is running must keep its id. With a new one, records already
    // noted under the old id would count as unseen and be deleted at the last page.
    store().beginFullSync("s");
    EXPECT_EQ(raw().value("SELECT scanID FROM syncRescan WHERE scope = 's'"), scan);
    // Noting a known record updates its row in place: the entity changes from clip to pinboard and
    // the row takes the id of the running scan.
    store().noteCloudRecord("early", SyncEntity::pinboard, "s");
    EXPECT_EQ(raw().rows("SELECT entity, scanID FROM syncPresence WHERE recordName = 'early'"),
              QStringList({"pinboard|" + scan}));
}

TEST_F(SyncBookkeepingTest, LastPageOfAFullDownloadDeletesWhatTheCloudNoLongerHas) {
    const ClipItem stale = storeLocalClip("stale", QStringLiteral("stale.png"), ClipKind::image);
    const ClipItem edited = storeLocalClip("edited");
    const auto board = store().createPinboard("Old board", 0);
    ASSERT_TRUE(board);
    writeFile(blob("stale.png"));
    writeFile(thumb("stale.png"));
    // Everything is acknowledged before one clip is edited, so "edited" is the only record with a
    // pending change when the scan ends.
    acknowledgeAll();
    // Noted before the scan begins, so these rows do not carry its id. Unless a page brings the
    // records again, they count as gone from the cloud.
    for (const QString& name : {stale.uuid, edited.uuid})
        store().noteCloudRecord(name, SyncEntity::clip, "s");
    store().noteCloudRecord(board->uuid, SyncEntity::pinboard, "s");
    store().noteCloudRecord("elsewhere", SyncEntity::clip, "other");
    ASSERT_TRUE(store().updateClipTitle(edited.id, QStringLiteral("changed here")));

    store().beginFullSync("s");
    const ClipItem fresh = remoteClip("fresh");
    store().commitSyncPage(page({RemoteSync::Clip{fresh, std::nullopt, QByteArray("f")}}, {}, true, "t1"), "s");
    // The three are "stale", "edited" and the newly downloaded "fresh".
    EXPECT_EQ(raw().count("SELECT COUNT(*) FROM clip"), 3) << "nothing is deleted before the last page";

    // An empty last page is enough to end the scan: what was not seen since it began is now
    // removed, with the files of a deleted clip.
    store().commitSyncPage(page({}, {}, false, "t2"), "s");
    EXPECT_FALSE(store().clipByUUID(stale.uuid));
    EXPECT_FALSE(exists(blob("stale.png")));
    EXPECT_FALSE(exists(thumb("stale.png")));
    EXPECT_TRUE(store().clipByUUID(edited.uuid)) << "a pending local change is kept";
    EXPECT_TRUE(store().clipByUUID(fresh.uuid));
    EXPECT_FALSE(store().pinboardByUUID(board->uuid));
    EXPECT_EQ(raw().count("SELECT COUNT(*) FROM deletedPinboard WHERE uuid = '" + board->uuid + "'"), 1);
    // The bookkeeping row goes with the clip, so the removal is not queued for upload as a local
    // deletion.
    EXPECT_EQ(raw().count("SELECT COUNT(*) FROM syncMeta WHERE recordName = '" + stale.uuid + "'"), 0);
    QStringList presence = raw().rows("SELECT scope, recordName FROM syncPresence");
    presence.sort();
    QStringList expected{"other|elsewhere", "s|" + fresh.uuid};
    expected.sort();
    EXPECT_EQ(presence, expected) << "unseen rows go, also the one whose clip was kept";
    EXPECT_EQ(raw().count("SELECT COUNT(*) FROM syncRescan"), 0);
    EXPECT_EQ(store().syncCheckpoint("s").value_or(""), "t2");
}

// The clip was not in the page, just like the stale one in the test above, but no scan was begun,
// so its absence proves nothing about the cloud.
TEST_F(SyncBookkeepingTest, DownloadWithoutScanDeletesNothingAtItsEnd) {
    const ClipItem clip = storeLocalClip("kept");
    acknowledgeAll();
    store().noteCloudRecord(clip.uuid, SyncEntity::clip, "s");
    store().commitSyncPage(page({}, {}, false, "t"), "s");
    EXPECT_TRUE(store().clipByUUID(clip.uuid));
    EXPECT_EQ(raw().count("SELECT COUNT(*) FROM syncPresence"), 1);
}

TEST_F(SyncBookkeepingTest, InvalidPresenceRowFailsTheWholePage) {
    const ClipItem clip = storeLocalClip("kept");
    acknowledgeAll();
    store().noteCloudRecord(clip.uuid, SyncEntity::clip, "s");
    // "folder" is no known entity. In syncMeta an unknown entity is read as a clip; here, where it
    // would decide what gets deleted, it is an error.
    raw().exec("INSERT INTO syncPresence(scope, recordName, entity, scanID) VALUES ('s', 'odd', 'folder', '')");
    store().beginFullSync("s");
    const ClipItem arriving = remoteClip("arriving");
    try {
        store().commitSyncPage(page({RemoteSync::Clip{arriving, std::nullopt, std::nullopt}}, {}, false, "t"), "s");
        FAIL() << "expected a failure";
    } catch (const DatabaseError& error) {
        EXPECT_EQ(error.message(), "invalid sync presence");
    }
    EXPECT_TRUE(store().clipByUUID(clip.uuid));
    // The page is all or nothing: the failure comes up while the scan is being finished, and the
    // clip that the same page brought is undone with it.
    EXPECT_FALSE(store().clipByUUID(arriving.uuid));
    // The scan, both presence rows and the missing checkpoint are as they were before the page, so
    // the download can be tried again from the same state.
    EXPECT_EQ(raw().count("SELECT COUNT(*) FROM syncRescan"), 1);
    EXPECT_EQ(raw().count("SELECT COUNT(*) FROM syncPresence"), 2);
    EXPECT_FALSE(store().syncCheckpoint("s"));
}
