/*
 * Checks what StoreClipContent reads out of a store: the concealed mark, rich-text data, file
 * paths, recognised text and whole clips. The fixture writes rows and blob files separately, so a
 * row can name a file that does not exist. Each test builds the reader over the same store it
 * writes to and compares the answers with what went in. The last test repeats reads on a second
 * thread while the main thread inserts.
 */
#include "model/StoreClipContent.h"

#include "core/store/Database.h"
#include "support/StoreFixture.h"

#include <QDir>
#include <QFile>
#include <QUuid>
#include <atomic>
#include <thread>

namespace {

class ClipContentTest : public TemporaryStoreTest {
protected:
    // Inserts one clip and returns its row id. The fingerprint comes from the text alone, so clips
    // meant to be distinct need different texts, whatever their kind or blob.
    qint64 add(ClipKind kind, const QString& text, std::optional<QString> blob = std::nullopt, bool concealed = false) {
        ClipItem clip;
        clip.kind = kind;
        clip.text = text;
        clip.blobPath = std::move(blob);
        clip.fingerprint = Fingerprint::text(text);
        clip.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        clip.createdAt = Date::now();
        return store().insertClip(clip, !concealed, concealed).id;
    }
    // Creates the folder first, since open does not. A failed assertion here leaves only this
    // helper, and the calling test goes on. The file is flushed and closed when it goes out of
    // scope.
    void writeBlob(const QString& name, const QByteArray& bytes) {
        QDir().mkpath(store().blobsPath());
        QFile file(store().blobsPath() + u'/' + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
};

} // namespace

// A secret must never be written unmarked: only the store's own "not concealed" counts as plain.
TEST_F(ClipContentTest, ConcealedUnlessTheStoreSaysOtherwise) {
    StoreClipContent content(store());
    EXPECT_FALSE(content.isConcealed(add(ClipKind::text, QStringLiteral("plain"))));
    EXPECT_TRUE(content.isConcealed(add(ClipKind::text, QStringLiteral("secret"), std::nullopt, true)));

    // A store that cannot open cannot tell.
    const QString blocked = folder.path() + QStringLiteral("/blocked");
    // An ordinary file sits at the path the database is given, so it cannot open there.
    QFile blocker(blocked);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    Database broken(blocked);
    ASSERT_FALSE(broken.isReady());
    // No clip was ever stored here, so the answer comes from the failed store and must fall on the
    // careful side.
    EXPECT_TRUE(StoreClipContent(broken).isConcealed(1));
}

TEST_F(ClipContentTest, ReadsWhatTheStoreKeeps) {
    StoreClipContent content(store());
    writeBlob(QStringLiteral("note.rtf"), "{\\rtf1 bold}");
    const qint64 rich = add(ClipKind::richText, QStringLiteral("bold"), QStringLiteral("note.rtf"));
    // gone.rtf is never written. The next clip is the opposite case: its file exists, but its kind
    // is plain text.
    const qint64 lost = add(ClipKind::richText, QStringLiteral("lost"), QStringLiteral("gone.rtf"));
    const qint64 text = add(ClipKind::text, QStringLiteral("words"), QStringLiteral("note.rtf"));

    // Rich-text data only for a rich-text clip whose file is there.
    EXPECT_EQ(content.richTextData(*store().fetchClip(rich)), QByteArray("{\\rtf1 bold}"));
    EXPECT_FALSE(content.richTextData(*store().fetchClip(lost)));
    EXPECT_FALSE(content.richTextData(*store().fetchClip(text)));

    // Files by plain names only, inside the store's folders.
    EXPECT_EQ(content.blobPath(QStringLiteral("note.rtf")), content.blobsFolder() + QStringLiteral("/note.rtf"));
    EXPECT_EQ(content.thumbnailPath(QStringLiteral("p.png")), content.thumbnailsFolder() + QStringLiteral("/p.png"));
    // A step up, a subfolder and the parent itself: each must give no path at all.
    for (const char* name : {"../note.rtf", "a/b.png", ".."})
        EXPECT_FALSE(content.blobPath(QString::fromLatin1(name))) << name;

    // Recognised text with its lines, once recognition has stored it.
    writeBlob(QStringLiteral("pic.png"), "png");
    const qint64 image = add(ClipKind::image, QStringLiteral("Image"), QStringLiteral("pic.png"));
    EXPECT_FALSE(content.recognizedText(image));
    const QString lines = QStringLiteral(R"([{"text":"Hello","box":[0,0,1,1]}])");
    ASSERT_TRUE(store().saveOCR(image, QStringLiteral("Hello"), lines, QStringLiteral("pic.png")));
    // The extra parentheses keep the macro from splitting the braced value at its comma.
    EXPECT_EQ(content.recognizedText(image), (ClipContent::RecognizedText{QStringLiteral("Hello"), lines}));

    // A cut clip read whole; one gone meanwhile stays as it was shown.
    const QString whole = QString(300, u'w');
    // Stored with 300 characters, then cut to 10 in this copy only. inFull brings back all 300
    // while the row exists; after the deletion it returns the 10 it was handed, while fullClip
    // gives nothing.
    ClipItem cut = *store().fetchClip(add(ClipKind::text, whole));
    cut.text = whole.left(10);
    cut.isTextTruncated = true;
    EXPECT_EQ(content.inFull(cut).text, whole);
    store().deleteClips({cut.id});
    EXPECT_EQ(content.inFull(cut).text, whole.left(10));
    EXPECT_FALSE(content.fullClip(cut.id));
}

// The preview and the editor read from worker threads while the main thread writes.
TEST_F(ClipContentTest, ReadsOffTheMainThreadWhileTheStoreIsWritten) {
    StoreClipContent content(store());
    const qint64 secret = add(ClipKind::text, QStringLiteral("secret"), std::nullopt, true);
    // The reader thread only counts failures; the check waits until it has been joined.
    std::atomic<int> wrong{0};
    std::atomic<bool> writing{true};
    std::thread reader([&] {
        while (writing) {
            // A store that cannot answer also says concealed, as shown above, so that check alone
            // would hide a failed read. Fetching the clip as well exposes it.
            if (!content.isConcealed(secret) || !content.fullClip(secret))
                ++wrong;
        }
    });
    // Nothing between starting the thread and joining it may leave the test early: destroying a
    // thread that is still joinable ends the process.
    for (int i = 0; i < 200; ++i)
        add(ClipKind::text, QStringLiteral("text %1").arg(i));
    // Must come before join, or the reader loops for ever.
    writing = false;
    reader.join();
    EXPECT_EQ(wrong, 0);
}
