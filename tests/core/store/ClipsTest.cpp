// Storing, reading, editing, deleting and moving clips, with their sync marks.
#include "StoreTestSupport.h"

#include "core/DateFormat.h"

#include <thread>
#include <vector>

using ClipsTest = StoreTest;

namespace {

// Gives both flags as "save/delete": "1/0" is a clip waiting for upload, "0/1" one waiting for
// deletion and "0/0" one with nothing pending.
QString syncState(RawDatabase& raw, const QString& uuid) {
    return raw.value("SELECT pendingSave || '/' || pendingDelete FROM syncMeta WHERE recordName = '" + uuid + "'");
}

QString mutationID(RawDatabase& raw, const QString& uuid) {
    return raw.value("SELECT mutationID FROM syncMeta WHERE recordName = '" + uuid + "'");
}

// The fingerprint stays as textClip made it, so clips of different kinds built from the same text
// still count as the same content.
ClipItem withKind(ClipItem clip, ClipKind kind, std::optional<QString> blobPath) {
    clip.kind = kind;
    clip.blobPath = std::move(blobPath);
    return clip;
}

} // namespace

TEST_F(ClipsTest, SameContentRefreshesOneRowAndMarksItAgain) {
    Database& db = store();
    ClipItem first = textClip("hello world", 1'700'000'000);
    const InsertResult a = db.insertClip(first, true, false);
    ASSERT_TRUE(a.inserted);
    // Kept for comparison, because marking the row again must give it a new mutation ID even
    // though the pending flags look the same as before.
    const QString firstMutation = mutationID(raw(), first.uuid);
    EXPECT_EQ(syncState(raw(), first.uuid), "1/0");

    ClipItem again = textClip("hello world", 1'700'000'100);
    again.sourceBundleID = "org.example.terminal";
    again.sourceAppName = "Terminal";
    // The second argument asks for a sync mark and the third conceals the clip. Matching content
    // updates the first row, so the result carries the old id with inserted set to false.
    const InsertResult b = db.insertClip(again, true, false);
    EXPECT_EQ(b.id, a.id);
    EXPECT_FALSE(b.inserted);
    EXPECT_FALSE(b.replacedBlobPath.has_value());

    EXPECT_EQ(raw().count("SELECT COUNT(*) FROM clip"), 1);
    const auto stored = db.fetchClip(a.id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->createdAt, Date::fromSeconds(1'700'000'100));
    EXPECT_EQ(stored->sourceBundleID.value_or(""), "org.example.terminal");
    EXPECT_EQ(stored->uuid, first.uuid) << "the refreshed row keeps its identity";
    // The second copy's own uuid must not gain a mark; the single row belongs to the first clip.
    EXPECT_EQ(raw().count("SELECT COUNT(*) FROM syncMeta"), 1);
    EXPECT_NE(mutationID(raw(), first.uuid), firstMutation);
    EXPECT_EQ(raw().value("SELECT origin FROM clip"), "local");
}

TEST_F(ClipsTest, RefreshChoosesTitleBlobAndMeta) {
    // The two clips are stored one after the other; the optional fields are what the row and the
    // second result should then hold.
    struct Case {
        const char* name;
        ClipItem before;
        ClipItem after;
        std::optional<QString> blobPath;
        std::optional<QString> meta;
        std::optional<QString> title;
        std::optional<QString> replaced;
    };
    // Every clip made here shares one text, which makes the second insert of a case hit the row of
    // the first.
    auto clip = [](ClipKind kind, std::optional<QString> blob, std::optional<QString> meta = std::nullopt,
                   std::optional<QString> title = std::nullopt) {
        ClipItem item = withKind(textClip("https://example.org/page"), kind, std::move(blob));
        item.meta = std::move(meta);
        item.title = std::move(title);
        return item;
    };
    // What a missing value means depends on the kind. A link stored again without a preview keeps
    // its old blob and meta, while rich text stored again as plain text loses its blob. The old
    // path is reported only when a blob was dropped or exchanged, as with a.png giving way to
    // b.png.
    const std::vector<Case> cases = {
        {"link again without preview keeps it", clip(ClipKind::link, "a-1-link.png", "m1", "Page"),
         clip(ClipKind::link, std::nullopt), "a-1-link.png", "m1", "Page", std::nullopt},
        {"link again with new meta takes it", clip(ClipKind::link, "a-1-link.png", "m1"),
         clip(ClipKind::link, std::nullopt, "m2"), "a-1-link.png", "m2", std::nullopt, std::nullopt},
        {"image with another file reports the old one", clip(ClipKind::image, "a.png", "10x10"),
         clip(ClipKind::image, "b.png", "10x10"), "b.png", "10x10", std::nullopt, "a.png"},
        {"text again as rich text takes the new blob", clip(ClipKind::text, std::nullopt),
         clip(ClipKind::richText, "r.rtf"), "r.rtf", std::nullopt, std::nullopt, std::nullopt},
        {"rich text again as plain text drops the blob", clip(ClipKind::richText, "r.rtf"),
         clip(ClipKind::text, std::nullopt), std::nullopt, std::nullopt, std::nullopt, "r.rtf"},
        {"a new title replaces, none keeps", clip(ClipKind::text, std::nullopt, std::nullopt, "Old"),
         clip(ClipKind::text, std::nullopt, std::nullopt, "New"), std::nullopt, std::nullopt, "New", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reopen();
        // The cases share one text, so a row left from the previous case would be refreshed
        // instead of a new one being added.
        raw().exec("DELETE FROM clip");
        const InsertResult first = store().insertClip(c.before, false, false);
        const InsertResult second = store().insertClip(c.after, false, false);
        // Equal ids prove that the second insert was a refresh; without that the checks below
        // would say nothing about merging.
        ASSERT_EQ(second.id, first.id);
        const auto stored = store().fetchClip(first.id);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->kind, c.after.kind);
        EXPECT_EQ(stored->blobPath, c.blobPath);
        EXPECT_EQ(stored->meta, c.meta);
        EXPECT_EQ(stored->title, c.title);
        EXPECT_EQ(second.replacedBlobPath, c.replaced);
    }
}

TEST_F(ClipsTest, RefreshKeepsPinboardUuidAndPinOrder) {
    Database& db = store();
    const auto board = db.createPinboard("Work", std::nullopt);
    ASSERT_TRUE(board);
    const qint64 id = db.insertClip(textClip("pinned"), false, false).id;
    // The pin order is set after the move, since moving assigns an order of its own.
    db.moveClips({id}, board->id);
    db.setClipPinOrder(id, 7);
    const QString uuid = db.fetchClip(id)->uuid;

    // The later time makes this a real refresh of the row, which must still leave the clip's place
    // in the pinboard alone.
    EXPECT_FALSE(db.insertClip(textClip("pinned", 1'800'000'000), false, false).inserted);
    const auto stored = db.fetchClip(id);
    EXPECT_EQ(stored->pinboardID, board->id);
    EXPECT_EQ(stored->pinOrder, 7);
    EXPECT_EQ(stored->uuid, uuid);
}

TEST_F(ClipsTest, ConcealedClipsAreNeverMarkedForSync) {
    Database& db = store();
    ClipItem secret = textClip("hunter2");
    // A sync mark is requested here on purpose: concealment has to win over that request.
    const qint64 id = db.insertClip(secret, true, true).id;
    ASSERT_GT(id, 0);
    EXPECT_TRUE(db.isClipConcealed(id));
    EXPECT_EQ(raw().count("SELECT COUNT(*) FROM syncMeta"), 0);

    // Stored again without the marker: still concealed, still unmarked.
    EXPECT_FALSE(db.insertClip(textClip("hunter2"), true, false).inserted);
    EXPECT_TRUE(db.isClipConcealed(id));
    EXPECT_EQ(raw().count("SELECT COUNT(*) FROM syncMeta"), 0);
    // Touching also asks for a mark and reports the clip's id as usual, but adds no sync row.
    EXPECT_EQ(
        db.touchClip(secret.fingerprint, std::nullopt, std::nullopt, Date::fromSeconds(1'800'000'000), true, false),
        id);
    EXPECT_EQ(raw().count("SELECT COUNT(*) FROM syncMeta"), 0);

    // Edits and moves leave it unmarked too.
    EXPECT_TRUE(db.updateClipTitle(id, QString("Password")));
    const auto board = db.createPinboard("Keys", std::nullopt);
    db.moveClips({id}, board->id);
    // Limited to clips because the new pinboard may have a sync row of its own.
    EXPECT_EQ(raw().count("SELECT COUNT(*) FROM syncMeta WHERE entity = 'clip'"), 0);

    // A clip waiting for upload that becomes concealed is not uploaded after all.
    ClipItem plain = textClip("later secret");
    db.insertClip(plain, true, false);
    EXPECT_EQ(syncState(raw(), plain.uuid), "1/0");
    // Concealing clears the pending save but leaves the sync row in place, hence "0/0" rather than
    // no row.
    db.insertClip(textClip("later secret"), true, true);
    EXPECT_EQ(syncState(raw(), plain.uuid), "0/0");

    // With true, concealed clips are left out, and both stored clips are concealed by now; with
    // false both are returned.
    EXPECT_EQ(db.fetchAllClips(true).size(), 0);
    EXPECT_EQ(db.fetchAllClips(false).size(), 2);
    EXPECT_EQ(db.concealedClipIDs().size(), 2);

    // Deleting a concealed clip gives its blob path and no pending delete; its mark goes with it.
    ClipItem image = withKind(textClip("img"), ClipKind::image, "secret.png");
    const qint64 imageID = db.insertClip(image, true, true).id;
    EXPECT_EQ(db.deleteClips({imageID}), QList<QString>{"secret.png"});
    EXPECT_EQ(raw().count("SELECT COUNT(*) FROM syncMeta WHERE recordName = '" + image.uuid + "'"), 0);
    EXPECT_EQ(raw().count("SELECT COUNT(*) FROM clipConcealed WHERE clipID = " + QString::number(imageID)), 0);
}

TEST_F(ClipsTest, TouchRestampsAStoredClipOnly) {
    Database& db = store();
    ClipItem image = withKind(textClip("image bytes"), ClipKind::image, "i.png");
    // Stored without a mark, so the "1/0" at the end can only come from the touch.
    const qint64 id = db.insertClip(image, false, false).id;
    // An unknown fingerprint gives no id, adds no clip and leaves no sync row behind.
    EXPECT_EQ(db.touchClip("no such fingerprint", std::nullopt, std::nullopt, Date::now(), true, false), std::nullopt);
    EXPECT_FALSE(db.clipExists("no such fingerprint"));
    EXPECT_EQ(raw().count("SELECT COUNT(*) FROM syncMeta"), 0);

    // Only the time and the source are passed in. The blob path has to survive, because a touch
    // carries no content.
    EXPECT_EQ(db.touchClip(image.fingerprint, QString("org.example.viewer"), std::nullopt,
                           Date::fromSeconds(1'750'000'000), true, false),
              id);
    const auto stored = db.fetchClip(id);
    EXPECT_EQ(stored->createdAt, Date::fromSeconds(1'750'000'000));
    EXPECT_EQ(stored->sourceBundleID.value_or(""), "org.example.viewer");
    EXPECT_FALSE(stored->sourceAppName.has_value());
    EXPECT_EQ(stored->blobPath.value_or(""), "i.png");
    EXPECT_EQ(syncState(raw(), image.uuid), "1/0");
}

TEST_F(ClipsTest, RowDecodingFallsBackForOddValues) {
    Database& db = store();
    const qint64 id = db.insertClip(textClip("odd"), false, false).id;
    // Written past the store's own code, since the typed interface offers no way to save such
    // values.
    raw().exec("UPDATE clip SET kind = 'sticker', createdAt = 'yesterday' WHERE id = " + QString::number(id));
    // Taken before the fetch to serve as a lower bound for the fallback time; the one second of
    // slack below allows for rounding.
    const double before = Date::now().secondsSince1970;
    const auto decoded = db.fetchClip(id);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->kind, ClipKind::text);
    EXPECT_GE(decoded->createdAt.secondsSince1970, before - 1) << "an unreadable time reads as now";
    EXPECT_FALSE(decoded->isTextTruncated);
    EXPECT_FALSE(decoded->fullCharacterCount.has_value());
    EXPECT_EQ(db.fetchClip(id + 1000), std::nullopt);
}

TEST_F(ClipsTest, BatchedReadsReturnEveryClipOnce) {
    Database& db = store();
    RawDatabase& sql = raw();
    // A single transaction avoids a separate commit for each of the 1001 rows.
    sql.exec("BEGIN");
    for (int i = 0; i < 1001; ++i) {
        // Ids start at 1 while the texts start at 0, so row t4 has id 5 and U0 has id 1. The
        // checks below rely on this offset.
        sql.exec(QString("INSERT INTO clip (kind, text, createdAt, fingerprint, uuid) "
                         "VALUES ('text', 't%1', '2024-01-01 00:00:00.000', 'f%1', 'U%1')")
                     .arg(i));
    }
    sql.exec("COMMIT");
    QList<qint64> ids;
    for (qint64 id = 1; id <= 1001; ++id)
        ids.append(id);
    // Id 5 is now listed twice and 99999 does not exist. Neither changes the result: the map still
    // holds 1001 clips.
    ids.append(5);
    ids.append(99999);
    const auto clips = db.fetchClips(ids);
    EXPECT_EQ(clips.size(), 1001);
    EXPECT_EQ(clips.value(5).text, "t4");

    QList<QString> uuids;
    for (int i = 0; i < 1001; ++i)
        uuids.append(QString("U%1").arg(i));
    // Conceals the clip with uuid U0. The second argument of the uuid lookup decides whether it is
    // left out, giving 1000 instead of 1001.
    sql.exec("INSERT INTO clipConcealed (clipID) VALUES (1)");
    EXPECT_EQ(db.fetchClips(uuids, false).size(), 1001);
    const auto visible = db.fetchClips(uuids, true);
    EXPECT_EQ(visible.size(), 1000);
    EXPECT_FALSE(visible.contains("U0"));
    // The element type has to be spelled out, because fetchClips also accepts a list of uuids.
    EXPECT_TRUE(db.fetchClips(QList<qint64>{}).isEmpty());
    EXPECT_EQ(db.totalClipCount(), 1001);
    EXPECT_EQ(db.clipByFingerprint("f7")->text, "t7");
}

TEST_F(ClipsTest, EditsChangeOnlyWhatTheySayAndMarkTheClip) {
    Database& db = store();
    ClipItem note = withKind(textClip("draft"), ClipKind::richText, "d.rtf");
    note.title = "Draft";
    const qint64 id = db.insertClip(note, false, false).id;

    // No kind means the old kind stays, but no title clears the title. The false before the path
    // says that the blob is not to be changed, so x.rtf is ignored and d.rtf stays.
    EXPECT_TRUE(db.updateClipContent(id, "final", std::nullopt, QString("m"), std::nullopt, false, QString("x.rtf")));
    auto stored = db.fetchClip(id);
    EXPECT_EQ(stored->kind, ClipKind::richText) << "no kind keeps the kind";
    EXPECT_EQ(stored->blobPath.value_or(""), "d.rtf") << "blob path kept unless asked";
    EXPECT_FALSE(stored->title.has_value());
    // The fingerprint follows the new text, so a later copy of "final" will match this clip.
    EXPECT_EQ(stored->fingerprint, Fingerprint::text("final"));
    EXPECT_EQ(syncState(raw(), note.uuid), "1/0");

    // With the flag set to true, the missing path is taken literally and removes the blob.
    EXPECT_TRUE(db.updateClipContent(id, "final", QString("T"), std::nullopt, ClipKind::text, true, std::nullopt));
    stored = db.fetchClip(id);
    EXPECT_EQ(stored->kind, ClipKind::text);
    EXPECT_FALSE(stored->blobPath.has_value());

    // An unknown id is reported by the return value alone and must not be recorded as a write
    // failure.
    EXPECT_FALSE(db.updateClipTitle(id + 50, QString("nobody"))) << "no row is no failure";
    EXPECT_FALSE(db.lastWriteFailure().has_value());

    db.setClipPinOrder(id, 3);
    EXPECT_EQ(db.fetchClip(id)->pinOrder, 3);
    // Clears the mark left by the content edits, so that one caused by the pin order would be
    // visible.
    raw().exec("DELETE FROM syncMeta");
    db.setClipPinOrder(id, std::nullopt);
    EXPECT_EQ(raw().count("SELECT COUNT(*) FROM syncMeta"), 0) << "a pin order alone marks nothing";
}

TEST_F(ClipsTest, ReplaceImageOnlyTouchesImagesAndDropsTheirText) {
    Database& db = store();
    const qint64 image = db.insertClip(withKind(textClip("png"), ClipKind::image, "a.png"), false, false).id;
    const qint64 text = db.insertClip(textClip("words"), false, false).id;
    // Both clips get recognised text first, so that its removal from one and its survival on the
    // other can be told apart.
    ASSERT_TRUE(db.saveOCR(image, "seen", std::nullopt, std::nullopt));
    ASSERT_TRUE(db.saveOCR(text, "kept", std::nullopt, std::nullopt));

    // A clip that is not an image is refused, and the refusal must not cost it its recognised
    // text.
    EXPECT_FALSE(db.replaceImage(text, "b.png", "fp", std::nullopt));
    EXPECT_TRUE(db.ocrResult(text).has_value());
    EXPECT_TRUE(db.replaceImage(image, "b.png", "fp2", QString("20x20")));
    EXPECT_FALSE(db.ocrResult(image).has_value());
    const auto stored = db.fetchClip(image);
    EXPECT_EQ(stored->blobPath.value_or(""), "b.png");
    EXPECT_EQ(stored->fingerprint, "fp2");
    // The old text described the old picture, so the image is queued for recognition again; the
    // text clip is not.
    ASSERT_EQ(db.imagesNeedingOCR(10).size(), 1);
}

TEST_F(ClipsTest, LinkMetadataFillsOnlyWhatIsMissing) {
    Database& db = store();
    auto link = [&](const QString& url, std::optional<QString> title, std::optional<QString> blob) {
        ClipItem item = withKind(textClip(url), ClipKind::link, std::move(blob));
        item.title = std::move(title);
        return db.insertClip(item, false, false).id;
    };
    // An empty title counts as missing and may be filled in, unlike the title of the second link.
    const qint64 untitled = link("https://a.example", QString(""), std::nullopt);
    const qint64 titled = link("https://b.example", QString("Mine"), QString("old.png"));

    // The last argument is the address the metadata was fetched for. If the clip holds another
    // one, nothing is written; passing none skips the comparison, as the later calls show.
    EXPECT_FALSE(db.updateLinkMetadata(untitled, QString("T"), std::nullopt, std::nullopt, QString("https://other")));
    EXPECT_EQ(db.fetchClip(untitled)->title.value_or("?"), "");

    // The fetched title is trimmed before it is stored, so the spaces and the line break
    // disappear.
    EXPECT_TRUE(db.updateLinkMetadata(untitled, QString("  Fetched\n"), QString("m"), QString("new.png"),
                                      QString("https://a.example")));
    auto stored = db.fetchClip(untitled);
    EXPECT_EQ(stored->title.value_or(""), "Fetched");
    EXPECT_EQ(stored->blobPath.value_or(""), "new.png");
    EXPECT_EQ(stored->meta.value_or(""), "m");

    // The call reports success although the existing title and preview are both kept.
    EXPECT_TRUE(db.updateLinkMetadata(titled, QString("Fetched"), std::nullopt, QString("new.png"), std::nullopt));
    stored = db.fetchClip(titled);
    EXPECT_EQ(stored->title.value_or(""), "Mine");
    EXPECT_EQ(stored->blobPath.value_or(""), "old.png");

    const qint64 text = db.insertClip(textClip("not a link"), false, false).id;
    EXPECT_FALSE(db.updateLinkMetadata(text, QString("T"), std::nullopt, std::nullopt, std::nullopt));
}

TEST_F(ClipsTest, DeletingMarksPendingDeleteAndKeepsSystemFields) {
    Database& db = store();
    ClipItem plain = withKind(textClip("doc"), ClipKind::richText, "doc.rtf");
    const qint64 id = db.insertClip(plain, true, false).id;
    // Puts the clip into the state of one already uploaded: it has record fields and no pending
    // save.
    raw().exec("UPDATE syncMeta SET systemFields = x'0102', pendingSave = 0");
    const QString before = mutationID(raw(), plain.uuid);

    // The unknown id is skipped without failing the call, and the blob path of the deleted clip is
    // returned.
    EXPECT_EQ(db.deleteClips({id, id + 100}), QList<QString>{"doc.rtf"});
    EXPECT_EQ(syncState(raw(), plain.uuid), "0/1");
    EXPECT_NE(mutationID(raw(), plain.uuid), before);
    // The record fields must outlive the clip while its delete is pending, even though the clip
    // row and its full-text entry are gone.
    EXPECT_EQ(raw().value("SELECT hex(systemFields) FROM syncMeta"), "0102");
    EXPECT_EQ(db.fetchClip(id), std::nullopt);
    EXPECT_EQ(raw().count("SELECT COUNT(*) FROM clipFTS WHERE clipFTS MATCH '\"doc\"'"), 0);

    // Stored again while the delete waits: a pending save that forgets the old record fields.
    db.insertClip(plain, true, false);
    EXPECT_EQ(syncState(raw(), plain.uuid), "1/0");
    EXPECT_EQ(raw().value("SELECT systemFields FROM syncMeta"), "NULL");
    EXPECT_TRUE(db.deleteClips({}).isEmpty());
}

TEST_F(ClipsTest, MovesOrderClipsBeforeThePinboardsOrderedOnes) {
    Database& db = store();
    const auto ordered = db.createPinboard("Ordered", std::nullopt);
    const auto empty = db.createPinboard("Empty", std::nullopt);
    QList<qint64> ids;
    for (const char* text : {"a", "b", "x", "y"})
        ids.append(db.insertClip(textClip(text), false, false).id);
    const qint64 a = ids[0], b = ids[1], x = ids[2], y = ids[3];
    db.moveClips({x, y}, ordered->id);
    // Gives x the order 0 and y the order 1, the starting point for the numbers below.
    ASSERT_TRUE(db.reorderPinnedClips(ordered->id, {x, y}));

    // Moved clips go in front as a block and keep the order of the list. The lowest order is 0 and
    // two clips arrive, so they get 0 - 2 = -2 and then -1.
    db.moveClips({a, b}, ordered->id);
    EXPECT_EQ(db.fetchClip(a)->pinOrder, -2);
    EXPECT_EQ(db.fetchClip(b)->pinOrder, -1);
    EXPECT_EQ(raw().value("SELECT pinboardUUID FROM clip WHERE id = " + QString::number(a)), ordered->uuid);

    // Moved again: a and b are left out of the minimum, which is x's 0.
    db.moveClips({b, a}, ordered->id);
    EXPECT_EQ(db.fetchClip(b)->pinOrder, -2);
    EXPECT_EQ(db.fetchClip(a)->pinOrder, -1);

    // This pinboard has no ordered clips to go in front of, so the moved clip gets no order, and
    // its old one from the previous pinboard is cleared.
    db.moveClips({a}, empty->id);
    EXPECT_FALSE(db.fetchClip(a)->pinOrder.has_value());
    EXPECT_EQ(syncState(raw(), db.fetchClip(a)->uuid), "1/0");

    // Moving to no pinboard returns the clip to the history, which means clearing both the
    // pinboard's id and its uuid.
    db.moveClips({a}, std::nullopt);
    const auto back = db.fetchClip(a);
    EXPECT_FALSE(back->pinboardID.has_value());
    EXPECT_EQ(raw().value("SELECT pinboardUUID FROM clip WHERE id = " + QString::number(a)), "NULL");

    // A pinboard that does not exist fails the whole move.
    EXPECT_THROW(db.moveClips({a, b}, 9999), DatabaseError);
    // The clip keeps its earlier pinboard, so a failed move leaves no partial change on it.
    EXPECT_EQ(db.fetchClip(b)->pinboardID, ordered->id);
}

TEST_F(ClipsTest, HistoryDeletionSparesPinnedClipsAndHonoursTheCutoff) {
    Database& db = store();
    const double cutoff = 1'700'000'000;
    // One millisecond before the cutoff is enough to be deleted, while the next clip, stamped
    // exactly at the cutoff, has to stay.
    const qint64 older =
        db.insertClip(withKind(textClip("older", cutoff - 0.001), ClipKind::image, "o.png"), true, false).id;
    const qint64 atCutoff = db.insertClip(textClip("at cutoff", cutoff), true, false).id;
    const qint64 hidden = db.insertClip(textClip("hidden", cutoff - 10), true, true).id;
    const qint64 waiting = db.insertClip(textClip("waiting for its pinboard", cutoff - 10), false, false).id;
    // The clip names a pinboard by uuid but has no pinboard id yet. It must count as pinned,
    // otherwise clearing the history would delete it before its pinboard arrives.
    raw().exec("UPDATE clip SET pinboardUUID = 'NOT-YET-HERE' WHERE id = " + QString::number(waiting));

    // The three are older, at cutoff and hidden; the waiting clip is not part of the history.
    EXPECT_EQ(db.fetchUnpinnedHistoryClips().size(), 3);
    // The oldest clips lie 10 seconds before the cutoff, so a limit 100 seconds before it matches
    // nothing.
    const auto none = db.deleteHistoryRecords(Date::fromSeconds(cutoff - 100));
    EXPECT_TRUE(none.ids.isEmpty());

    const auto batch = db.deleteHistoryRecords(Date::fromSeconds(cutoff));
    EXPECT_EQ(batch.ids, (QSet<qint64>{older, hidden}));
    EXPECT_EQ(batch.blobs, QList<QString>{"o.png"});
    // The concealed clip's uuid is in the batch too, although no pending delete is recorded for
    // it.
    EXPECT_EQ(batch.uuids.size(), 2);
    EXPECT_TRUE(db.fetchClip(atCutoff).has_value());
    EXPECT_TRUE(db.fetchClip(waiting).has_value());
    EXPECT_EQ(raw().count("SELECT COUNT(*) FROM syncMeta WHERE pendingDelete = 1"), 1) << "not for the concealed one";

    // Without a cutoff the whole remaining history goes, but the waiting clip is still spared.
    const auto rest = db.deleteHistoryRecords(std::nullopt);
    EXPECT_EQ(rest.ids, QSet<qint64>{atCutoff});
    EXPECT_TRUE(db.fetchClip(waiting).has_value());
}

TEST_F(ClipsTest, ConcurrentCopiesOfTheSameContentAddOneRowEach) {
    Database& db = store();
    constexpr int threads = 6;
    constexpr int texts = 40;
    std::vector<std::thread> workers;
    // Sized in advance, and each thread writes only to its own inner vector, so the results need
    // no lock.
    std::vector<std::vector<qint64>> ids(threads, std::vector<qint64>(texts));
    for (int t = 0; t < threads; ++t) {
        // The thread number is captured by value because the loop changes it. The rest is captured
        // by reference, which is valid since the threads are joined before the function returns.
        workers.emplace_back([&, t] {
            for (int i = 0; i < texts; ++i) {
                // Shifts each thread's start by 7, so thread 1 begins with text 7 and thread 5
                // with text 35. They collide on the same texts in different phases, and the modulo
                // still takes every thread through all 40.
                const int which = (i + t * 7) % texts;
                ids[t][which] = db.insertClip(textClip(QString("shared %1").arg(which)), true, false).id;
                db.fetchClip(ids[t][which]);
            }
        });
    }
    for (auto& worker : workers)
        worker.join();
    EXPECT_EQ(db.totalClipCount(), texts);
    for (int i = 0; i < texts; ++i) {
        // For a given text every thread must have received the same id, whether its own insert
        // added the row or found it.
        for (int t = 1; t < threads; ++t)
            EXPECT_EQ(ids[t][i], ids[0][i]);
    }
    EXPECT_FALSE(db.lastWriteFailure().has_value());
    // Each insert raises the version by one, also when it merely refreshes a row, while the reads
    // in between do not: 2 + 6 * 40 = 242.
    EXPECT_EQ(db.dataVersion(), 2u + threads * texts);
}
