// Paste events, recognised text, upload records and the locked helpers the other store operations use.
#include "StoreTestSupport.h"

#include "core/DateFormat.h"

using SideTablesTest = StoreTest;

TEST_F(SideTablesTest, PasteEventsSkipDeletedClipsAndAgeOut) {
    Database& db = store();
    const qint64 a = db.insertClip(textClip("a"), false, false).id;
    const qint64 b = db.insertClip(textClip("b"), false, false).id;
    const double t = 1'600'000'000;
    const double lifetime = Database::pasteEventLifetimeSeconds;
    // Two events on either side of the age limit: one exactly a lifetime before t, the other a
    // millisecond older.
    raw().exec(QString("INSERT INTO pasteEvent VALUES (%1, 'app', %2), (%1, 'app', %3)")
                   .arg(a)
                   .arg(t - lifetime, 0, 'f', 3)
                   .arg(t - lifetime - 0.001, 0, 'f', 3));

    // Ageing out is measured from the time passed in, not from the clock. Of the two old events
    // one goes, a and b add one each, and 9999 adds none because it has no clip: 2 - 1 + 2 = 3.
    db.recordPaste({a, b, 9999}, "app", Date::fromSeconds(t));
    EXPECT_EQ(raw().count("SELECT COUNT(*) FROM pasteEvent WHERE pastedAt = " + QString::number(t, 'f', 0)), 2)
        << "both clips at the same time, none for a missing clip";
    EXPECT_EQ(raw().count("SELECT COUNT(*) FROM pasteEvent"), 3) << "the event at the bound stays, the older goes";

    // An empty list is allowed and adds nothing. The event at the bound stays, since the time is
    // the same as before.
    db.recordPaste({}, "app", Date::fromSeconds(t));
    EXPECT_EQ(raw().count("SELECT COUNT(*) FROM pasteEvent"), 3);
    db.clearPasteHistory();
    EXPECT_EQ(raw().count("SELECT COUNT(*) FROM pasteEvent"), 0);
}

TEST_F(SideTablesTest, RecognisedTextFollowsTheImage) {
    Database& db = store();
    // Makes an image clip whose blob path follows from its name, so "newest" is stored with
    // "newest.png", the path that saveOCR is checked against below.
    auto image = [&](const char* name, double seconds) {
        ClipItem clip = textClip(name, seconds);
        clip.kind = ClipKind::image;
        clip.blobPath = QString(name) + ".png";
        return db.insertClip(clip, false, false).id;
    };
    const qint64 oldest = image("oldest", 100);
    const qint64 middle = image("middle", 200);
    const qint64 newest = image("newest", 300);

    QList<qint64> first;
    // With three images waiting and a limit of two, the newest two come back and the oldest has to
    // wait.
    for (const auto& item : db.imagesNeedingOCR(2))
        first.append(item.id);
    EXPECT_EQ(first, (QList<qint64>{newest, middle}));

    // The last argument is the blob path the text was read from. It differs from the clip's
    // "newest.png", so the result is refused and nothing is stored: text from an image that has
    // since been replaced must not stick to the new one.
    EXPECT_FALSE(db.saveOCR(newest, "x", std::nullopt, QString("replaced.png")));
    EXPECT_FALSE(db.ocrResult(newest).has_value());
    EXPECT_TRUE(db.saveOCR(newest, "first", QString("[]"), QString("newest.png")));
    // Without a path that check is skipped. Saving again replaces the whole result, so the "[]"
    // from the first save is gone and not carried over.
    EXPECT_TRUE(db.saveOCR(newest, "second", std::nullopt, std::nullopt));
    EXPECT_EQ(db.ocrResult(newest), (Database::RecognizedText{"second", std::nullopt}));
    EXPECT_TRUE(db.saveOCR(middle, "", std::nullopt, std::nullopt)) << "nothing recognised still counts";
    EXPECT_FALSE(db.saveOCR(12345, "gone", std::nullopt, std::nullopt));
    // An image leaves the queue once it has a stored result, even an empty one. Otherwise an image
    // without text would be offered again and again.
    ASSERT_EQ(db.imagesNeedingOCR(5).size(), 1);
    EXPECT_EQ(db.imagesNeedingOCR(5)[0].id, oldest);
    EXPECT_EQ(raw().count("SELECT COUNT(*) FROM ocrFTS WHERE ocrFTS MATCH '\"second\"'"), 1);

    // The repeated id is answered once and the image without a result is left out, so four ids
    // give two entries.
    const auto results = db.ocrResults({newest, middle, newest, oldest});
    EXPECT_EQ(results.size(), 2);
    EXPECT_EQ(results.value(middle).text, "");

    // The paste event is added so that a single deletion can be seen to clear three places: the
    // recognised text, the paste events and the text index.
    db.recordPaste({newest}, "app", Date::now());
    db.deleteClips({newest});
    EXPECT_EQ(raw().count("SELECT COUNT(*) FROM clipOCR WHERE clipID = " + QString::number(newest)), 0);
    EXPECT_EQ(raw().count("SELECT COUNT(*) FROM pasteEvent"), 0);
    EXPECT_EQ(raw().count("SELECT COUNT(*) FROM ocrFTS WHERE ocrFTS MATCH '\"second\"'"), 0);
    EXPECT_FALSE(db.isClipConcealed(9999));
}

TEST_F(SideTablesTest, UploadRecordsUpsertOnTargetAndKey) {
    Database& db = store();
    EXPECT_EQ(db.uploadStats().count, 0);
    // The id is given as 0, and the real one is read from the record that saveUpload returns.
    UploadRecord record{0,
                        "fp",
                        "s3://bucket",
                        "key-1",
                        "https://cdn/key-1",
                        100,
                        Date::fromSeconds(1'700'000'000),
                        UploadObjectState::pending};
    const UploadRecord first = db.saveUpload(record);
    EXPECT_GT(first.id, 0);

    record.publicURL = "https://cdn/v2/key-1";
    record.byteSize = 150;
    record.state = UploadObjectState::verified;
    const quint64 before = db.dataVersion();
    // Target and key are unchanged, so this save updates the existing row: the id stays while the
    // URL, size and state are replaced.
    const UploadRecord second = db.saveUpload(record);
    EXPECT_EQ(second.id, first.id);
    EXPECT_EQ(db.dataVersion(), before + 1);
    EXPECT_EQ(db.allUploads(), QList<UploadRecord>{second});

    // A new key makes a second row for the same image and target. Both rows now have 150 bytes,
    // which gives the total of 300; the first row's 100 was overwritten.
    record.objectKey = "key-2";
    const UploadRecord third = db.saveUpload(record);
    EXPECT_EQ(db.upload("fp", "s3://bucket")->id, third.id) << "the newest for that image and target";
    EXPECT_EQ(db.uploadStats().count, 2);
    EXPECT_EQ(db.uploadStats().bytes, 300);

    // A state text the store does not know is read as pending, so such an upload does not pass for
    // verified.
    raw().exec("UPDATE upload SET state = 'lost' WHERE id = " + QString::number(third.id));
    EXPECT_EQ(db.upload("fp", "s3://bucket")->state, UploadObjectState::pending);

    db.removeUpload(424242);
    // The two saves since "before" make two steps. The third comes from removing an id that does
    // not exist, which still raises the version; the raw update does not count.
    EXPECT_EQ(db.dataVersion(), before + 3);
    db.removeUpload(first.id);
    EXPECT_EQ(db.allUploads().size(), 1);
}

TEST_F(SideTablesTest, ReferencedBlobNamesAndTheUploadReMark) {
    Database& db = store();
    // The clips cover a blob shared by two of them, an empty path, no path at all, and a blob that
    // belongs to a concealed clip.
    for (const auto& [text, blob] :
         std::vector<std::pair<QString, std::optional<QString>>>{{"a", QString("one.png")},
                                                                 {"b", QString("one.png")},
                                                                 {"c", QString("")},
                                                                 {"d", std::nullopt},
                                                                 {"e", QString("two.rtf")}}) {
        ClipItem clip = textClip(text);
        clip.blobPath = blob;
        db.insertClip(clip, false, text == "e");
    }
    // The shared name appears once and the empty path is left out. The file of the concealed clip
    // does count, because it is still in use even though the clip is not uploaded.
    EXPECT_EQ(DatabaseTestAccess::allBlobPaths(db), (QSet<QString>{"one.png", "two.rtf"}));

    // Pinboards without a uuid cannot name a cloud record and must not break the statement.
    db.createPinboard("with uuid", std::nullopt);
    raw().exec("INSERT INTO pinboard (name, position, uuid) VALUES ('no uuid', 5, NULL)");
    // Clears the marks from the creation above, so that the counts below come from the re-mark.
    raw().exec("DELETE FROM syncMeta");
    DatabaseTestAccess::markEverythingForUpload(db);
    EXPECT_EQ(raw().count("SELECT COUNT(*) FROM syncMeta WHERE entity = 'clip' AND pendingSave = 1"), 4)
        << "every clip but the concealed one";
    // Of the two boards only the one with a uuid is marked; the other is passed over and does not
    // stop the clips from being marked.
    EXPECT_EQ(raw().count("SELECT COUNT(*) FROM syncMeta WHERE entity = 'pinboard'"), 1);
    EXPECT_EQ(raw().count("SELECT COUNT(*) FROM syncMeta WHERE length(mutationID) <> 32"), 0);

    // With the clip table renamed the query for blob names cannot run. The result is then nullopt
    // and not an empty set, which would claim that no blob file is in use.
    raw().exec("DROP TABLE clipOCR; ALTER TABLE clip RENAME TO clipGone");
    EXPECT_EQ(DatabaseTestAccess::allBlobPaths(db), std::nullopt) << "unreadable is not the same as empty";
}
