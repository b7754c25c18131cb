// Applying downloaded pages: files, rows, bookkeeping, and atomicity.
#include "SyncTestSupport.h"

#include <QDir>
#include <QFile>

namespace {

// Runs the call and gives the kind of the E it throws. No exception and an exception of another
// type both end in nullopt, so comparing the result with a named case fails in either situation. E
// must have a nested Case type and a kind() method.
template <class E> std::optional<typename E::Case> caseOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const E& error) {
        return error.kind();
    } catch (...) {
    }
    return std::nullopt;
}

} // namespace

class RemoteChangesTest : public SyncStoreTest {
protected:
    // What a failed page must leave exactly as it was.
    struct Snapshot {
        // The results of all queries one after another. They carry no ORDER BY, so two snapshots
        // are equal only when the rows also come back in the same order.
        QStringList rows;
        QStringList blobs;
        QStringList thumbs;
        // Part of the comparison because a refused page must not raise the data version either:
        // nothing has changed that a reader would need to load again.
        quint64 version;
        // The defaulted comparison covers all members, so a field added to the struct takes part
        // once snapshot() fills it.
        bool operator==(const Snapshot&) const = default;
    };
    // Reads the tables through the raw connection and the version through the store. The clip and
    // syncMeta columns are listed by name, so a change in a column left out, such as the title,
    // goes unnoticed here; the SELECT * queries pick up new columns by themselves.
    Snapshot snapshot() {
        Snapshot s;
        for (const char* sql : {"SELECT id, kind, text, blobPath, pinboardID, pinboardUUID, pinOrder, origin FROM clip",
                                "SELECT * FROM pinboard", "SELECT recordName, systemFields, pendingSave FROM syncMeta",
                                "SELECT * FROM syncCheckpoint", "SELECT * FROM syncPresence",
                                "SELECT * FROM deletedPinboard", "SELECT clipID FROM clipOCR"})
            s.rows += raw().rows(sql);
        s.blobs = entries(root() + "/blobs");
        s.thumbs = entries(root() + "/thumbs");
        s.version = store().dataVersion();
        return s;
    }
    // Takes the value as text straight from the table, past the store's own reading code. SQL NULL
    // arrives as the text "NULL", which is what the tests compare with. The uuid goes into the
    // statement as it is, so it must not contain a quote.
    QString clipValue(const QString& uuid, const QString& column) {
        return raw().value("SELECT " + column + " FROM clip WHERE uuid = '" + uuid + "'");
    }
    // ASSERT_TRUE leaves the function with a plain return, which is why this helper returns void.
    // A failure ends the helper but not the test that called it.
    void saveOCR(const ClipItem& clip) {
        ASSERT_TRUE(store().saveOCR(clip.id, QStringLiteral("words"), std::nullopt, std::nullopt));
    }
};

TEST_F(RemoteChangesTest, EmptyTokenOrScopeIsRefusedBeforeAnythingHappens) {
    const StagedSyncAttachment file = stage("sync-1.png");
    const ClipItem clip = remoteClip("img", ClipKind::image, "sync-1.png");
    const Snapshot before = snapshot();
    // Record and attachment are the same in both rounds, which leaves the empty value as the
    // reason for the refusal: first the token is empty with scope "s", then the scope is empty
    // with token "t".
    for (const auto& [p, scope] : {std::pair{page({RemoteSync::Clip{clip, {}, {}}}, {file}, false, ""), QString("s")},
                                   std::pair{page({RemoteSync::Clip{clip, {}, {}}}, {file}, false, "t"), QString()}}) {
        EXPECT_EQ(caseOf<SyncDownloadError>([&] { store().commitSyncPage(p, scope); }),
                  SyncDownloadError::Case::missingCheckpoint);
    }
    EXPECT_EQ(snapshot(), before);
    // The check has to come before the attachments are moved, or a refused page would already have
    // emptied the staging folder.
    EXPECT_TRUE(exists(file.source));
}

TEST_F(RemoteChangesTest, NewClipWithAttachmentIsStoredAsRemoteWithItsFile) {
    const StagedSyncAttachment file = stage("sync-A.png", "png bytes");
    ClipItem clip = remoteClip("Image", ClipKind::image, "sync-A.png");
    clip.id = 999;     // ignored: the row gets its own id
    clip.pinOrder = 7; // ignored: derived from the pinboard
    clip.title = QStringLiteral("Title");
    // Read before the commit so that the rise can be measured: a page with a record and a file
    // counts as one change, not as one for each part.
    const quint64 version = store().dataVersion();
    store().commitSyncPage(page({RemoteSync::Clip{clip, std::nullopt, QByteArray("sys")}}, {file}, false, "tok"), "s");

    EXPECT_EQ(store().dataVersion(), version + 1);
    EXPECT_FALSE(exists(file.source)) << "the staging folder keeps nothing";
    EXPECT_EQ(readFile(blob("sync-A.png")), "png bytes");
    const auto stored = store().clipByUUID(clip.uuid);
    ASSERT_TRUE(stored);
    EXPECT_NE(stored->id, 999);
    EXPECT_EQ(stored->kind, ClipKind::image);
    EXPECT_EQ(stored->blobPath.value_or(""), "sync-A.png");
    EXPECT_EQ(stored->title.value_or(""), "Title");
    EXPECT_EQ(stored->createdAt, clip.createdAt);
    EXPECT_FALSE(stored->pinOrder);
    EXPECT_EQ(clipValue(clip.uuid, "origin"), "remote");
    EXPECT_FALSE(store().pinboardUUID(clip));
    // The system fields are kept as downloaded, both pending flags are off, and the record has a
    // mutation ID of length 32. With pendingSave set, the clip would count as a local change and
    // later pages could not update it.
    EXPECT_EQ(raw().rows("SELECT systemFields, pendingSave, pendingDelete, length(mutationID) FROM syncMeta"),
              QStringList({"sys|0|0|32"}));
    EXPECT_TRUE(store().pendingRecords().isEmpty());
    // Presence is kept per scope and names the kind of record, here one clip seen in scope "s".
    EXPECT_EQ(raw().rows("SELECT scope, recordName, entity FROM syncPresence"),
              QStringList({"s|" + clip.uuid + "|clip"}));
    EXPECT_EQ(store().syncCheckpoint("s").value_or(""), "tok");
}

TEST_F(RemoteChangesTest, PendingLocalChangeWinsAndTheOverruledFileIsRemovedAfterCommit) {
    // The clip is deliberately not acknowledged. Its pending change is what makes the downloaded
    // version lose.
    const ClipItem local = storeLocalClip("mine", QStringLiteral("local.png"), ClipKind::image);
    writeFile(blob("local.png"));
    const QStringList metaBefore = raw().rows("SELECT * FROM syncMeta");
    // A copy keeps the uuid, so the page speaks about the very record that is waiting to be saved.
    ClipItem downloaded = local;
    downloaded.text = QStringLiteral("theirs");
    downloaded.blobPath = QStringLiteral("sync-B.png");
    const StagedSyncAttachment file = stage("sync-B.png");

    store().commitSyncPage(page({RemoteSync::Clip{downloaded, std::nullopt, QByteArray("sys")}}, {file}), "s");
    EXPECT_EQ(clipValue(local.uuid, "text"), "mine");
    EXPECT_EQ(clipValue(local.uuid, "blobPath"), "local.png");
    EXPECT_EQ(raw().rows("SELECT * FROM syncMeta"), metaBefore) << "not even the system fields change";
    // The attachment ends up in neither folder: no row refers to it once the record has been
    // overruled, and the staging copy is used up as well.
    EXPECT_FALSE(exists(blob("sync-B.png")));
    EXPECT_FALSE(exists(file.source));
    EXPECT_TRUE(exists(blob("local.png")));
    // Presence follows what the page says exists in the cloud, not whether its content was
    // applied, so the overruled clip gets a row too.
    EXPECT_EQ(raw().count("SELECT COUNT(*) FROM syncPresence WHERE recordName = '" + local.uuid + "'"), 1);

    // The same for a pinboard and for deletions.
    const auto board = store().createPinboard("Local name", 3);
    ASSERT_TRUE(board);
    store().commitSyncPage(page({RemoteSync::PinboardRecord{remotePinboard("Remote name", board->uuid), {}},
                                 RemoteSync::DeleteClip{local.uuid}},
                                {}, false, "t2"),
                           "s");
    // The empty Pinboard stands in when the lookup finds nothing, so a missing pinboard shows up
    // as a failed name comparison instead of reading an empty optional.
    EXPECT_EQ(store().pinboardByUUID(board->uuid).value_or(Pinboard{}).name, "Local name");
    EXPECT_TRUE(store().clipByUUID(local.uuid));
    // The deletion is overruled and the clip stays, yet its presence row goes, because the record
    // is no longer in the cloud.
    EXPECT_EQ(raw().count("SELECT COUNT(*) FROM syncPresence WHERE recordName = '" + local.uuid + "'"), 0);
    store().commitSyncPage(page({RemoteSync::DeletePinboard{board->uuid}}, {}, false, "t3"), "s");
    EXPECT_TRUE(store().pinboardByUUID(board->uuid));
}

TEST_F(RemoteChangesTest, ChangedBlobReplacesTheRowDropsRecognisedTextAndRemovesUnusedFiles) {
    const ClipItem image = storeLocalClip("pic", QStringLiteral("old.png"), ClipKind::image);
    const ClipItem sharing = storeLocalClip("other", QStringLiteral("shared.png"), ClipKind::image);
    const ClipItem same = storeLocalClip("same", QStringLiteral("same.png"), ClipKind::image);
    // A thumbnail has the same file name as its blob, so the checks below can follow both files of
    // a clip by one name.
    for (const char* name : {"old.png", "shared.png", "same.png"}) {
        writeFile(blob(name));
        writeFile(thumb(name));
    }
    saveOCR(image);
    saveOCR(same);
    // Without this the three clips would still have pending local changes, and these would
    // overrule each page below.
    acknowledgeAll();

    ClipItem changed = image;
    changed.blobPath = QStringLiteral("sync-new.png");
    changed.fingerprint = QStringLiteral("new-fingerprint");
    // The new path names a blob that is already in the store, so the page that carries this change
    // needs no attachment.
    ClipItem toShared = same;
    toShared.blobPath = QStringLiteral("shared.png");
    ClipItem unchanged = same;
    unchanged.title = QStringLiteral("retitled");
    unchanged.uuid = same.uuid;
    store().commitSyncPage(page({RemoteSync::Clip{changed, {}, {}}}, {stage("sync-new.png")}), "s");
    EXPECT_EQ(clipValue(image.uuid, "blobPath"), "sync-new.png");
    EXPECT_EQ(clipValue(image.uuid, "origin"), "local") << "a clip copied here stays local";
    EXPECT_FALSE(store().ocrResult(image.id)) << "the old image's text goes";
    EXPECT_FALSE(exists(blob("old.png")));
    EXPECT_FALSE(exists(thumb("old.png")));

    // Only the title differs. This is the counterpart to the page above, where a new blob and
    // fingerprint cost the clip its recognised text.
    store().commitSyncPage(page({RemoteSync::Clip{unchanged, {}, {}}}), "s");
    EXPECT_TRUE(store().ocrResult(same.id)) << "same blob and fingerprint keep the text";
    EXPECT_EQ(clipValue(same.uuid, "title"), "retitled");

    // Moving to a blob another clip uses: the old one goes, the shared one stays.
    store().commitSyncPage(page({RemoteSync::Clip{toShared, {}, {}}}), "s");
    EXPECT_FALSE(exists(blob("same.png")));
    EXPECT_TRUE(exists(blob("shared.png")));
    EXPECT_TRUE(exists(thumb("shared.png")));

    // A deleted clip takes its files unless another clip still uses them.
    store().commitSyncPage(page({RemoteSync::DeleteClip{sharing.uuid}}), "s");
    // Two rows refer to shared.png at this point. Deleting this clip leaves one, so the file must
    // stay; deleting the other below removes the last reference, and blob and thumbnail go with
    // it.
    EXPECT_FALSE(store().clipByUUID(sharing.uuid));
    EXPECT_TRUE(exists(blob("shared.png"))) << "the moved clip still uses it";
    store().commitSyncPage(page({RemoteSync::DeleteClip{same.uuid}}), "s");
    EXPECT_FALSE(exists(blob("shared.png")));
    EXPECT_FALSE(exists(thumb("shared.png")));
    // A deletion that comes from the cloud leaves no bookkeeping behind, so nothing remains that
    // could be sent back for these records.
    EXPECT_EQ(
        raw().count("SELECT COUNT(*) FROM syncMeta WHERE recordName IN ('" + sharing.uuid + "','" + same.uuid + "')"),
        0);
}

TEST_F(RemoteChangesTest, ColourMetaIsDerivedOnlyForTextWithoutMeta) {
    struct Case {
        const char* label;
        ClipKind kind;
        QString text;
        std::optional<QString> meta;
        // Compared with the text from clipValue, so "NULL" means that the column is empty.
        QString expected;
    };
    // The first case meets every condition: kind text, a hex colour and no meta. The others change
    // one thing each, so "#1a2b3c" in a link or an image stays without meta although the text is
    // the same.
    const std::vector<Case> cases = {
        {"hex colour text", ClipKind::text, "#1a2b3c", std::nullopt, "color"},
        {"plain text", ClipKind::text, "hello", std::nullopt, "NULL"},
        {"given meta wins", ClipKind::text, "#1a2b3c", QString("code:swift"), "code:swift"},
        {"link", ClipKind::link, "#1a2b3c", std::nullopt, "NULL"},
        {"image", ClipKind::image, "#1a2b3c", std::nullopt, "NULL"},
    };
    std::vector<RemoteSyncChange> changes;
    // Filled in step with the cases, so index i finds the stored row of case i after all clips
    // went through in one page.
    std::vector<QString> uuids;
    for (const Case& c : cases) {
        ClipItem clip = remoteClip(c.text, c.kind);
        clip.meta = c.meta;
        uuids.push_back(clip.uuid);
        changes.push_back(RemoteSync::Clip{clip, {}, {}});
    }
    store().commitSyncPage(page(changes), "s");
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(clipValue(uuids[i], "meta"), cases[i].expected) << cases[i].label;
}

TEST_F(RemoteChangesTest, PinboardMembershipFollowsTombstonesArrivalsAndOrder) {
    // A pinboard that is not here yet: the clip keeps its uuid and is linked when it arrives.
    const ClipItem early = remoteClip("early");
    store().commitSyncPage(page({RemoteSync::Clip{early, QString("BOARD"), {}}}), "s");
    EXPECT_EQ(clipValue(early.uuid, "pinboardUUID"), "BOARD");
    // The uuid alone records the membership for now, as there is no pinboard row whose id could be
    // stored. The page with the pinboard has to fill in the id for clips that are already waiting.
    EXPECT_EQ(clipValue(early.uuid, "pinboardID"), "NULL");
    store().commitSyncPage(page({RemoteSync::PinboardRecord{remotePinboard("Board", "BOARD"), QByteArray("pf")}}), "s");
    const auto board = store().pinboardByUUID("BOARD");
    ASSERT_TRUE(board);
    EXPECT_EQ(clipValue(early.uuid, "pinboardID"), QString::number(board->id));
    EXPECT_EQ(raw().value("SELECT entity FROM syncMeta WHERE recordName = 'BOARD'"), "pinboard");

    // Ordered members at 3 and 5: an arriving clip goes first; one that stays keeps its order.
    raw().exec("UPDATE clip SET pinOrder = 5 WHERE uuid = '" + early.uuid + "'");
    // Both orders are written through the raw connection, because the store derives pinOrder
    // itself and does not take it from a downloaded clip.
    const ClipItem third = remoteClip("third");
    store().commitSyncPage(page({RemoteSync::Clip{third, QString("BOARD"), {}}}), "s");
    raw().exec("UPDATE clip SET pinOrder = 3 WHERE uuid = '" + third.uuid + "'");
    const ClipItem mover = storeLocalClip("mover");
    // The mover was made locally, so its pending change has to be cleared before a page can put it
    // on the board.
    acknowledgeAll();
    store().commitSyncPage(page({RemoteSync::Clip{mover, QString("BOARD"), {}}}), "s");
    // An arrival goes one below the smallest order on the board: the members are at 3 and 5, so 3
    // - 1 = 2.
    EXPECT_EQ(clipValue(mover.uuid, "pinOrder"), "2");
    EXPECT_EQ(store().pinboardUUID(mover).value_or(""), "BOARD");
    ClipItem retitled = mover;
    retitled.title = QStringLiteral("new");
    store().commitSyncPage(page({RemoteSync::Clip{retitled, QString("BOARD"), {}}}), "s");
    // Treating the clip as a new arrival would give 1 here, since the smallest order is now its
    // own 2. Only a clip that comes from elsewhere gets a new order.
    EXPECT_EQ(clipValue(mover.uuid, "pinOrder"), "2");
    store().commitSyncPage(page({RemoteSync::Clip{retitled, std::nullopt, {}}}), "s");
    // A record without a pinboard takes the clip off the board, and the order must go as well
    // because it has a meaning only among the board's members.
    EXPECT_EQ(clipValue(mover.uuid, "pinOrder"), "NULL");
    EXPECT_EQ(clipValue(mover.uuid, "pinboardID"), "NULL");

    // The pinboard is deleted in the cloud: tombstone, its clips return to the history.
    store().commitSyncPage(page({RemoteSync::DeletePinboard{"BOARD"}}), "s");
    EXPECT_FALSE(store().pinboardByUUID("BOARD"));
    EXPECT_EQ(raw().count("SELECT COUNT(*) FROM deletedPinboard WHERE uuid = 'BOARD'"), 1);
    // Counts over the whole table, so id, uuid and order must be cleared together; a row with only
    // some of them left would be half on a board.
    EXPECT_EQ(raw().count("SELECT COUNT(*) FROM clip WHERE pinboardUUID IS NOT NULL OR pinboardID IS NOT NULL "
                          "OR pinOrder IS NOT NULL"),
              0);
    EXPECT_EQ(raw().count("SELECT COUNT(*) FROM syncMeta WHERE recordName = 'BOARD'"), 0);
    EXPECT_EQ(raw().count("SELECT COUNT(*) FROM syncMeta WHERE pendingSave = 1"), 0) << "returned clips are not marked";

    // Like the early clip, this one names a pinboard that is not in the table. The tombstone makes
    // the difference: the uuid is dropped instead of being kept for a later arrival.
    const ClipItem late = remoteClip("late");
    store().commitSyncPage(page({RemoteSync::Clip{late, QString("BOARD"), {}}}), "s");
    EXPECT_EQ(clipValue(late.uuid, "pinboardUUID"), "NULL");
}

TEST_F(RemoteChangesTest, BadRecordOrAttachmentRejectsThePageWholeAndChangesNothing) {
    const ClipItem existing = storeLocalClip("existing", QStringLiteral("existing.png"), ClipKind::image);
    writeFile(blob("existing.png"));
    acknowledgeAll();
    // An empty page gives the scope a known token, so a rejected page that moved the checkpoint on
    // would be caught by the comparison with "before".
    store().commitSyncPage(page({}, {}, false, "before"), "s");
    const Snapshot before = snapshot();

    // Each of these changes would leave a trace in the snapshot if it were applied: a new clip, a
    // new pinboard and a missing clip. The faulty item is added behind them, so a rejection has to
    // cover what came earlier in the page.
    const auto goodChanges = [&] {
        return std::vector<RemoteSyncChange>{
            RemoteSync::Clip{remoteClip("good 1", ClipKind::image, "sync-g1.png"), {}, {}},
            RemoteSync::PinboardRecord{remotePinboard("B", "NEW-BOARD"), {}}, RemoteSync::DeleteClip{existing.uuid}};
    };
    // Stages both files again for each page, so no case depends on what the previous one left in
    // the staging folder.
    const auto goodFiles = [&] {
        return std::vector<StagedSyncAttachment>{stage("sync-g1.png"), stage("sync-g2.png")};
    };
    // Functions rather than finished pages, so that the files of a case are staged right before
    // its own commit and not all at once.
    const std::vector<std::pair<const char*, std::function<SyncDownloadPage()>>> pages = {
        {"clip whose blob path climbs out",
         [&] {
             auto changes = goodChanges();
             changes.push_back(RemoteSync::Clip{remoteClip("bad", ClipKind::image, "../sorvanta.sqlite"), {}, {}});
             return page(changes, goodFiles());
         }},
        {"clip without a uuid",
         [&] {
             auto changes = goodChanges();
             ClipItem clip = remoteClip("no uuid");
             clip.uuid.clear();
             changes.push_back(RemoteSync::Clip{clip, {}, {}});
             return page(changes, goodFiles());
         }},
        {"attachment named ..",
         [&] {
             auto files = goodFiles();
             files.push_back(stage(".."));
             return page(goodChanges(), files);
         }},
        {"attachment with a slash",
         [&] {
             auto files = goodFiles();
             files.push_back(stage("a/b"));
             return page(goodChanges(), files);
         }},
        {"attachment of 241 bytes",
         [&] {
             auto files = goodFiles();
             files.push_back(stage(QString(241, QLatin1Char('x'))));
             return page(goodChanges(), files);
         }},
        {"attachment whose name is taken",
         [&] {
             auto files = goodFiles();
             // The content differs from that of the existing blob, so an overwrite would show when
             // the file is read back.
             files.push_back(stage("existing.png", "intruder"));
             return page(goodChanges(), files);
         }},
        {"attachment that is a link",
         [&] {
             auto files = goodFiles();
             // Made by hand instead of with stage(), because the staged path itself has to be a
             // link. It points at the store's own database, which must not become reachable as a
             // blob.
             const QString link = staging() + "/link";
             QFile::link(root() + "/sorvanta.sqlite", link);
             files.push_back(StagedSyncAttachment{link, "sync-link.png"});
             return page(goodChanges(), files);
         }},
        {"missing staged file",
         [&] {
             auto files = goodFiles();
             files.push_back(StagedSyncAttachment{staging() + "/absent", "sync-absent.png"});
             return page(goodChanges(), files);
         }},
    };
    for (const auto& [label, make] : pages) {
        SCOPED_TRACE(label);
        const SyncDownloadPage bad = make();
        // The cases may fail with different errors, so any exception will do here. What counts is
        // the state afterwards; the test below checks the named error cases.
        EXPECT_ANY_THROW(store().commitSyncPage(bad, "s"));
        EXPECT_EQ(snapshot(), before);
        EXPECT_EQ(readFile(blob("existing.png")), "x") << "an existing blob is never replaced";
        EXPECT_EQ(store().syncCheckpoint("s").value_or(""), "before");
    }

    // A statement that fails in the middle of the page also takes back the moved files.
    raw().exec("CREATE TRIGGER refuse BEFORE INSERT ON clip WHEN NEW.text = 'poison' "
               "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    // The names and files of this page are all valid, so it passes the checks and fails only at
    // the last insert. In SQLite, ABORT undoes just the failing statement, so the store itself has
    // to roll back the changes made before it.
    auto changes = goodChanges();
    changes.push_back(RemoteSync::Clip{remoteClip("poison"), {}, {}});
    EXPECT_THROW(store().commitSyncPage(page(changes, goodFiles()), "s"), DatabaseError);
    EXPECT_EQ(snapshot(), before);
}

TEST_F(RemoteChangesTest, BadRecordErrorsNameTheirCase) {
    // The name holds a single backslash, written twice for C++. The first page has the record
    // without a file and the second the file without a record, so each error can come from one
    // check only.
    const ClipItem bad = remoteClip("bad", ClipKind::image, "a\\b");
    EXPECT_EQ(caseOf<SyncDownloadError>([&] {
                  store().commitSyncPage(page({RemoteSync::Clip{bad, {}, {}}}), "s");
              }),
              SyncDownloadError::Case::invalidRecord);
    EXPECT_EQ(caseOf<SyncDownloadError>([&] { store().commitSyncPage(page({}, {stage("a\\b")}), "s"); }),
              SyncDownloadError::Case::invalidAttachmentPath);
}

TEST_F(RemoteChangesTest, UnreadableReferencesAfterCommitLeaveFilesInPlace) {
    // Left unacknowledged on purpose, since the pending change is what keeps the deletion away
    // from the clip table.
    const ClipItem local = storeLocalClip("pending");
    // With the clip table renamed the references cannot be read; the page itself touches no clip
    // (the deletion is overruled by the pending local change).
    const StagedSyncAttachment file = stage("sync-orphan.png");
    store();
    raw().exec("ALTER TABLE clip RENAME TO clipHidden");
    // The page is already committed when the references are read, so a failure there must not
    // reach the caller as an exception: a page that has been stored would look as if it had
    // failed.
    store().commitSyncPage(page({RemoteSync::DeleteClip{local.uuid}}, {file}), "s");
    // No record refers to this file. With readable references it would be removed, but without
    // them the store cannot tell whether it is in use and has to keep it.
    EXPECT_TRUE(exists(blob("sync-orphan.png"))) << "kept for the blob upkeep to find";
    // The token that page() uses when the call names none.
    EXPECT_EQ(store().syncCheckpoint("s").value_or(""), "token-1");
    raw().exec("ALTER TABLE clipHidden RENAME TO clip");
}

TEST_F(RemoteChangesTest, SmallReadsFindClipsAndPinboardsByUUID) {
    const auto board = store().createPinboard("Board", 4);
    ASSERT_TRUE(board);
    const ClipItem clip = storeLocalClip("in board");
    store().moveClips({clip.id}, board->id);
    EXPECT_EQ(store().pinboardByUUID(board->uuid).value_or(Pinboard{}), *board);
    EXPECT_FALSE(store().pinboardByUUID("nope"));
    const auto found = store().clipByUUID(clip.uuid);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id, clip.id);
    EXPECT_EQ(found->pinboardID.value_or(0), board->id);
    EXPECT_EQ(store().pinboardUUID(*found).value_or(""), board->uuid);
    EXPECT_FALSE(store().clipByUUID("nope"));
    // The id is still that of a clip on the board, so an empty result shows that the lookup goes
    // by uuid.
    ClipItem unknown = clip;
    unknown.uuid = QStringLiteral("nope");
    EXPECT_FALSE(store().pinboardUUID(unknown));
}

// Plain clips of a page are written together; clips with a pinboard, other kinds of change and a second change
// of a waiting record must still see the earlier changes of the page, as when every change comes alone.
TEST_F(RemoteChangesTest, APageLeavesTheStoreAsItsChangesOneByOneWould) {
    // Declared before the database inside it: locals are destroyed in reverse order, so the
    // database closes before its folder is removed.
    QTemporaryDir otherFolder;
    Database alone(otherFolder.path() + "/store");
    RawDatabase aloneRaw(otherFolder.path() + "/store/sorvanta.sqlite");

    // The same starting state in both: pinboards with ordered clips, and a clip with a local change.
    std::vector<RemoteSyncChange> setup;
    setup.push_back(RemoteSync::PinboardRecord{remotePinboard("Board", "BOARD"), QByteArray("pf")});
    setup.push_back(RemoteSync::PinboardRecord{remotePinboard("Other", "OTHER"), QByteArray("po")});
    const ClipItem inOther = remoteClip("in other");
    setup.push_back(RemoteSync::Clip{inOther, QString("OTHER"), QByteArray("s-in-other")});
    const ClipItem leaving = remoteClip("leaving");
    const ClipItem staying = remoteClip("staying");
    setup.push_back(RemoteSync::Clip{leaving, QString("BOARD"), QByteArray("s-leaving")});
    setup.push_back(RemoteSync::Clip{staying, QString("BOARD"), QByteArray("s-staying")});
    const ClipItem local = remoteClip("local");
    setup.push_back(RemoteSync::Clip{local, std::nullopt, QByteArray("s-local")});
    // The same page goes to both stores, so uuids and dates match and the rows get the same ids,
    // which the comparison at the end relies on.
    for (Database* db : {&store(), &alone})
        db->commitSyncPage(page(setup), "s");
    for (RawDatabase* r : {&raw(), &aloneRaw}) {
        // Different orders on the two members make visible which of them an arrival was measured
        // against. The pending flag set below makes the later change to the local clip lose.
        r->exec("UPDATE clip SET pinOrder = 3 WHERE uuid = '" + leaving.uuid + "'");
        r->exec("UPDATE clip SET pinOrder = 5 WHERE uuid = '" + staying.uuid + "'");
        r->exec("UPDATE syncMeta SET pendingSave = 1 WHERE recordName = '" + local.uuid + "'");
    }

    std::vector<RemoteSyncChange> changes;
    // Kept apart from the changes because two of these clips are changed again further down the
    // page.
    std::vector<ClipItem> bulk;
    for (int i = 0; i < 230; ++i) { // more than one statement's worth of rows
        bulk.push_back(remoteClip(QStringLiteral("bulk %1 walrus").arg(i)));
        changes.push_back(RemoteSync::Clip{bulk.back(), std::nullopt, QByteArray("s-bulk")});
    }
    ClipItem left = leaving; // leaves the pinboard, so the next arrival goes before "staying" alone
    left.text = QStringLiteral("left the board");
    changes.push_back(RemoteSync::Clip{left, std::nullopt, QByteArray("s-left")});
    // With "leaving" gone, the smallest order is 5 and the arrival gets 4. If the waiting plain
    // clips had not been written first, "leaving" would still count with 3 and the result would be
    // 2.
    const ClipItem arriving = remoteClip("arriving");
    changes.push_back(RemoteSync::Clip{arriving, QString("BOARD"), QByteArray("s-arriving")});
    ClipItem edited = bulk[0]; // a second change of a waiting record
    edited.text = QStringLiteral("edited narwhal");
    edited.fingerprint = QStringLiteral("edited");
    changes.push_back(RemoteSync::Clip{edited, std::nullopt, QByteArray("s-edited")});
    // This clip exists only through the same page. Were the deletion to run before the waiting
    // insert, the clip would be written afterwards and stay.
    changes.push_back(RemoteSync::DeleteClip{bulk[1].uuid});
    ClipItem overruled = local;
    overruled.text = QStringLiteral("overruled");
    changes.push_back(RemoteSync::Clip{overruled, std::nullopt, QByteArray("s-overruled")});
    ClipItem unpinned = staying;
    unpinned.title = QStringLiteral("still on the board until it goes");
    changes.push_back(RemoteSync::Clip{unpinned, QString("BOARD"), QByteArray("s-unpinned")});
    ClipItem leavingOther = inOther;
    leavingOther.title = QStringLiteral("left before the tombstone");
    changes.push_back(RemoteSync::Clip{leavingOther, std::nullopt, QByteArray("s-left-other")});
    const ClipItem beforeTombstone = remoteClip("before the tombstone");
    changes.push_back(RemoteSync::Clip{beforeTombstone, std::nullopt, QByteArray("s-before")});
    // Stands between two plain clips and a clip that names this pinboard, so the waiting rows have
    // to be written before it and the tombstone has to be in place for what follows.
    changes.push_back(RemoteSync::DeletePinboard{"OTHER"});
    const ClipItem afterTombstone = remoteClip("after the tombstone");
    changes.push_back(RemoteSync::Clip{afterTombstone, QString("OTHER"), QByteArray("s-after")});
    // A plain clip at the very end, with no other change behind it to cause the waiting rows to be
    // written; the end of the page has to do that.
    changes.push_back(RemoteSync::Clip{remoteClip("last walrus"), std::nullopt, QByteArray("s-last")});

    store().commitSyncPage(page(changes), "s");
    for (const RemoteSyncChange& change : changes)
        alone.commitSyncPage(page({change}), "s");

    // The ids are compared too, so rows must be inserted in the order of the changes. The syncMeta
    // query leaves out mutationID, where the two stores may differ. The clipFTS queries check that
    // the search index has followed the inserts, the edit and the deletion.
    const char* const queries[] = {
        "SELECT id, kind, text, blobPath, sourceBundleID, createdAt, pinboardID, pinboardUUID, fingerprint, meta, "
        "title, uuid, origin, pinOrder FROM clip ORDER BY id",
        "SELECT * FROM pinboard ORDER BY id",
        "SELECT recordName, entity, hex(systemFields), pendingSave, pendingDelete FROM syncMeta ORDER BY recordName",
        "SELECT * FROM syncPresence ORDER BY recordName",
        "SELECT * FROM deletedPinboard",
        "SELECT * FROM sourceAppCount",
        "SELECT rowid FROM clipFTS WHERE clipFTS MATCH 'walrus' ORDER BY rowid",
        "SELECT rowid FROM clipFTS WHERE clipFTS MATCH 'narwhal' ORDER BY rowid",
        "SELECT rowid FROM clipFTS WHERE clipFTS MATCH 'board' ORDER BY rowid",
    };
    for (const char* sql : queries)
        EXPECT_EQ(raw().rows(sql), aloneRaw.rows(sql)) << sql;
    // Two equal stores could both be wrong in the same way, so the remaining checks compare with
    // fixed values.
    EXPECT_EQ(clipValue(arriving.uuid, "pinOrder"), "4") << "goes before the one ordered clip left on the board";
    EXPECT_EQ(clipValue(afterTombstone.uuid, "pinboardUUID"), "NULL");
    // Four clips from the setup, 230 in bulk, less the deleted one, and four new ones: arriving,
    // before the tombstone, after the tombstone and the last walrus. That makes 237.
    EXPECT_EQ(raw().count("SELECT COUNT(*) FROM clip"), 4 + 230 - 1 + 4);
    // Of the 230 bulk clips, one lost the word when it was edited and one was deleted; the last
    // clip adds one, which gives 229.
    EXPECT_EQ(raw().count("SELECT COUNT(*) FROM clipFTS WHERE clipFTS MATCH 'walrus'"), 230 - 2 + 1);
    EXPECT_EQ(clipValue(local.uuid, "text"), "local");
}
