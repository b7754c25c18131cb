/*
 * Runs the storing, reading and removal of clip contents against two folders under a temporary
 * root, then inspects what is left on disk. Pictures enter through storeImage or ingestImage,
 * which put a PNG in the blobs folder and a bounded copy of the same name in the thumbs folder;
 * rich text and file previews leave only a blob. ThumbnailCache reads those files back through a
 * ClipItem that names the blob. It may write thumbnails on the global thread pool, so the tests
 * drain that pool before they look at the files. Returned values are checked together with folder
 * listings, because a refusal must also leave nothing behind.
 */
#include "media/BlobStore.h"
#include "media/ThumbnailCache.h"
#include "support/ImageFixtures.h"
#include "support/GuiTestApplication.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QThreadPool>
#include <QUrl>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/resource.h>

using namespace ImageFixtures;

namespace {

// googletest builds a new fixture object for each test, so every test starts with its own root and
// two empty folders, and short names such as "A" or "X" cannot collide between tests.
class BlobStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        testApp();
        // A fatal failure in SetUp keeps the test body from running, so no test works with paths
        // built on a root that could not be created.
        ASSERT_TRUE(root.isValid());
        blobs = root.filePath("blobs");
        thumbs = root.filePath("thumbs");
        QDir().mkpath(blobs);
        QDir().mkpath(thumbs);
    }

    // Gives bare names of regular, non-hidden files. A folder that does not exist also gives an
    // empty list, so an empty result shows that no file was written, not that the folder is there.
    QStringList filesIn(const QString& dir) const { return QDir(dir).entryList(QDir::Files); }
    // An unreadable or missing file gives a null image of size 0 x 0, which makes the size checks
    // fail instead of crashing.
    QImage readImage(const QString& path) const { return QImage(path); }
    // A file that cannot be opened reads as empty, so comparing it with non-empty expected bytes
    // fails as it should.
    QByteArray readBytes(const QString& path) const {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Owns the folder on disk and deletes it with everything inside when the fixture is destroyed.
    QTemporaryDir root;
    QString blobs;
    QString thumbs;
};

// Stands for a database row: only the kind and the blob's file name are set, and the name is
// relative to the blobs folder.
ClipItem clipWithBlob(ClipKind kind, const QString& name) {
    ClipItem clip;
    clip.kind = kind;
    clip.blobPath = name;
    return clip;
}

// ru_maxrss is in KiB on Linux and is the highest value the process ever reached. It never falls,
// so only the difference between two calls means anything, and memory that was freed again in
// between still counts.
long peakResidentKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

TEST_F(BlobStoreTest, StoresEachImageFormatUprightWithBoundedSizes) {
    struct Case {
        const char* name;
        QByteArray bytes;
        QSize storedSize;
        QSize thumbSize;
        bool keptByteForByte;
    };
    // The stored picture is bounded to 12000 pixels on its longer side and the thumbnail to 960,
    // with fractions cut. The wide PNG shrinks by 12000/12500 = 0.96, so 400 rows become 384; its
    // thumbnail shrinks by 960/12000 = 0.08, and 30.72 becomes 30. The turned JPEG swaps its sides
    // first, then 3000 x 4000 gives 720 x 960. The last field only turns the byte comparison on;
    // false does not claim that the bytes differ.
    const Case cases[] = {
        {"png", png(800, 600), {800, 600}, {800, 600}, true},
        {"jpeg turned a quarter", jpegWithOrientation(twoTone(4000, 3000), 6), {3000, 4000}, {720, 960}, false},
        {"tiff", tiff(300, 200), {300, 200}, {300, 200}, false},
        {"wide png", png(12500, 400), {12000, 384}, {960, 30}, false},
        {"wide jpeg, upright", encode(twoTone(12000, 100), "jpeg"), {12000, 100}, {960, 8}, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share both folders, so each needs its own name: UUID-1 for the first, UUID-5
        // for the last.
        const QString uuid = QStringLiteral("UUID-%1").arg(++n);
        const auto stored = BlobStore::storeImage(c.bytes, uuid, std::nullopt, blobs, thumbs);
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(stored->blobPath, uuid + ".png");
        EXPECT_EQ(stored->pixelSize, c.storedSize);
        EXPECT_EQ(stored->meta, QStringLiteral("%1 \u00D7 %2").arg(c.storedSize.width()).arg(c.storedSize.height()));
        // The fingerprint is the SHA-256 of the bytes handed in, not of the PNG written, so it
        // stays the same for a given input even when the picture is converted or scaled.
        EXPECT_EQ(stored->fingerprint, QString(QCryptographicHash::hash(c.bytes, QCryptographicHash::Sha256).toHex()));

        const QString blobPath = QDir(blobs).filePath(stored->blobPath);
        // The reader recognises the format from the content, so JPEG or TIFF bytes merely saved
        // under a .png name would be caught here.
        EXPECT_EQ(QImageReader(blobPath).format(), "png");
        const QImage blob = readImage(blobPath);
        EXPECT_EQ(blob.size(), c.storedSize);
        if (c.keptByteForByte) {
            EXPECT_EQ(readBytes(blobPath), c.bytes);
        }
        // Blob and thumbnail share one file name and differ only in their folder.
        const QImage thumb = readImage(QDir(thumbs).filePath(stored->blobPath));
        EXPECT_EQ(thumb.size(), c.thumbSize);
    }
}

TEST_F(BlobStoreTest, OrientationTurnsBlobAndThumbnailUpright) {
    // Orientation 6 means the stored rows must be turned a quarter clockwise: the left (red) half ends on top.
    const auto stored =
        BlobStore::storeImage(jpegWithOrientation(twoTone(400, 300), 6), "TURN", std::nullopt, blobs, thumbs);
    ASSERT_TRUE(stored.has_value());
    // 400 x 300 turned is 300 x 400, which is under both bounds, so the same size and the same
    // sample points hold for the blob and the thumbnail.
    for (const QString& path : {QDir(blobs).filePath("TURN.png"), QDir(thumbs).filePath("TURN.png")}) {
        SCOPED_TRACE(path.toStdString());
        const QImage image = readImage(path);
        ASSERT_EQ(image.size(), QSize(300, 400));
        // The size alone cannot tell a clockwise turn from a counter-clockwise one; the colours
        // can. Red and blue meet at row 200, so rows 20 and 380 are far enough from the edge not
        // to be blurred by JPEG compression.
        EXPECT_TRUE(isReddish(image.pixel(150, 20)));
        EXPECT_TRUE(isBluish(image.pixel(150, 380)));
    }
}

TEST_F(BlobStoreTest, RejectsUnusableBytesWithoutWritingAnything) {
    // A small picture that decodes on its own is the base for the truncated and the padded inputs,
    // so their length is what decides.
    const QByteArray valid = png(40, 30);
    QByteArray atLimit = valid;
    atLimit.append(QByteArray(MediaFiles::maxImageBytes - valid.size(), '\0')); // trailing bytes after IEND
    // One byte more than the limit, while the picture inside is still the same valid one.
    const QByteArray overLimit = atLimit + QByteArray(1, '\0');

    EXPECT_FALSE(BlobStore::storeImage(QByteArray(), "E", std::nullopt, blobs, thumbs));
    EXPECT_FALSE(BlobStore::storeImage("not an image at all", "G", std::nullopt, blobs, thumbs));
    EXPECT_FALSE(BlobStore::storeImage(valid.left(40), "T", std::nullopt, blobs, thumbs)); // header only
    // Header and part of the picture data: it reads as a PNG of known size, but never decodes.
    const QByteArray large = png(1200, 900);
    EXPECT_FALSE(BlobStore::storeImage(large.left(large.size() * 3 / 4), "C", std::nullopt, blobs, thumbs));
    // The bare conversion has to refuse the cut picture as well, since it can be called without
    // going through storeImage.
    EXPECT_FALSE(BlobStore::pngFromImageBytes(large.left(large.size() * 3 / 4)));
    // The two empty arguments are the duplicate check and the failure report; ingestImage must
    // work without either.
    EXPECT_EQ(BlobStore::ingestImage(overLimit, "O", blobs, thumbs, {}, {}).outcome,
              BlobStore::ImageIngest::Outcome::rejected);
    // This has to come before the accepted picture below, which does write files.
    EXPECT_TRUE(filesIn(blobs).isEmpty());
    EXPECT_TRUE(filesIn(thumbs).isEmpty());

    // The limit is inclusive: exactly maxImageBytes is accepted, and the padding has no effect on
    // the decoded size of 40 x 30.
    const auto taken = BlobStore::ingestImage(atLimit, "L", blobs, thumbs, {}, {});
    EXPECT_EQ(taken.outcome, BlobStore::ImageIngest::Outcome::stored);
    EXPECT_EQ(taken.image.pixelSize, QSize(40, 30));
}

// At four bytes a pixel, 12000 x 12000 needs 576,000,000 bytes for the decoded picture alone, far
// above the 100 MiB of growth allowed below. Staying under that bound therefore shows that no full
// decode took place.
TEST_F(BlobStoreTest, DecompressionBombIsRefusedBeforeDecoding) {
    // 144 megapixels declared in about 20 KB; decoded and scaled it would take well over 500 MB.
    const QByteArray bomb = bombPng(12000, 12000);
    // Shows that the input itself is tiny, so holding or copying the file cannot explain any large
    // growth.
    ASSERT_LT(bomb.size(), 64 * 1024);

    // Taken after the bomb has been built, so the memory used for making it is not counted.
    const long before = peakResidentKiB();
    EXPECT_EQ(BlobStore::ingestImage(bomb, "BOMB", blobs, thumbs, {}, {}).outcome,
              BlobStore::ImageIngest::Outcome::rejected);
    // The same file reached through a row (a blob written by another device) is not decoded either.
    QFile out(QDir(blobs).filePath("OTHER.png"));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bomb);
    // Closing flushes the bytes to disk before the cache tries to read them.
    out.close();
    EXPECT_TRUE(ThumbnailCache::thumbnailImage(clipWithBlob(ClipKind::image, "OTHER.png"), 560, blobs, thumbs).isNull());
    // Background work must end before the second measurement, or its memory would be missed and a
    // thumbnail written late would escape the last check.
    QThreadPool::globalInstance()->waitForDone();
    const long grownKiB = peakResidentKiB() - before;

    EXPECT_LT(grownKiB, 100 * 1024);
    // The decoder's allocation limit is one setting for the whole process, given in MiB. This
    // checks that the media code has set it and left it in force.
    EXPECT_EQ(QImageReader::allocationLimit(), MediaFiles::decoderAllocationLimitMiB);
    EXPECT_EQ(filesIn(blobs), QStringList{"OTHER.png"});
    EXPECT_TRUE(filesIn(thumbs).isEmpty());
}

TEST_F(BlobStoreTest, IngestRecognisesKnownImagesByTheirBytes) {
    const QImage picture = twoTone(64, 48);
    const QByteArray asPNG = encode(picture, "png");
    const QByteArray asTIFF = encode(picture, "tiff");
    QStringList known;
    // Holds the list by reference, so fingerprints added after this line are seen by later calls.
    const auto exists = [&known](const QString& fp) { return known.contains(fp); };

    const auto first = BlobStore::ingestImage(asPNG, "A", blobs, thumbs, exists, {});
    ASSERT_EQ(first.outcome, BlobStore::ImageIngest::Outcome::stored);
    // ingestImage only asks whether a fingerprint is known; remembering it is up to the caller, as
    // a database would do after saving the row.
    known << first.fingerprint;

    const auto again = BlobStore::ingestImage(asPNG, "B", blobs, thumbs, exists, {});
    EXPECT_EQ(again.outcome, BlobStore::ImageIngest::Outcome::duplicate);
    EXPECT_EQ(again.fingerprint, first.fingerprint);
    // A duplicate is recognised before anything is written, so its name never appears in the
    // folder.
    EXPECT_FALSE(QFile::exists(QDir(blobs).filePath("B.png")));

    // The same picture offered as TIFF is a different copy.
    const auto tiffCopy = BlobStore::ingestImage(asTIFF, "C", blobs, thumbs, exists, {});
    // Equality is judged on the encoded bytes, so identical pixels in another format give another
    // fingerprint and count as new.
    EXPECT_EQ(tiffCopy.outcome, BlobStore::ImageIngest::Outcome::stored);
    EXPECT_NE(tiffCopy.fingerprint, first.fingerprint);
}

// The blob is the content itself, so losing it rejects the clip and is reported. A thumbnail can
// be made again from the blob, so failing to write one changes neither the outcome nor the
// reports.
TEST_F(BlobStoreTest, BlobWriteFailureIsReportedButThumbnailFailureIsNot) {
    QStringList reports;
    const auto report = [&reports](const QString& message) { reports << message; };

    // This folder is never created, which makes the write fail while the picture itself is valid.
    const auto lost = BlobStore::ingestImage(png(20, 20), "X", root.filePath("missing-blobs"), thumbs, {}, report);
    EXPECT_EQ(lost.outcome, BlobStore::ImageIngest::Outcome::rejected);
    ASSERT_EQ(reports.size(), 1);
    EXPECT_TRUE(reports.first().contains("X.png"));
    // A rejected picture must not leave a thumbnail that has no blob.
    EXPECT_TRUE(filesIn(thumbs).isEmpty());

    reports.clear();
    const auto kept = BlobStore::ingestImage(png(20, 20), "Y", blobs, root.filePath("missing-thumbs"), {}, report);
    EXPECT_EQ(kept.outcome, BlobStore::ImageIngest::Outcome::stored);
    EXPECT_TRUE(reports.isEmpty());
    EXPECT_TRUE(QFile::exists(QDir(blobs).filePath("Y.png")));
}

TEST_F(BlobStoreTest, LinkPreviewImagesAreBoundedAndSmallOnesRefused) {
    // One short side is enough for a refusal: 23 pixels of width is too little although the height
    // is 500.
    EXPECT_FALSE(BlobStore::storeLinkPreviewImage(twoTone(23, 500), "L1-abcdef01", blobs, thumbs));
    EXPECT_TRUE(filesIn(blobs).isEmpty());

    // The longer side is bounded to 720 for the blob and 480 for the thumbnail: 900 x 720/1600 =
    // 405, and 405 x 480/720 = 270. The given name gets "-link.png" added.
    const auto name = BlobStore::storeLinkPreviewImage(twoTone(1600, 900), "L2-abcdef01", blobs, thumbs);
    ASSERT_TRUE(name.has_value());
    EXPECT_EQ(*name, "L2-abcdef01-link.png");
    EXPECT_EQ(readImage(QDir(blobs).filePath(*name)).size(), QSize(720, 405));
    EXPECT_EQ(readImage(QDir(thumbs).filePath(*name)).size(), QSize(480, 270));
}

TEST(MediaImageTools, DownscaledCutsTowardZeroAndNeverBelowOnePixel) {
    testApp();
    struct Case {
        QSize in;
        int maxPixel;
        QSize out;
    };
    // For 2000 x 1 the height would be 0.36, which cuts to 0 and is raised to 1, as an image
    // without rows would be null. 300 x 200 is already under its bound and is not enlarged.
    const Case cases[] = {
        {{2000, 1}, 720, {720, 1}},      {{1000, 500}, 720, {720, 360}}, {{4000, 3000}, 960, {960, 720}},
        {{3000, 4000}, 960, {720, 960}}, {{300, 200}, 720, {300, 200}},
    };
    for (const Case& c : cases) {
        QImage image(c.in, QImage::Format_RGB32);
        image.fill(Qt::green);
        EXPECT_EQ(MediaFiles::downscaled(image, c.maxPixel).size(), c.out) << c.in.width() << "x" << c.in.height();
    }
    EXPECT_FALSE(MediaFiles::encodePNG(QImage()).has_value());
}

// Works on the path text: a trailing slash is ignored, so "/home/a/Projects/" is held by "a/", and
// a path with no named folder gives "/". A list of one is treated like a single path, a longer one
// is counted, and an empty one gives empty text.
TEST(BlobStoreFileMeta, NamesTheHoldingFolderOrCountsFiles) {
    EXPECT_EQ(BlobStore::fileMeta(QString("/home/a/Documents/report.pdf")), "Documents/");
    EXPECT_EQ(BlobStore::fileMeta(QString("/report.pdf")), "/");
    EXPECT_EQ(BlobStore::fileMeta(QString("/home/a/Projects/")), "a/");
    EXPECT_EQ(BlobStore::fileMeta(QString("report.pdf")), "/");
    EXPECT_EQ(BlobStore::fileMeta(QStringList{"/a/x", "/b/y"}), "2 files");
    EXPECT_EQ(BlobStore::fileMeta(QStringList{"/home/a/Music/song.ogg"}), "Music/");
    EXPECT_EQ(BlobStore::fileMeta(QStringList{}), "");
}

TEST_F(BlobStoreTest, FileThumbnailPrefersThePictureThenTheFreedesktopCache) {
    // An image file is shown as itself.
    const QString picture = root.filePath("photo.png");
    ASSERT_TRUE(twoTone(1000, 500).save(picture));
    // The preview is made asynchronously, so the file can be read only after the future has
    // finished. Its longer side is bounded to 320, which turns 1000 x 500 into 320 x 160.
    const auto own = awaitFuture(BlobStore::fileThumbnail(picture, "F1", blobs));
    ASSERT_EQ(own, std::optional<QString>("F1.png"));
    EXPECT_EQ(readImage(QDir(blobs).filePath("F1.png")).size(), QSize(320, 160));

    // A document another program has thumbnailed: the cached thumbnail, while it matches the file's time.
    const QString document = root.filePath("notes.odt");
    QFile doc(document);
    ASSERT_TRUE(doc.open(QIODevice::WriteOnly));
    doc.write("not really a document");
    doc.close();
    const QString cacheDir = qEnvironmentVariable("XDG_CACHE_HOME") + "/thumbnails/large";
    QDir().mkpath(cacheDir);
    // The cache file is named after the MD5 of this encoded URI, so it must match byte for byte
    // what the lookup builds; a relative path or other escaping would give a different name.
    const QByteArray uri = QUrl::fromLocalFile(QFileInfo(document).absoluteFilePath()).toEncoded();
    const QString cached = cacheDir + "/" + QCryptographicHash::hash(uri, QCryptographicHash::Md5).toHex() + ".png";
    // Overwrites the same cache entry with a chosen time in whole seconds. The green 256 x 200
    // picture resembles nothing else in this test, so its size and colour show where a result came
    // from.
    const auto writeCached = [&](qint64 mtime) {
        QImage green(256, 200, QImage::Format_RGB32);
        green.fill(Qt::green);
        QFile file(cached);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(withTextChunk(encode(green, "png"), "Thumb::MTime", QByteArray::number(mtime)));
    };
    writeCached(QFileInfo(document).lastModified().toSecsSinceEpoch());
    ASSERT_EQ(awaitFuture(BlobStore::fileThumbnail(document, "F2", blobs)), std::optional<QString>("F2.png"));
    const QImage fromCache = readImage(QDir(blobs).filePath("F2.png"));
    EXPECT_EQ(fromCache.size(), QSize(256, 200));
    EXPECT_EQ(fromCache.pixel(10, 10), QColor(Qt::green).rgb());

    // A stale cache entry is not used (the themed icon, if any, takes its place).
    writeCached(QFileInfo(document).lastModified().toSecsSinceEpoch() - 100);
    // Whether an icon is found depends on the machine's theme, so no result is accepted too; only
    // the cached picture's size is ruled out.
    if (const auto stale = awaitFuture(BlobStore::fileThumbnail(document, "F3", blobs))) {
        EXPECT_NE(readImage(QDir(blobs).filePath(*stale)).size(), QSize(256, 200));
    }

    // A FIFO is never opened for its picture: that would wait for a writer for ever.
    const QString fifo = root.filePath("pipe");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // The future is kept and polled rather than awaited, and its value is not checked: what
    // matters is that it finishes.
    QFuture<std::optional<QString>> piped = BlobStore::fileThumbnail(fifo, "F5", blobs);
    EXPECT_TRUE(waitUntil([&] { return piped.isFinished(); }));

    EXPECT_FALSE(awaitFuture(BlobStore::fileThumbnail(root.filePath("gone.txt"), "F4", blobs)).has_value());
    EXPECT_FALSE(QFile::exists(QDir(blobs).filePath("F4.png")));
    EXPECT_TRUE(filesIn(thumbs).isEmpty()); // file clips never get a thumbnail file
}

TEST_F(BlobStoreTest, ReadingServesFromCacheAndRegeneratesMissingThumbnails) {
    ASSERT_TRUE(BlobStore::storeImage(png(1200, 900), "R", std::nullopt, blobs, thumbs));
    const ClipItem clip = clipWithBlob(ClipKind::image, "R.png");

    // No thumbnail file: the blob is shown and the thumbnail written again in the background.
    QFile::remove(QDir(thumbs).filePath("R.png"));
    EXPECT_TRUE(ThumbnailCache::cachedThumbnailImage(clip, 560, thumbs).isNull());
    // The caller gets the picture at the size asked for, 900 x 560/1200 = 420 rows, while the file
    // written in the background has the full thumbnail size of 960 x 720.
    const QImage shown = ThumbnailCache::thumbnailImage(clip, 560, blobs, thumbs);
    EXPECT_EQ(shown.size(), QSize(560, 420));
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_EQ(readImage(QDir(thumbs).filePath("R.png")).size(), QSize(960, 720));

    // Cached: served even with the files gone; clean forgets it and removes both files.
    EXPECT_EQ(ThumbnailCache::cachedThumbnailImage(clip, 560, thumbs).size(), QSize(560, 420));
    BlobStore::clean("R.png", blobs, thumbs);
    // Null here means that the copy in memory was dropped along with the files; otherwise a
    // deleted clip would still be shown.
    EXPECT_TRUE(ThumbnailCache::cachedThumbnailImage(clip, 560, thumbs).isNull());
    EXPECT_TRUE(filesIn(blobs).isEmpty());
    EXPECT_TRUE(filesIn(thumbs).isEmpty());
    BlobStore::clean("R.png", blobs, thumbs); // nothing left: nothing happens

    // A file clip read from its blob gets no thumbnail file.
    ASSERT_TRUE(twoTone(320, 160).save(QDir(blobs).filePath("FILE.png")));
    EXPECT_FALSE(ThumbnailCache::thumbnailImage(clipWithBlob(ClipKind::file, "FILE.png"), 560, blobs, thumbs).isNull());
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_FALSE(QFile::exists(QDir(thumbs).filePath("FILE.png")));
}

TEST_F(BlobStoreTest, ReadingIgnoresRichTextMissingAndUnsafeNames) {
    // A file outside the folders that a crafted name would reach.
    const QString outside = root.filePath("outside.png");
    ASSERT_TRUE(twoTone(50, 50).save(outside));
    // A valid PNG under a rich text name: it would decode if tried, so a null result shows that it
    // was passed over and not that decoding failed.
    ASSERT_TRUE(twoTone(50, 50).save(QDir(blobs).filePath("doc.RTF"), "png"));

    EXPECT_TRUE(ThumbnailCache::thumbnailImage(clipWithBlob(ClipKind::richText, "doc.RTF"), 560, blobs, thumbs).isNull());
    EXPECT_TRUE(ThumbnailCache::thumbnailImage(ClipItem{}, 560, blobs, thumbs).isNull());
    EXPECT_TRUE(
        ThumbnailCache::thumbnailImage(clipWithBlob(ClipKind::image, "../outside.png"), 560, blobs, thumbs).isNull());
    // From either folder this name leads to the file in root, which exists. Removing it would
    // delete a file that belongs to nobody here, and writing a thumbnail under that name would
    // overwrite it.
    BlobStore::clean("../outside.png", blobs, thumbs);
    ThumbnailCache::generateThumbnailIfMissing("../outside.png", blobs, thumbs);
    EXPECT_TRUE(QFile::exists(outside));
    EXPECT_TRUE(filesIn(thumbs).isEmpty());
    EXPECT_FALSE(BlobStore::storeImage(png(10, 10), "../escape", std::nullopt, blobs, thumbs));
}

namespace {
// An RTF document padded to exactly `size` bytes with an ignorable destination.
QByteArray rtfOfSize(const QByteArray& text, qsizetype size) {
    // The size must be at least that of head and tail together. With the text "Hello" the head
    // takes 12 + 5 + 16 = 33 bytes and the tail 2, so a size of 100 gets 65 bytes of padding.
    // Readers skip the padded group, which keeps it out of the plain text.
    const QByteArray head = "{\\rtf1\\ansi " + text + "{\\*\\sorvantapad ";
    const QByteArray tail = "}}";
    return head + QByteArray(size - head.size() - tail.size(), 'x') + tail;
}
} // namespace

TEST_F(BlobStoreTest, RichTextIsKeptAsCopiedWithinItsBound) {
    // The bound is inclusive, and one byte more is refused below. The space right after \par only
    // ends the control word, so the plain text closes with a space and a line break.
    const QByteArray atLimit = rtfOfSize("  Hello, world \\par ", BlobStore::maxRichTextBytes);
    ASSERT_EQ(atLimit.size(), BlobStore::maxRichTextBytes);
    const auto stored = BlobStore::storeRichText(atLimit, "RT", blobs);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->blobPath, "RT.rtf");
    EXPECT_EQ(stored->plainText, "  Hello, world \n"); // untrimmed
    EXPECT_EQ(readBytes(QDir(blobs).filePath("RT.rtf")), atLimit);

    EXPECT_FALSE(BlobStore::storeRichText(rtfOfSize("Hello", BlobStore::maxRichTextBytes + 1), "BIG", blobs));
    // Only spaces and paragraph breaks: valid RTF, but refused because it holds no visible text.
    EXPECT_FALSE(BlobStore::storeRichText("{\\rtf1\\ansi    \\par \\par }", "BLANK", blobs));
    EXPECT_FALSE(BlobStore::storeRichText("plain words, not RTF", "NOT", blobs));
    EXPECT_FALSE(BlobStore::storeRichText(QByteArray(), "EMPTY", blobs));
    EXPECT_EQ(filesIn(blobs), QStringList{"RT.rtf"});

    QStringList reports;
    // The RTF is valid here and only the folder is missing, so the single report comes from the
    // failed write.
    EXPECT_FALSE(BlobStore::storeRichText("{\\rtf1 Hi}", "W", root.filePath("missing"),
                                            [&](const QString& m) { reports << m; }));
    EXPECT_EQ(reports.size(), 1);
}

TEST_F(BlobStoreTest, HTMLIsStoredAsRichText) {
    const auto stored = BlobStore::storeHTMLAsRichText(
        "<html><body><p><b>Bold</b> and <a href=\"https://example.com\">caf\xC3\xA9</a></p></body></html>", "H", blobs);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->blobPath, "H.rtf");
    // The plain text keeps the words of the link but not its address, and the accented letter has
    // to survive the conversion.
    EXPECT_EQ(stored->plainText, QString::fromUtf8("Bold and caf\xC3\xA9"));
    const QByteArray rtf = readBytes(QDir(blobs).filePath("H.rtf"));
    EXPECT_TRUE(rtf.startsWith("{\\rtf1"));
    // Feeds the generated RTF back in as if it had been copied, which shows that the store can
    // read its own output and finds the same text in it.
    const auto again = BlobStore::storeRichText(rtf, "H2", blobs);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->plainText, stored->plainText);

    // Markup without visible text is refused just like blank RTF, and the same byte bound applies
    // to HTML.
    EXPECT_FALSE(BlobStore::storeHTMLAsRichText("<p>   </p><br>\n", "WS", blobs));
    EXPECT_FALSE(BlobStore::storeHTMLAsRichText(QByteArray(BlobStore::maxRichTextBytes + 1, 'a'), "BIG", blobs));
    EXPECT_FALSE(QFile::exists(QDir(blobs).filePath("WS.rtf")));
}
