/*
 * Runs deletion, history clearing and the follow-up to an outside purge against a temporary store,
 * then checks rows, files, undo stack, sounds and messages. Deleted files wait in a trash folder
 * so that an undo can bring them back, and they go for good when the undo stack is cleared. Tests
 * refresh the model after storing clips, so that the command works on what the panel would list,
 * and let it settle before reading results that arrive later.
 */
#include "CommandTestSupport.h"

#include "model/ExportedImages.h"

class DeleteAndClearTest : public CommandTest {
protected:
    bool concealed(qint64 id) { return store().isClipConcealed(id); }
    // Joins the two flags with a slash, as in "1/0". The tests expect an empty string when
    // syncMeta has no row for the uuid.
    QString syncState(const QString& uuid) {
        return raw().value(
            QStringLiteral("SELECT pendingSave || '/' || pendingDelete FROM syncMeta WHERE recordName = '%1'")
                .arg(uuid));
    }
};

// Three cards deleted from the panel: rows gone, files in the trash, one message with Undo; the undo
// brings back every row whole, with its files, pinboard, order and concealment.
TEST_F(DeleteAndClearTest, DeleteThenUndoRestoresRowsAndFiles) {
    const Pinboard board = *store().createPinboard("B", std::nullopt);
    // Ten characters over the preview limit, so the panel's list holds only a cut copy. An undo
    // built from that copy would lose the end of the text.
    const QString longText = QString(AppModel::previewTextLimit + 10, u'w');
    ClipItem image = withBlob(textClip("", 30), ClipKind::image, "IMG.png", "png bytes");
    // The clip's text is empty, so its fingerprint is taken from the picture's bytes.
    image.fingerprint = Fingerprint::data("png bytes");
    const qint64 imageID = add(image);
    const qint64 longID = add(textClip(longText, 20));
    const qint64 secretID = add(textClip("secret", 10), true);
    // The smaller the second number, the newer the clip. Of the four that get deleted, with 30,
    // 20, 10 and 5, this is the newest, and so the one expected to be focused after the undo.
    const qint64 pinnedID = add(textClip("pinned", 5));
    const qint64 untouched = add(textClip("untouched", 1));
    store().moveClips({pinnedID}, board.id);
    // An order set by hand: a restored clip that was merely given a fresh place on the board would
    // not come back with 7.
    store().setClipPinOrder(pinnedID, 7);
    ASSERT_TRUE(ExportedImages::makeClipFolder(imagesRoot(), image.uuid));
    // With the panel on screen the message carries the Ctrl+Z hint and a duration of 2.6; hidden,
    // it has no hint and 4.5.
    model->setIsPanelVisible(true);
    refreshNow();
    // Read now because the uuid is needed for the sync checks after the row is gone.
    const ClipItem secretBefore = row(secretID);

    selectIDs({imageID, longID, secretID, pinnedID});
    model->commands().deletion.deleteSelected();
    settle();
    for (qint64 id : {imageID, longID, secretID, pinnedID})
        EXPECT_FALSE(store().fetchClip(id)) << id;
    EXPECT_TRUE(store().fetchClip(untouched));
    EXPECT_FALSE(QFile::exists(blob("IMG.png")));
    EXPECT_EQ(readFile(trashed("IMG.png")), "png bytes");
    EXPECT_FALSE(QFileInfo::exists(imagesRoot() + u'/' + image.uuid)) << "the exported picture goes with it";
    EXPECT_EQ(syncState(secretBefore.uuid), "") << "a concealed clip never reaches sync";
    // Both results are allowed: nothing selected, or the selection moved on to the one card that
    // is left.
    EXPECT_TRUE(model->selectedIDs().isEmpty() || model->selectedIDs() == QSet<qint64>{untouched});
    EXPECT_EQ(sounds, QStringList{soundOf(SoundPlayer::Effect::deleted)});
    ASSERT_EQ(removedFromStack.size(), 1);
    EXPECT_EQ(removedFromStack[0], (QSet<qint64>{imageID, longID, secretID, pinnedID}));
    ASSERT_EQ(status.shown.size(), 1u);
    EXPECT_EQ(status.shown[0].message, QString::fromUtf8("Deleted 4 items \u00B7 Ctrl+Z to Undo"));
    EXPECT_EQ(status.shown[0].symbol, "trash");
    EXPECT_EQ(status.shown[0].duration, 2.6);
    EXPECT_EQ(undoLabels(), QStringList{"Delete"});

    model->undoLast();
    settle();
    const QList<ClipItem> all = store().fetchAllClips(false);
    // Four restored rows and the untouched one.
    ASSERT_EQ(all.size(), 5);
    // Restored rows are found by uuid or text, because the test does not count on an undo giving
    // back the old row ids.
    QHash<QString, ClipItem> byUUID;
    for (const ClipItem& clip : all)
        byUUID.insert(clip.uuid, clip);
    const ClipItem restoredImage = byUUID.value(image.uuid);
    EXPECT_EQ(restoredImage.blobPath, "IMG.png");
    EXPECT_EQ(readFile(blob("IMG.png")), "png bytes");
    EXPECT_EQ(readFile(thumb("IMG.png")), "thumb:png bytes");
    // One request is expected although four rows come back, since only one of them is a picture.
    EXPECT_EQ(recognitionRequests, std::vector<double>{0}) << "restored pictures are read again";
    qint64 restoredPinned = 0;
    bool foundLong = false;
    for (const ClipItem& clip : all) {
        if (clip.text == longText)
            foundLong = true;
        if (clip.text == "pinned") {
            restoredPinned = clip.id;
            EXPECT_EQ(clip.pinboardID, board.id);
            EXPECT_EQ(clip.pinOrder, 7);
        }
        if (clip.text == "secret")
            EXPECT_TRUE(concealed(clip.id)) << "comes back concealed";
    }
    EXPECT_TRUE(foundLong) << "the whole text, not the panel's cut";
    EXPECT_EQ(syncState(secretBefore.uuid), "") << "and still unknown to sync";
    EXPECT_EQ(model->lastSelectedID(), restoredPinned) << "the newest restored clip is focused";
    EXPECT_EQ(messages().last(), "Undo Delete");
}

TEST_F(DeleteAndClearTest, NothingSelectedOrAFailingStoreChangesNothing) {
    const QList<qint64> ids = addTexts({"a", "b"});
    refreshNow();
    // With nothing selected the command must stop before the sound, the message and the undo
    // entry.
    model->setSelectedIDs({});
    model->commands().deletion.deleteSelected();
    EXPECT_TRUE(sounds.isEmpty());
    EXPECT_TRUE(status.shown.empty());
    EXPECT_TRUE(model->undoStack().isEmpty());

    // From here on the database aborts deletes from clip. The command must then keep the row and
    // the selection, play no sound and add no undo entry, because an entry would offer to restore
    // a clip that never went.
    refuse("DELETE");
    selectIDs({ids[0]});
    model->commands().deletion.deleteSelected();
    EXPECT_TRUE(store().fetchClip(ids[0]));
    EXPECT_EQ(model->selectedIDs(), QSet<qint64>{ids[0]});
    EXPECT_TRUE(model->undoStack().isEmpty());
    EXPECT_TRUE(sounds.isEmpty());
    EXPECT_EQ(messages(), QStringList{"Some changes could not be saved. Please try again."});
    EXPECT_EQ(store().lastWriteFailure(), "Database step failed: disk says no");
}

TEST_F(DeleteAndClearTest, DeletingOneReadsInTheSingular) {
    const QList<qint64> ids = addTexts({"only"});
    refreshNow();
    selectIDs(ids);
    model->commands().deletion.deleteSelected();
    ASSERT_EQ(status.shown.size(), 1u);
    EXPECT_EQ(status.shown[0].message, "Deleted 1 item") << "panel hidden: no Ctrl+Z hint";
    EXPECT_EQ(status.shown[0].duration, 4.5);
}

// Clearing asks first only when the panel is not on screen, and never clears unasked.
TEST_F(DeleteAndClearTest, ClearHistoryConfirmedCancelledOrUnasked) {
    struct Case {
        const char* name;
        bool panelShown;
        bool hasConfirmation;
        bool answer;
        bool asked;
        bool cleared;
    };
    // The first case answers false to show that the answer plays no part while the panel is shown.
    // The last answers true, yet nothing is cleared, because there is no confirmation service to
    // give that answer.
    const Case cases[] = {
        {"panel shown: no question", true, true, false, false, true},
        {"hidden, confirmed", false, true, true, true, true},
        {"hidden, cancelled", false, true, false, true, false},
        {"hidden, nobody to ask", false, false, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Raw SQL empties the tables between cases, so the totals below count only this case's
        // three clips.
        raw().exec("DELETE FROM clip");
        raw().exec("DELETE FROM pinboard");
        withConfirmation = c.hasConfirmation;
        // Built after withConfirmation is set, because addServices reads the flag. The checks on
        // undo entries also count on each case starting with a fresh model.
        model = makeModel(false);
        confirmation.asked.clear();
        confirmation.answer = c.answer;
        status.shown.clear();
        const Pinboard board = *store().createPinboard("B", std::nullopt);
        const QList<qint64> ids = addTexts({"one", "two", "pinned"});
        store().moveClips({ids[2]}, board.id);
        model->setIsPanelVisible(c.panelShown);
        refreshNow();

        model->commands().deletion.clearHistory(true);
        settle();
        // Stops here on a wrong count, before asked[0] is read from a list that may be empty.
        ASSERT_EQ(confirmation.asked.size(), c.asked ? 1u : 0u);
        if (c.asked) {
            EXPECT_EQ(confirmation.asked[0].message, "Are you sure you want to delete your clipboard history?");
            EXPECT_EQ(confirmation.asked[0].informativeText, "Pinned items and pinboards won't be deleted.");
            EXPECT_EQ(confirmation.asked[0].confirmTitle, "Clear History");
            EXPECT_EQ(confirmation.asked[0].cancelTitle, "Cancel");
        }
        // One clip left is the pinned one; three means nothing was touched.
        EXPECT_EQ(store().totalClipCount(), c.cleared ? 1 : 3);
        EXPECT_TRUE(store().fetchClip(ids[2])) << "pinboard clips stay";
        if (!c.cleared) {
            EXPECT_TRUE(model->undoStack().isEmpty());
            continue;
        }
        EXPECT_EQ(undoLabels(), QStringList{"Clear History"});
        ASSERT_EQ(status.shown.size(), 1u);
        EXPECT_EQ(status.shown[0].message, c.panelShown ? QString::fromUtf8("Deleted 2 items \u00B7 Ctrl+Z to Undo")
                                                        : QString("Deleted 2 items"));
        EXPECT_EQ(status.shown[0].duration, c.panelShown ? 2.6 : 4.5);
    }
}

TEST_F(DeleteAndClearTest, ClearingKeepsWhatArrivesWhileAskingAndThePinboardSelection) {
    const Pinboard board = *store().createPinboard("B", std::nullopt);
    const QList<qint64> ids = addTexts({"old", "pinned"});
    store().moveClips({ids[1]}, board.id);
    qint64 arrived = 0;
    // Runs inside confirm. The panel is hidden in this test, so the question is asked and this
    // clip is stored while it is open.
    confirmation.whileAsking = [&] { arrived = add(textClip("captured meanwhile")); };
    model->selectPinboard(board.id);
    settle();
    selectIDs({ids[1]});

    model->commands().deletion.clearHistory(true);
    settle();
    EXPECT_FALSE(store().fetchClip(ids[0]));
    EXPECT_TRUE(store().fetchClip(arrived)) << "the list was read before the question";
    EXPECT_EQ(model->selectedIDs(), QSet<qint64>{ids[1]}) << "a pinboard's selection stays";

    // Nothing left outside pinboards: a notice, no question, no undo entry.
    store().deleteClips({arrived});
    confirmation.asked.clear();
    // The first clear left its own entry, so the size is compared with this value and not with
    // zero.
    const qsizetype entries = model->undoStack().size();
    model->commands().deletion.clearHistory(true);
    EXPECT_TRUE(confirmation.asked.empty());
    EXPECT_EQ(messages().last(), "Clipboard is Empty");
    EXPECT_EQ(model->undoStack().size(), entries);
}

TEST_F(DeleteAndClearTest, OutsidePurgeKeepsOrClearsTheUndoStack) {
    const QList<qint64> ids = addTexts({"a", "b"});
    ClipItem image = withBlob(textClip("", 5), ClipKind::image, "P.png", "p");
    const qint64 imageID = add(image);
    ASSERT_TRUE(ExportedImages::makeClipFolder(imagesRoot(), image.uuid));
    refreshNow();
    // This deletion supplies the undo entry and the trashed picture that the two purges below must
    // first keep and then drop.
    selectIDs({ids[0], imageID});
    model->commands().deletion.deleteSelected();
    ASSERT_TRUE(QFile::exists(trashed("P.png")));

    Database::DeletedHistoryBatch batch;
    // Filled by hand while the row still exists, which is also why its uuid can be read.
    // didPurgeHistory is only told of a purge, so the test sees its after-effects alone.
    batch.ids = {ids[1]};
    batch.uuids = {row(ids[1]).uuid};
    // Drops the delays logged by the deletion above, so the single 5 below belongs to the purge.
    log.syncDelays.clear();
    // The last argument decides about undo: false keeps the earlier entry, while true in the
    // second call empties the stack and removes the trashed files that belonged to it.
    model->commands().deletion.didPurgeHistory(batch.ids, batch.uuids, false);
    EXPECT_EQ(model->undoStack().size(), 1);
    EXPECT_EQ(removedFromStack.last(), QSet<qint64>{ids[1]});
    EXPECT_EQ(log.syncDelays, std::vector<double>{5});

    model->commands().deletion.didPurgeHistory(batch.ids, batch.uuids, true);
    EXPECT_TRUE(model->undoStack().isEmpty());
    EXPECT_FALSE(QFile::exists(trashed("P.png"))) << "clearing the stack purges its files";
}
