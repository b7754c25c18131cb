/*
 * Checks both directions of record conversion: clips and pinboards written as cloud records, and
 * downloaded records read back as a page of changes. Reading goes through a page buffer, which
 * takes records and deletions, then a zone result carrying the token, and only then hands out the
 * page. Attachments are staged while records are received, but a bad record is reported later,
 * when the page is asked for. The tests therefore look at the staging folder as well as at the
 * page or the exception.
 */
#include "services/sync/SyncRecords.h"
#include "services/sync/CloudError.h"
#include "services/sync/SyncPageBuffer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <limits>

namespace {

const CloudZoneId zone{"SorvantaZone"};
// The capitals matter to the staged name test: its pattern accepts lowercase hex only, so this
// spelling could not pass as a staged name.
const QString uuid = "6F9619FF-8B86-D011-B42D-00CF4FC964FF";

// A failed ASSERT leaves only this helper, not the test that called it, which then runs on without
// the file.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// No blobPath or sourceAppName is set, so tests can add an attachment or check that an unset field
// is left out of the record.
ClipItem sampleClip() {
    ClipItem clip;
    clip.kind = ClipKind::richText;
    clip.text = "hello";
    clip.title = "Greeting";
    clip.meta = "{}";
    clip.sourceBundleID = "org.example.editor.desktop";
    clip.createdAt = Date::fromSeconds(1'700'000'000.123);
    clip.fingerprint = QString(64, 'f');
    clip.uuid = uuid;
    return clip;
}

// A downloaded clip record as the cloud would hand it over: its asset a temporary file.
CloudRecord downloaded(const QTemporaryDir& dir, const QString& kind = "richText") {
    CloudRecord r(SyncRecords::clipType, CloudRecordId{uuid, zone});
    r.set("uuid", uuid);
    r.set("kind", kind);
    r.set("text", "hello");
    // The same instant as in sampleClip, counted in microseconds: 1'700'000'000.123 s times
    // 1'000'000.
    r.set("createdAt", CloudTimestamp{1'700'000'000'123'000});
    r.set("fingerprint", QString(64, 'f'));
    // The asset has one fixed name per folder and is written once, so records made from the same
    // folder share it. A test that altered the file would affect the later ones.
    const QString asset = dir.filePath("cloud-asset.tmp");
    if (!QFile::exists(asset))
        writeFile(asset, "rtf bytes");
    r.set("blob", CloudAsset{asset, {}, {}});
    r.set("blobPath", "sender-name.rtf");
    return r;
}

TEST(SyncRecords, ClipRecordRoundTripsThroughTheReader) {
    QTemporaryDir blobs, root;
    ClipItem clip = sampleClip();
    clip.blobPath = "abc.rtf";
    writeFile(blobs.filePath("abc.rtf"), "{\\rtf1}");

    // No stored system fields are passed, so this is the first upload of the clip, and the record
    // takes its name from the clip's uuid.
    CloudRecord record = SyncRecords::recordFor(clip, std::nullopt, QString("PB-1"), blobs.path(), zone);
    EXPECT_EQ(record.recordType(), "Clip");
    EXPECT_EQ(record.recordName(), uuid);
    EXPECT_EQ(record.string("pinboardUUID"), "PB-1");
    EXPECT_FALSE(record.value("sourceAppName"));

    SyncPageBuffer buffer(root.path());
    buffer.receive(record);
    // The zone result has to come before page(), which throws while there is no token.
    buffer.setZoneResult("token", false);
    const auto page = buffer.page();
    ASSERT_EQ(page.changes.size(), 1u);
    const auto& change = std::get<RemoteSync::Clip>(page.changes[0]);
    ClipItem expected = clip;
    // The reader replaces the file name with one of its own, so the expected clip takes the staged
    // name before the two are compared.
    expected.blobPath = page.attachments.at(0).name;
    EXPECT_EQ(change.clip, expected);
    EXPECT_EQ(change.clip.title, clip.title);
    EXPECT_EQ(change.clip.uuid, uuid);
    EXPECT_EQ(change.clip.createdAt, clip.createdAt);
    EXPECT_EQ(change.clip.sourceBundleID, clip.sourceBundleID);
    EXPECT_EQ(change.pinboardUUID, "PB-1");
    EXPECT_TRUE(change.systemFields && CloudFormats::decodeSystemFields(*change.systemFields));

    // A title cleared locally is cleared on the server too.
    clip.title.reset();
    // The archived system fields go back in, as for a later upload of the same clip. An unset
    // title must leave no field behind in the new record.
    record = SyncRecords::recordFor(clip, CloudFormats::archiveSystemFields(record.systemFields()), QString(),
                                    blobs.path(), zone);
    EXPECT_FALSE(record.value("title"));
}

// Stored system fields are used only if both record type and record name match the clip being
// written. Otherwise the record starts afresh with an empty change tag, so one record's tag is not
// sent with another. Bytes that do not decode are ignored in the same way and do not stop the
// upload.
TEST(SyncRecords, WriterStartsOnlyFromItsOwnSystemFields) {
    CloudSystemFields own{"Clip", uuid, "SorvantaZone", cloudDefaultOwner, "t3", QByteArray(16, 'i'), 1, 2};
    CloudSystemFields pinboard = own;
    pinboard.recordType = "Pinboard";
    CloudSystemFields other = own;
    other.recordName = "someone-else";
    const ClipItem clip = sampleClip();
    // The blob folder need not exist, because the sample clip has no attachment.
    auto tagOf = [&](const CloudSystemFields& f) {
        return SyncRecords::recordFor(clip, CloudFormats::archiveSystemFields(f), std::nullopt, "/nonexistent", zone)
            .systemFields()
            .changeTag;
    };
    EXPECT_EQ(tagOf(own), "t3");
    EXPECT_EQ(tagOf(pinboard), "");
    EXPECT_EQ(tagOf(other), "");
    EXPECT_EQ(SyncRecords::recordFor(clip, QByteArray("junk"), std::nullopt, "/nonexistent", zone).recordName(), uuid);
}

TEST(SyncRecords, OnlyARegularSafeBlobIsUploaded) {
    QTemporaryDir dataRoot;
    const QString blobs = dataRoot.filePath("blobs");
    QDir().mkpath(blobs + "/folder");
    writeFile(blobs + "/real.png", "png");
    writeFile(dataRoot.filePath("outside.png"), "png");
    // The link points at a valid file inside the blob folder, so it can be refused only for being
    // a link.
    ASSERT_TRUE(QFile::link(blobs + "/real.png", blobs + "/link.png"));
    for (const QString& name :
         {QString("link.png"), QString("missing.png"), QString("folder"), QString("../outside.png")}) {
        // Refusing the file does not refuse the clip: the record is still made, with both blob and
        // blobPath left out. One without the other would be rejected by the reader as a missing
        // asset.
        ClipItem clip = sampleClip();
        clip.blobPath = name;
        const auto record = SyncRecords::recordFor(clip, std::nullopt, std::nullopt, blobs, zone);
        EXPECT_FALSE(record.value("blob")) << name.toStdString();
        EXPECT_FALSE(record.value("blobPath")) << name.toStdString();
    }
    ClipItem clip = sampleClip();
    clip.blobPath = "real.png";
    EXPECT_EQ(SyncRecords::recordFor(clip, std::nullopt, std::nullopt, blobs, zone).string("blobPath"), "real.png");
}

TEST(SyncRecords, PinboardRecordsReadWithDefaults) {
    QTemporaryDir root;
    // The 7 is a local row number that does not travel; each pinboard read back below has 0 in its
    // place.
    Pinboard board{7, "Work", 3, 5, "PB-UUID"};
    CloudRecord record = SyncRecords::recordFor(board, std::nullopt, zone);
    CloudRecord stringPosition = record;
    // Text is not parsed as a number, so "3" reads as 0, the same as the missing colorIndex.
    stringPosition.set("position", "3");
    stringPosition.set("colorIndex", std::nullopt);
    // Another device's 64-bit numbers saturate instead of wrapping into small ones.
    CloudRecord huge = record;
    // The low 32 bits of 2^40 are all zero, so plain narrowing would give 0, which looks just like
    // the default. The limits of int are expected instead.
    huge.set("position", qint64(1) << 40);
    huge.set("colorIndex", -(qint64(1) << 40));

    SyncPageBuffer buffer(root.path());
    // The three records share one record name and still give three changes in the order received;
    // the buffer does not merge duplicates.
    buffer.receive(record);
    buffer.receive(stringPosition);
    buffer.receive(huge);
    buffer.setZoneResult("token", true);
    const auto page = buffer.page();
    EXPECT_TRUE(page.moreComing);
    EXPECT_EQ(std::get<RemoteSync::PinboardRecord>(page.changes[0]).pinboard, (Pinboard{0, "Work", 3, 5, "PB-UUID"}));
    EXPECT_EQ(std::get<RemoteSync::PinboardRecord>(page.changes[1]).pinboard, (Pinboard{0, "Work", 0, 0, "PB-UUID"}));
    EXPECT_EQ(std::get<RemoteSync::PinboardRecord>(page.changes[2]).pinboard,
              (Pinboard{0, "Work", std::numeric_limits<int>::max(), std::numeric_limits<int>::min(), "PB-UUID"}));

    // Unlike the numbers, the name has no default. The page fails, and the error carries the
    // record name so that the bad record can be found.
    CloudRecord nameless = record;
    nameless.set("name", std::nullopt);
    SyncPageBuffer refused(root.path());
    refused.receive(nameless);
    refused.setZoneResult("token", false);
    try {
        refused.page();
        FAIL();
    } catch (const SyncDownloadError& e) {
        EXPECT_EQ(e.kind(), SyncDownloadError::Case::invalidRecord);
        EXPECT_EQ(e.detail(), "PB-UUID");
    }
}

// What the reader refuses, and what it reports: the failure is the page's, and nothing is staged
// outside the buffer's own folder.
TEST(SyncRecords, ReaderRefusesBadRecords) {
    QTemporaryDir tmp, root;
    using C = SyncDownloadError::Case;
    struct Case {
        const char* what;
        std::function<void(CloudRecord&)> change;
        C kind;
        QString detail;
    };
    // Each case spoils one thing in an otherwise good record. Record and asset failures carry the
    // record name as detail, while path failures leave it empty. The last name has 232 characters
    // and is within the 240 limit, but staged it would need 5 for "sync-", 36 for the uuid and 231
    // for the extension, 272 in all.
    const std::vector<Case> cases = {
        {"uuid differs from the record name", [](CloudRecord& r) { r.set("uuid", "other"); }, C::invalidRecord, uuid},
        {"uuid missing", [](CloudRecord& r) { r.set("uuid", std::nullopt); }, C::invalidRecord, uuid},
        {"unknown kind", [](CloudRecord& r) { r.set("kind", "video"); }, C::invalidRecord, uuid},
        {"kind not text", [](CloudRecord& r) { r.set("kind", qint64(1)); }, C::invalidRecord, uuid},
        {"no createdAt", [](CloudRecord& r) { r.set("createdAt", std::nullopt); }, C::invalidRecord, uuid},
        {"no fingerprint", [](CloudRecord& r) { r.set("fingerprint", std::nullopt); }, C::invalidRecord, uuid},
        {"foreign type",
         [](CloudRecord& r) {
             CloudRecord other("Note", r.recordId());
             other.set("uuid", uuid);
             // Replaces the record as a whole, so the type differs while the name and uuid still
             // agree, and the type alone causes the refusal.
             r = other;
         },
         C::invalidRecord, uuid},
        {"blob without blobPath", [](CloudRecord& r) { r.set("blobPath", std::nullopt); }, C::missingAsset, uuid},
        {"image without blob",
         [](CloudRecord& r) {
             r.set("kind", "image");
             r.set("blob", std::nullopt);
             r.set("blobPath", std::nullopt);
         },
         C::missingAsset, uuid},
        {"blobPath without asset", [](CloudRecord& r) { r.set("blob", std::nullopt); }, C::missingAsset, uuid},
        {"asset file gone",
         [](CloudRecord& r) {
             r.set("blob", CloudAsset{"/nonexistent/x", {}, {}});
         },
         C::missingAsset, uuid},
        {"asset is a folder",
         [&](CloudRecord& r) {
             r.set("blob", CloudAsset{tmp.path(), {}, {}});
         },
         C::missingAsset, uuid},
        {"empty blobPath", [](CloudRecord& r) { r.set("blobPath", ""); }, C::invalidAttachmentPath, {}},
        {"dot", [](CloudRecord& r) { r.set("blobPath", "."); }, C::invalidAttachmentPath, {}},
        {"dot dot", [](CloudRecord& r) { r.set("blobPath", ".."); }, C::invalidAttachmentPath, {}},
        {"slash", [](CloudRecord& r) { r.set("blobPath", "../../escape.png"); }, C::invalidAttachmentPath, {}},
        {"backslash", [](CloudRecord& r) { r.set("blobPath", "a\\b.png"); }, C::invalidAttachmentPath, {}},
        {"NUL", [](CloudRecord& r) { r.set("blobPath", QString("a") + QChar(0) + "b"); }, C::invalidAttachmentPath, {}},
        {"longer than 240 bytes",
         [](CloudRecord& r) { r.set("blobPath", QString(241, 'a')); },
         C::invalidAttachmentPath,
         {}},
        // Safe as the sender named it, but its extension would make the staged name too long.
        {"extension too long to stage",
         [](CloudRecord& r) { r.set("blobPath", "a." + QString(230, 'e')); },
         C::invalidAttachmentPath,
         {}},
    };
    for (const auto& c : cases) {
        CloudRecord record = downloaded(tmp);
        c.change(record);
        SyncPageBuffer buffer(root.path());
        // A bad record does not throw here; the failure is kept until page() is called.
        buffer.receive(record);
        buffer.setZoneResult("token", false);
        try {
            buffer.page();
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const SyncDownloadError& e) {
            EXPECT_EQ(e.kind(), c.kind) << c.what;
            EXPECT_EQ(e.detail(), c.detail) << c.what;
        }
        // A refused record must leave no half-staged file behind.
        EXPECT_TRUE(QDir(buffer.stagingPath()).isEmpty()) << c.what;
    }
    // The own folder of a buffer lies two levels below the root, so "../../escape.png" would have
    // landed directly in the root, where the next check looks for it.
    EXPECT_EQ(QDir(root.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{"sync-staging"});
    EXPECT_FALSE(QFile::exists(root.path() + "/escape.png"));
}

TEST(SyncRecords, ReaderAcceptsClipsWithoutAttachmentUnlessImage) {
    QTemporaryDir tmp, root;
    // An image is missing from the list because it is refused without its blob, as the previous
    // test shows.
    for (const QString kind : {"richText", "file", "text", "link"}) {
        CloudRecord record = downloaded(tmp, kind);
        record.set("blob", std::nullopt);
        record.set("blobPath", std::nullopt);
        SyncPageBuffer buffer(root.path());
        buffer.receive(record);
        buffer.setZoneResult("token", false);
        EXPECT_FALSE(std::get<RemoteSync::Clip>(buffer.page().changes.at(0)).clip.blobPath) << kind.toStdString();
    }
}

TEST(SyncRecords, StagedNamesNeverKeepTheSendersName) {
    QTemporaryDir tmp, root;
    const QRegularExpression uuidText("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
    struct Case {
        QString sent;
        QString suffix;
    };
    // Only the part after the last dot is kept, so "archive.tar.gz" ends in ".gz", and a name
    // without a dot gets no suffix.
    for (const auto& c : {Case{"picture.png", ".png"}, Case{"noextension", ""}, Case{"archive.tar.gz", ".gz"}}) {
        CloudRecord record = downloaded(tmp);
        record.set("blobPath", c.sent);
        SyncPageBuffer buffer(root.path());
        buffer.receive(record);
        buffer.setZoneResult("token", false);
        const auto page = buffer.page();
        const QString name = page.attachments.at(0).name;
        // The suffix is escaped because its dot would otherwise match any character. The anchors
        // make sure no other piece of the sender's name is left around the uuid.
        const QRegularExpression shape("^sync-" + uuidText.pattern() + QRegularExpression::escape(c.suffix) + "$");
        EXPECT_TRUE(shape.match(name).hasMatch()) << name.toStdString();
        EXPECT_EQ(QFileInfo(page.attachments[0].source).absolutePath(),
                  QFileInfo(buffer.stagingPath()).absoluteFilePath());
        // The bytes are read from the staged path, not from the downloaded asset, to show that the
        // content arrived under the new name.
        QFile staged(page.attachments[0].source);
        ASSERT_TRUE(staged.open(QIODevice::ReadOnly));
        EXPECT_EQ(staged.readAll(), "rtf bytes");
    }
}

// After the first failure the buffer stages nothing more, and one bad record costs the whole page,
// including the good record before it. Handing out the rest with the new token would skip the bad
// record for good.
TEST(SyncPageBuffer, FirstFailureSinksThePage) {
    QTemporaryDir tmp, root;
    SyncPageBuffer buffer(root.path());
    CloudRecord bad = downloaded(tmp);
    bad.set("kind", "video");
    CloudRecord third = downloaded(tmp);
    buffer.receive(downloaded(tmp));
    buffer.receive(bad);
    buffer.receive(third);
    buffer.deleted("C-1", "Clip");
    buffer.setZoneResult("token", false);
    EXPECT_EQ(QDir(buffer.stagingPath()).entryList(QDir::Files).size(), 1); // only the first was staged
    EXPECT_THROW(buffer.page(), SyncDownloadError);
    buffer.discardStaging();
    EXPECT_FALSE(QFileInfo::exists(buffer.stagingPath()));
    // A second call must do no harm, since the folder is already gone.
    buffer.discardStaging();

    SyncPageBuffer foreign(root.path());
    foreign.deleted("C-1", "Clip");
    // A deletion names its type too, and an unknown one fails the page just as an unknown record
    // does, with the deleted name as detail.
    foreign.deleted("X-1", "Note");
    foreign.setZoneResult("token", false);
    try {
        foreign.page();
        FAIL();
    } catch (const SyncDownloadError& e) {
        EXPECT_EQ(e.kind(), SyncDownloadError::Case::invalidRecord);
        EXPECT_EQ(e.detail(), "X-1");
    }

    SyncPageBuffer cloudFailure(root.path());
    // A cloud error passed in place of a record comes out of page() with its own type, so callers
    // have to catch it apart from SyncDownloadError.
    cloudFailure.receive(CloudError(CloudError::assetNotAvailable));
    cloudFailure.setZoneResult("token", false);
    EXPECT_THROW(cloudFailure.page(), CloudError);
}

TEST(SyncPageBuffer, PagesNeedATokenAndOwnFolders) {
    QTemporaryDir root;
    SyncPageBuffer a(root.path()), b(root.path());
    // Two buffers under one root must not share a folder, or discarding one would delete the
    // other's staged files.
    EXPECT_NE(a.stagingPath(), b.stagingPath());
    a.deleted("C-1", "Clip");
    a.deleted("P-1", "Pinboard");
    try {
        a.page();
        FAIL();
    } catch (const SyncDownloadError& e) {
        EXPECT_EQ(e.kind(), SyncDownloadError::Case::missingCheckpoint);
    }
    // An empty token counts as none. Neither failed call spoils the buffer: once a real token is
    // set, the same two deletions come out in order.
    a.setZoneResult(QByteArray(), false);
    EXPECT_THROW(a.page(), SyncDownloadError);
    a.setZoneResult("t", false);
    const auto page = a.page();
    EXPECT_EQ(page.changes,
              (std::vector<RemoteSyncChange>{RemoteSync::DeleteClip{"C-1"}, RemoteSync::DeletePinboard{"P-1"}}));

    // A folder left behind by a crash goes at the next start.
    const QString leftover = root.path() + "/sync-staging/old";
    QDir().mkpath(leftover);
    // This removes the whole sync-staging folder, including those of a and b, so it belongs before
    // any buffer is in use. Neither buffer is touched again here.
    SyncPageBuffer::recoverStaging(root.path());
    EXPECT_FALSE(QFileInfo::exists(root.path() + "/sync-staging"));

    // A data root where the staging folder cannot be made fails before any download.
    writeFile(root.path() + "/file", "x");
    // The root is a regular file, so no folder can be created below it and the constructor itself
    // throws.
    EXPECT_THROW(SyncPageBuffer(root.path() + "/file"), SyncStagingError);
}

} // namespace
