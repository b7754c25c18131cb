#include "capture/CaptureRulesStore.h"
#include "capture/ClipboardCapture.h"
#include "capture/ClipboardMonitor.h"
#include "core/Diagnostics.h"
#include "core/FileProbe.h"
#include "core/InputLimits.h"
#include "core/NotificationCenter.h"
#include "core/UserDefaults.h"
#include "core/store/Database.h"
#include "core/testing/FakeClock.h"
#include "platform/SoundPlayer.h"
#include "platform/fake/FakePasteboard.h"
#include "support/ImageFixtures.h"
#include "support/GuiTestApplication.h"
#include "support/SourceTree.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QThreadPool>
#include <QUrl>

#include <gtest/gtest.h>
#include <cerrno>
#include <cstring>
#include <optional>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace ImageFixtures;

namespace {

using Contents = QList<QPair<QString, QByteArray>>;

const ClipSource editor{QStringLiteral("org.example.Editor"), QStringLiteral("Editor")};

struct PreviewCall {
    qint64 id;
    QString uuid;
    QUrl url;
    QString text;
};

class CaptureStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        testApp();
        ASSERT_TRUE(root.isValid());
        db = std::make_unique<Database>(root.filePath("store"));
        ASSERT_TRUE(db->isReady());
        defaults.set("hasCompletedOnboarding", true);
        monitor = std::make_unique<ClipboardMonitor>(board, defaults, NotificationCenter::defaultCenter(), db.get(),
                                                     nullptr, [this] { return source; });
        monitor->setClock(&clock);
        capture = std::make_unique<ClipboardCapture>(*db);
        capture->setPreviewFetcher([this](qint64 id, const QString& uuid, const QUrl& url, const QString& text) {
            previews.push_back({id, uuid, url, text});
        });
        monitor->setCaptureHandler(capture.get());
        monitor->start();
        SoundPlayer::setOutput([this](const SoundPlayer::Sound&) { ++sounds; });
        observer = NotificationCenter::defaultCenter().observe(
            Notifications::clipboardDidCapture, &context, [this](const QVariant& id) { captured << id.toLongLong(); });
    }

    void TearDown() override {
        QObject::disconnect(observer);
        SoundPlayer::setOutput({});
        monitor->stop();
        ClipboardCapture::pool().waitForDone();
        QThreadPool::globalInstance()->waitForDone();
    }

    // Another application's copy, polled and carried through to the end of its capture.
    void copy(const Contents& contents, const QList<QUrl>& urls = {}, const std::optional<QImage>& rendered = {}) {
        board.setContents(contents);
        board.setURLs(urls);
        if (rendered)
            board.setImage(*rendered);
        if (nextFallbackBytes)
            board.setFallbackImageBytes(*nextFallbackBytes);
        nextFallbackBytes.reset();
        clock.advance(10);
        monitor->poll();
        ASSERT_TRUE(waitUntil([this] {
            return !monitor->isReading() && !monitor->isProcessing() && monitor->queuedSnapshots() == 0;
        }));
        ClipboardCapture::pool().waitForDone(); // blob clean-up runs detached
        QCoreApplication::processEvents();
    }
    void copyText(const QString& text) { copy({{PasteboardTypes::string, text.toUtf8()}}); }

    QList<ClipItem> clips() { return db->fetchAllClips(false); }
    QStringList blobFiles() { return QDir(db->blobsPath()).entryList(QDir::Files); }
    QStringList thumbFiles() { return QDir(db->thumbsPath()).entryList(QDir::Files); }

    void setRules(const QList<CaptureRule>& rules) { CaptureRulesStore::save(rules, defaults); }
    static CaptureRule rule(const QString& pattern, const std::optional<QString>& app, CaptureRule::Action action) {
        CaptureRule r;
        r.id = QUuid::createUuid();
        r.name = "rule";
        r.pattern = pattern;
        r.appBundleID = app;
        r.action = action;
        return r;
    }

    std::optional<QByteArray> nextFallbackBytes; // image-like bytes the next copy offers
    QTemporaryDir root;
    std::unique_ptr<Database> db;
    UserDefaults defaults;
    FakePasteboard board;
    FakeClock clock;
    ClipSource source = editor;
    std::unique_ptr<ClipboardMonitor> monitor;
    std::unique_ptr<ClipboardCapture> capture;
    std::vector<PreviewCall> previews;
    QList<qint64> captured;
    int sounds = 0;
    QObject context;
    QMetaObject::Connection observer;
};

QString sha256(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

} // namespace

TEST_F(CaptureStoreTest, EachKindIsStoredAsThePasteboardOffersIt) {
    const QString existing = root.filePath("Documents/photo.png");
    QDir().mkpath(root.filePath("Documents"));
    ASSERT_TRUE(twoTone(400, 200).save(existing));
    const QString missing = root.filePath("Documents/gone.txt");
    const QByteArray pngBytes = png(64, 48);
    const QByteArray rtf = "{\\rtf1\\ansi {\\b Bold} words}";

    struct Case {
        const char* name;
        Contents contents;
        QList<QUrl> urls;
        ClipKind kind;
        QString text;
        std::optional<QString> meta;
        QString blobSuffix; // empty: no blob
        QString fingerprint;
    };
    const QString plain = PasteboardTypes::string;
    const Case cases[] = {
        {"png", {{PasteboardTypes::png, pngBytes}}, {}, ClipKind::image, "", "64 \u00D7 48", ".png", sha256(pngBytes)},
        {"jpeg turned upright",
         {{PasteboardTypes::jpeg, jpegWithOrientation(twoTone(40, 30), 6)}},
         {},
         ClipKind::image,
         "",
         "30 \u00D7 40",
         ".png",
         {}},
        {"tiff", {{PasteboardTypes::tiff, tiff(20, 10)}}, {}, ClipKind::image, "", "20 \u00D7 10", ".png", {}},
        {"rtf with plain text",
         {{PasteboardTypes::rtf, rtf}, {plain, "Bold words!"}},
         {},
         ClipKind::richText,
         "Bold words!",
         std::nullopt,
         ".rtf",
         {}},
        {"rtf alone",
         {{PasteboardTypes::rtf, rtf + " "}},
         {},
         ClipKind::richText,
         "Bold words",
         std::nullopt,
         ".rtf",
         {}},
        {"html",
         {{PasteboardTypes::html, "<p>An <i>HTML</i> copy</p>"}},
         {},
         ClipKind::richText,
         "An HTML copy",
         std::nullopt,
         ".rtf",
         {}},
        {"files beat images",
         {{PasteboardTypes::fileURL, {}}, {PasteboardTypes::png, png(8, 8)}},
         {QUrl::fromLocalFile(missing), QUrl::fromLocalFile(existing)},
         ClipKind::file,
         existing,
         "Documents/",
         ".png",
         {}},
        {"missing files give way to the image",
         {{PasteboardTypes::fileURL, {}}, {PasteboardTypes::png, png(9, 9)}},
         {QUrl::fromLocalFile(missing)},
         ClipKind::image,
         "",
         "9 \u00D7 9",
         ".png",
         {}},
        {"url type, trimmed, beats plain text",
         {{PasteboardTypes::url, "  https://example.org/a \n"}, {plain, "something else"}},
         {},
         ClipKind::link,
         "https://example.org/a",
         std::nullopt,
         "",
         {}},
        {"a browser's link: an anchor to the offered address is a link",
         {{PasteboardTypes::url, "https://example.org/b"},
          {PasteboardTypes::html, R"(<meta charset="utf-8"><a href="https://example.org/b">Example B</a>)"},
          {plain, "Example B"}},
         {},
         ClipKind::link,
         "https://example.org/b",
         std::nullopt,
         "",
         {}},
        {"a one-line web URI list beside its anchor is a link",
         {{PasteboardTypes::fileURL, "https://example.org/c\r\n"},
          {PasteboardTypes::html, R"(<a href="https://example.org/c">Example C</a>)"},
          {plain, "https://example.org/c"}},
         {QUrl("https://example.org/c")},
         ClipKind::link,
         "https://example.org/c",
         std::nullopt,
         "",
         {}},
        {"HTML with more than the anchor stays rich text",
         {{PasteboardTypes::url, "https://example.org/d"},
          {PasteboardTypes::html, R"(<p>See <a href="https://example.org/d">this page</a> first</p>)"}},
         {},
         ClipKind::richText,
         "See this page first",
         std::nullopt,
         ".rtf",
         {}},
        {"https text",
         {{plain, " https://example.com/x "}},
         {},
         ClipKind::link,
         "https://example.com/x",
         std::nullopt,
         "",
         {}},
        {"scheme in capitals",
         {{plain, "HTTPS://EXAMPLE.NET"}},
         {},
         ClipKind::link,
         "HTTPS://EXAMPLE.NET",
         std::nullopt,
         "",
         {}},
        {"mailto", {{plain, "mailto:a@example.com"}}, {}, ClipKind::link, "mailto:a@example.com", std::nullopt, "", {}},
        {"link with a line feed is text",
         {{plain, "https://example.com/y\n"}},
         {},
         ClipKind::text,
         "https://example.com/y\n",
         std::nullopt,
         "",
         {}},
        {"other scheme is text",
         {{plain, "ftp://example.com/f"}},
         {},
         ClipKind::text,
         "ftp://example.com/f",
         std::nullopt,
         "",
         {}},
        {"host without scheme is text",
         {{plain, "example.com"}},
         {},
         ClipKind::text,
         "example.com",
         std::nullopt,
         "",
         {}},
        {"colour", {{plain, "#FF8800"}}, {}, ClipKind::text, "#FF8800", "color", "", {}},
        {"text kept untrimmed",
         {{plain, "  two words \n"}},
         {},
         ClipKind::text,
         "  two words \n",
         std::nullopt,
         "",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const qsizetype before = clips().size();
        copy(c.contents, c.urls);
        const QList<ClipItem> all = clips();
        ASSERT_EQ(all.size(), before + 1);
        const ClipItem& clip = all.last();
        EXPECT_EQ(clip.kind, c.kind);
        EXPECT_EQ(clip.text, c.text);
        EXPECT_EQ(clip.meta, c.meta);
        EXPECT_EQ(clip.sourceBundleID, editor.bundleID);
        EXPECT_EQ(clip.sourceAppName, editor.name);
        EXPECT_EQ(clip.createdAt, clock.now());
        EXPECT_EQ(clip.uuid.size(), 36);
        if (!c.fingerprint.isEmpty()) {
            EXPECT_EQ(clip.fingerprint, c.fingerprint);
        }
        if (clip.kind != ClipKind::image) {
            EXPECT_EQ(clip.fingerprint, Fingerprint::text(clip.text));
        }
        if (c.blobSuffix.isEmpty()) {
            EXPECT_FALSE(clip.blobPath.has_value());
        } else {
            ASSERT_TRUE(clip.blobPath.has_value());
            EXPECT_EQ(*clip.blobPath, clip.uuid + c.blobSuffix);
            EXPECT_TRUE(QFile::exists(QDir(db->blobsPath()).filePath(*clip.blobPath)));
            // Images have a thumbnail; file thumbnails and rich text have none.
            EXPECT_EQ(QFile::exists(QDir(db->thumbsPath()).filePath(*clip.blobPath)), clip.kind == ClipKind::image);
        }
        if (clip.kind == ClipKind::richText) {
            QFile blob(QDir(db->blobsPath()).filePath(*clip.blobPath));
            ASSERT_TRUE(blob.open(QIODevice::ReadOnly));
            EXPECT_TRUE(blob.readAll().startsWith("{\\rtf1"));
        }
    }
    EXPECT_EQ(sounds, int(std::size(cases)));
    EXPECT_EQ(captured.size(), qsizetype(std::size(cases)));
}

TEST_F(CaptureStoreTest, CopiedFIFOsAreFilesThatAreNeverOpenedAndHoldNoThread) {
    // Opening a FIFO for reading waits for a writer that never comes.
    const QString fifo = root.filePath("pipe");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    monitor->setCaptureTimeout(60'000);
    // More copies than there are capture and probe threads together.
    for (int i = 0; i < ClipboardCapture::poolThreads + FileProbe::maxThreads + 1; ++i) {
        SCOPED_TRACE(i);
        copy({{PasteboardTypes::fileURL, {}}}, {QUrl::fromLocalFile(fifo)});
        const QList<ClipItem> all = clips();
        ASSERT_EQ(all.size(), 1);
        EXPECT_EQ(all.last().kind, ClipKind::file);
        EXPECT_EQ(all.last().text, fifo);
        EXPECT_FALSE(all.last().blobPath);
    }
    copyText("after the pipes");
    EXPECT_EQ(clips().last().text, QStringLiteral("after the pipes"));
}

TEST_F(CaptureStoreTest, CopiesThatMakeNoClip) {
    copyText("   \n\t ");
    copy({{PasteboardTypes::rtf, "{\\rtf1 \\par }"}, {PasteboardTypes::html, "<p> </p>"}});
    copy({{PasteboardTypes::png, "broken image bytes"}});
    EXPECT_TRUE(clips().isEmpty());
    EXPECT_TRUE(blobFiles().isEmpty());
    EXPECT_TRUE(captured.isEmpty());
    EXPECT_EQ(sounds, 0);
}

// Every copy that is dropped, whole or in part, leaves one line in the log that says why, and never its content.
TEST_F(CaptureStoreTest, EachDropLeavesItsReasonInTheLogButNotTheContent) {
    const QString marker = QStringLiteral("zq-unique-content-marker");
    QString hostileHTML = "<table>";
    for (int row = 0; row < 20; ++row)
        hostileHTML += "<tr>" + QStringLiteral("<td colspan=65535>%1</td>").arg(marker).repeated(4) + "</tr>";
    hostileHTML += "</table>";
    QByteArray gif("GIF89a"); // declares 20000 x 20000 pixels in a few bytes
    gif += QByteArray::fromHex("204e204e800000000000ffffff2c00000000204e204e0002024401003b");
    struct Case {
        const char* name;
        Contents contents;
        const char* reason;
        std::optional<ClipKind> stored; // what the copy still became
    };
    const QList<Case> cases = {
        {"text over the size limit",
         {{PasteboardTypes::string, (marker + QString(InputLimits::maxTextBytes, u'x')).toUtf8()}},
         "Copy not stored: its text is 4000024 bytes, over the limit of 4000000 bytes", std::nullopt},
        // Read whole (the bound leaves room for a final NUL), then refused.
        {"text one byte over the limit",
         {{PasteboardTypes::string, (marker + QString(InputLimits::maxTextBytes + 1 - marker.size(), u'x')).toUtf8()}},
         "Copy not stored: its text is 4000001 bytes, over the limit of 4000000 bytes", std::nullopt},
        {"text of 20 MB", {{PasteboardTypes::string, (marker + QString(20'000'000 - marker.size(), u'x')).toUtf8()}},
         "Copy not stored: its text is 20000000 bytes, over the limit of 4000000 bytes", std::nullopt},
        {"a credential", {{PasteboardTypes::string, (marker + " AKIAIOSFODNN7EXAMPLE").toUtf8()}},
         "Copy not stored: it holds a credential", std::nullopt},
        {"HTML past the parser's bounds keeps the copied plain text",
         {{PasteboardTypes::html, hostileHTML.toUtf8()}, {PasteboardTypes::string, marker.toUtf8()}},
         "Rich text not kept: HTML with a column span over 1000", ClipKind::text},
        {"RTF without text keeps the copied plain text",
         {{PasteboardTypes::rtf, "{\\rtf1\\ansi \\par \\par }"}, {PasteboardTypes::string, (marker + "1").toUtf8()}},
         "Rich text not kept: the RTF document has no text", ClipKind::text},
        {"RTF over the read cap",
         {{PasteboardTypes::rtf, "{\\rtf1 " + QByteArray(ClipboardSnapshot::maxRichTextBytes, 'x') + "}"},
          {PasteboardTypes::string, (marker + "2").toUtf8()}},
         "Clipboard offer not read: public.rtf is 4194312 bytes, over the read cap", ClipKind::text},
        {"image over the pixel cap", {{QStringLiteral("com.compuserve.gif"), gif}},
         "Image not kept: it declares 20000 \u00D7 20000 pixels, over the cap of 100000000 pixels", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const qsizetype before = clips().size();
        QFile::remove(Diagnostics::shared().logPath());
        if (c.contents.first().first == QStringLiteral("com.compuserve.gif"))
            nextFallbackBytes = gif;
        copy(c.contents);
        const auto all = clips();
        ASSERT_EQ(all.size(), before + (c.stored ? 1 : 0));
        if (c.stored)
            EXPECT_EQ(all.first().kind, *c.stored); // newest first
        QFile log(Diagnostics::shared().logPath());
        const QByteArray lines = log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
        EXPECT_EQ(lines.count(QString::fromUtf8(c.reason).toUtf8()), 1) << lines.toStdString();
        EXPECT_FALSE(lines.contains(marker.toUtf8())) << lines.toStdString();
    }
}

TEST_F(CaptureStoreTest, RejectedImageFallsThroughToText) {
    // A decompression bomb next to a text: the bytes are refused before decoding and the text is kept.
    copy({{PasteboardTypes::png, bombPng(12000, 12000)}, {PasteboardTypes::string, "caption"}});
    const auto all = clips();
    ASSERT_EQ(all.size(), 1);
    EXPECT_EQ(all.first().kind, ClipKind::text);
    EXPECT_EQ(all.first().text, "caption");
    EXPECT_TRUE(blobFiles().isEmpty());
    EXPECT_TRUE(thumbFiles().isEmpty());
}

TEST_F(CaptureStoreTest, FallbackImageIsStoredAsPNG) {
    copy({{PasteboardTypes::pdf, "%PDF-1.4"}}, {}, twoTone(30, 20));
    const auto all = clips();
    ASSERT_EQ(all.size(), 1);
    EXPECT_EQ(all.first().kind, ClipKind::image);
    EXPECT_EQ(all.first().meta, "30 \u00D7 20");
}

// A copy offered as PDF (a page from a viewer) keeps its first page, drawn by the file preview's renderer, as its
// image. A PDF that does not draw gives way to what else the copy offers.
TEST_F(CaptureStoreTest, APdfCopyKeepsItsFirstPageAsItsImage) {
    QFile fixture(SourceTree::testData(QStringLiteral("capture/one-page.pdf"))); // a red band on a white page
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
    const QByteArray pdf = fixture.readAll();
    struct Case {
        const char* name;
        QByteArray pdf;
        Contents besides;
        ClipKind kind;
        const char* logged;
    };
    const QList<Case> cases = {
        {"a page", pdf, {}, ClipKind::image, nullptr},
        {"a page and its text", pdf, {{PasteboardTypes::string, "its text"}}, ClipKind::image, nullptr},
        {"a broken PDF and a caption", "%PDF-1.4\nnot a document", {{PasteboardTypes::string, "a caption"}},
         ClipKind::text, "Image not kept: the first page of a 23-byte PDF could not be drawn"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const ClipItem& clip : clips())
            db->deleteClips({clip.id});
        QFile::remove(Diagnostics::shared().logPath());
        nextFallbackBytes = c.pdf;
        copy(Contents{{PasteboardTypes::pdf, c.pdf}} + c.besides);
        const auto all = clips();
        ASSERT_EQ(all.size(), 1);
        EXPECT_EQ(all.first().kind, c.kind);
        if (c.kind == ClipKind::image) {
            // The 100 x 60 point page, its longer side drawn 2000 pixels long.
            EXPECT_EQ(all.first().meta, "2000 \u00D7 1200");
            ASSERT_TRUE(all.first().blobPath);
            const QImage page(QDir(db->blobsPath()).filePath(*all.first().blobPath));
            ASSERT_EQ(page.size(), QSize(2000, 1200));
            EXPECT_EQ(QColor(page.pixel(1000, 600)), QColor(Qt::red));
            EXPECT_EQ(QColor(page.pixel(20, 20)), QColor(Qt::white));
            EXPECT_TRUE(thumbFiles().contains(*all.first().blobPath));
        }
        if (c.logged) {
            const QByteArray lines = [] {
                QFile log(Diagnostics::shared().logPath());
                return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
            }();
            EXPECT_EQ(lines.count(c.logged), 1) << lines.toStdString();
        }
    }
}

TEST_F(CaptureStoreTest, RepeatedImageMovesTheExistingClipToTheTopSilently) {
    const QByteArray picture = png(50, 40);
    copy({{PasteboardTypes::png, picture}});
    copyText("in between");
    ASSERT_EQ(clips().size(), 2);
    const qint64 imageID = clips().first().id;
    const QStringList blobsBefore = blobFiles();
    captured.clear();
    sounds = 0;

    source = {QStringLiteral("org.example.Viewer"), QStringLiteral("Viewer")};
    copy({{PasteboardTypes::png, picture}});
    const auto all = clips();
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all.last().id, imageID); // newest last
    EXPECT_EQ(all.last().createdAt, clock.now());
    EXPECT_EQ(all.last().sourceAppName, "Viewer");
    EXPECT_EQ(captured, QList<qint64>{imageID});
    EXPECT_EQ(sounds, 0);
    EXPECT_EQ(blobFiles(), blobsBefore);

    // The same picture as TIFF is a different copy.
    copy({{PasteboardTypes::tiff, encode(QImage::fromData(picture), "tiff")}});
    EXPECT_EQ(clips().size(), 3);
}

TEST_F(CaptureStoreTest, RecopiedTextRefreshesItsRowAndDropsTheReplacedBlob) {
    copy({{PasteboardTypes::rtf, "{\\rtf1\\ansi Same words}"}, {PasteboardTypes::string, "Same words"}});
    ASSERT_EQ(clips().size(), 1);
    const ClipItem rich = clips().first();
    ASSERT_EQ(rich.kind, ClipKind::richText);
    ASSERT_EQ(blobFiles(), QStringList{*rich.blobPath});
    captured.clear();
    sounds = 0;

    copyText("Same words");
    const auto all = clips();
    ASSERT_EQ(all.size(), 1);
    EXPECT_EQ(all.first().id, rich.id);
    EXPECT_EQ(all.first().uuid, rich.uuid);
    EXPECT_EQ(all.first().kind, ClipKind::text);
    EXPECT_FALSE(all.first().blobPath.has_value());
    EXPECT_TRUE(blobFiles().isEmpty());
    EXPECT_EQ(captured, QList<qint64>{rich.id});
    EXPECT_EQ(sounds, 0);
}

TEST_F(CaptureStoreTest, RulesIgnoreOrRouteEveryKind) {
    const auto board1 = db->createPinboard("Work", 0);
    ASSERT_TRUE(board1.has_value());
    const QString viewer = "org.example.Viewer";
    setRules({
        rule("password", std::nullopt, CaptureRule::Ignore{}),
        rule("", viewer, CaptureRule::RouteToPinboard{board1->uuid}),
        rule("orphan", std::nullopt, CaptureRule::RouteToPinboard{QUuid::createUuid().toString(QUuid::WithoutBraces)}),
        rule("hidden", std::nullopt, CaptureRule::Ignore{}),
    });

    copyText("my password is here");
    // The document's own text is checked too: its blob is removed again.
    copy({{PasteboardTypes::rtf, "{\\rtf1\\ansi hidden words}"}, {PasteboardTypes::string, "visible words"}});
    EXPECT_TRUE(clips().isEmpty());
    EXPECT_TRUE(blobFiles().isEmpty());
    EXPECT_TRUE(captured.isEmpty());

    copyText("an orphan route"); // its pinboard is gone: kept in the history
    ASSERT_EQ(clips().size(), 1);
    EXPECT_FALSE(clips().first().pinboardID.has_value());

    source = {viewer, QStringLiteral("Viewer")};
    const QByteArray picture = png(12, 12);
    copy({{PasteboardTypes::png, picture}});
    ASSERT_EQ(clips().size(), 2);
    EXPECT_EQ(clips().last().pinboardID, board1->id);

    // A repeated image from another application is routed on the re-stamp; an ignored one changes nothing.
    source = editor;
    copy({{PasteboardTypes::png, png(13, 13)}});
    const qint64 secondImage = clips().last().id;
    source = {viewer, QStringLiteral("Viewer")};
    copy({{PasteboardTypes::png, png(13, 13)}});
    EXPECT_EQ(db->fetchClip(secondImage)->pinboardID, board1->id);

    setRules({rule("", editor.bundleID, CaptureRule::Ignore{})});
    source = editor;
    captured.clear();
    const Date stamp = db->fetchClip(secondImage)->createdAt;
    copy({{PasteboardTypes::png, png(13, 13)}});
    EXPECT_EQ(db->fetchClip(secondImage)->createdAt, stamp);
    EXPECT_TRUE(captured.isEmpty());
    copy({{PasteboardTypes::png, png(14, 14)}}); // a new image ignored: its files are removed
    EXPECT_EQ(clips().size(), 3);
    EXPECT_EQ(blobFiles().size(), 2);
    EXPECT_EQ(thumbFiles().size(), 2);
}

TEST_F(CaptureStoreTest, LinkPreviewsOnlyForHttpLinksThatAreNotConcealed) {
    copyText("https://example.com/page");
    ASSERT_EQ(previews.size(), 1u);
    const ClipItem link = clips().last();
    EXPECT_EQ(previews[0].id, link.id);
    EXPECT_EQ(previews[0].uuid, link.uuid);
    EXPECT_EQ(previews[0].url, QUrl("https://example.com/page"));
    EXPECT_EQ(previews[0].text, link.text);

    copyText("mailto:someone@example.com"); // stored as a link, never fetched
    copyText("tel:+15551234");
    EXPECT_EQ(clips().last().kind, ClipKind::link);

    defaults.set("ignoreConcealed", false);
    copy({{PasteboardTypes::string, "https://example.com/secret"}, {PasteboardTypes::concealed, {}}});
    EXPECT_TRUE(db->isClipConcealed(clips().last().id));

    defaults.set("generateLinkPreviews", false);
    copyText("https://example.com/other");
    EXPECT_EQ(previews.size(), 1u);
}

TEST_F(CaptureStoreTest, SupersededCaptureKeepsNothing) {
    // Tells when the capture has run to its end, whatever the monitor has moved on to.
    struct Tracking : CaptureHandler {
        ClipboardCapture* inner = nullptr;
        bool finished = false;
        void capture(ClipboardMonitor& m, const ClipboardSnapshot& s, const CaptureSession& session,
                     std::function<void()> done) override {
            inner->capture(m, s, session, [this, done] {
                finished = true;
                done();
            });
        }
    } tracking;
    tracking.inner = capture.get();
    monitor->setCaptureHandler(&tracking);

    board.setContents({{PasteboardTypes::png, png(100, 80)}});
    monitor->poll();
    ASSERT_TRUE(waitUntil([&] { return monitor->isProcessing(); }));
    monitor->stop(); // a new generation: the running capture must not store
    ASSERT_TRUE(waitUntil([&] { return tracking.finished; }));
    ClipboardCapture::pool().waitForDone();
    EXPECT_TRUE(clips().isEmpty());
    EXPECT_TRUE(blobFiles().isEmpty());
    EXPECT_TRUE(thumbFiles().isEmpty());
    EXPECT_TRUE(captured.isEmpty());
}

TEST_F(CaptureStoreTest, BlobWriteFailureShowsAsTheStoresWriteFailure) {
    // A plain file where a folder should be makes every write below it fail, whoever runs the test.
    const auto blockFolder = [](const QString& path) {
        QDir(path).removeRecursively();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    };
    blockFolder(db->thumbsPath());
    copy({{PasteboardTypes::png, png(30, 30)}}); // no thumbnail: stored all the same, nothing reported
    ASSERT_EQ(clips().size(), 1);
    EXPECT_FALSE(db->lastWriteFailure().has_value());

    blockFolder(db->blobsPath());
    copy({{PasteboardTypes::png, png(31, 31)}});
    EXPECT_EQ(clips().size(), 1);
    const auto failure = db->lastWriteFailure();
    ASSERT_TRUE(failure.has_value());
    EXPECT_TRUE(failure->contains(".png"));
}

TEST(PlainTextClassification, TextSizeBoundIsInUTF8Bytes) {
    const QString exact(InputLimits::maxTextBytes / 2, QChar(0x00E9)); // two bytes each
    const QString faces = QString::fromUtf8("\U0001F600").repeated(InputLimits::maxTextBytes / 4); // four bytes each
    struct Case {
        const char* what;
        QString text;
        bool stored;
    };
    const std::vector<Case> cases = {
        {"one byte under", exact.chopped(1) + QLatin1Char('x'), true},
        {"at the limit", exact, true},
        {"one byte over", exact + QLatin1Char('x'), false},
        {"surrogate pairs at the limit", faces, true},
        {"surrogate pairs one byte over", faces + QLatin1Char('x'), false},
    };
    for (const Case& c : cases) {
        const auto stored = ClipboardCapture::classifyPlainText(c.text);
        ASSERT_EQ(stored.has_value(), c.stored) << c.what;
        if (stored) {
            EXPECT_EQ(stored->text.size(), c.text.size()) << c.what;
        }
    }
}

// A full disk: every copy that cannot be stored leaves one line with the store's own error, text and image
// alike, and once there is room again a retry of the storage lets the next copy in. It needs a small file
// system of its own, so it runs only where it may mount one.
TEST(CaptureStorageFullTest, EachLostCopySaysTheStoresErrorAndARetryAfterSpaceReturnsStoresTheNext) {
    testApp();
    if (::geteuid() != 0)
        GTEST_SKIP() << "not run as root: cannot mount a small tmpfs to fill";
    QTemporaryDir mountPoint;
    ASSERT_TRUE(mountPoint.isValid());
    const QByteArray where = QFile::encodeName(mountPoint.path());
    if (::mount("tmpfs", where.constData(), "tmpfs", 0, "size=8m") != 0)
        GTEST_SKIP() << "mount -t tmpfs refused here: " << std::strerror(errno);
    struct Unmount {
        QByteArray path;
        ~Unmount() { ::umount2(path.constData(), MNT_DETACH); }
    } unmount{where};

    const QString storePath = mountPoint.filePath(QStringLiteral("store"));
    std::optional<Database> db(std::in_place, storePath);
    ASSERT_TRUE(db->isReady());
    UserDefaults defaults;
    defaults.set("hasCompletedOnboarding", true);
    FakePasteboard board;
    ClipboardMonitor monitor(board, defaults, NotificationCenter::defaultCenter(), &*db, nullptr, [] { return editor; });
    ClipboardCapture capture(*db);
    monitor.setCaptureHandler(&capture);
    monitor.start();
    const auto copy = [&](const Contents& contents) {
        board.setContents(contents);
        monitor.poll();
        ASSERT_TRUE(waitUntil([&] { return monitor.isSettled(); }));
        ClipboardCapture::pool().waitForDone();
        QCoreApplication::processEvents();
    };

    // Fill what is left of the file system.
    const QString fillerPath = mountPoint.filePath(QStringLiteral("filler"));
    {
        QFile filler(fillerPath);
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray block(64 * 1024, 'f');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
    }
    QFile::remove(Diagnostics::shared().logPath());
    const QString lost = QStringLiteral("Copy not stored: the store could not write it: ");
    const QList<Contents> copies = {
        {{PasteboardTypes::string, QByteArray(256 * 1024, 'a')}},
        {{PasteboardTypes::string, QByteArray(256 * 1024, 'b')}},
        {{PasteboardTypes::png, png(300, 200)}},
    };
    for (const Contents& c : copies)
        copy(c);
    EXPECT_TRUE(db->fetchAllClips(false).isEmpty());
    const std::optional<QString> failure = db->lastWriteFailure();
    ASSERT_TRUE(failure);
    {
        QFile log(Diagnostics::shared().logPath());
        const QString lines = log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
        EXPECT_EQ(lines.count(lost), copies.size()) << lines.toStdString();
        EXPECT_EQ(lines.count(QStringLiteral("Copy not stored")), copies.size()) << lines.toStdString();
        EXPECT_TRUE(lines.contains(QStringLiteral("full"), Qt::CaseInsensitive)) << lines.toStdString();
    }

    ASSERT_TRUE(QFile::remove(fillerPath));
    ASSERT_TRUE(db->retryStorage());
    EXPECT_FALSE(db->lastWriteFailure());
    copy({{PasteboardTypes::string, QByteArray("after the disk was cleared")}});
    const QList<ClipItem> all = db->fetchAllClips(false);
    ASSERT_EQ(all.size(), 1);
    EXPECT_EQ(all.first().text, QStringLiteral("after the disk was cleared"));
    monitor.stop();
    ClipboardCapture::pool().waitForDone();
}
