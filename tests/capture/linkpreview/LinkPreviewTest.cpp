/*
 * Runs link previews end to end against a local HTTP server and a real database in a temporary
 * folder. A typical test stores a link clip, passes its id, uuid and expected text to
 * LinkPreview::fetchPreview, and spins the event loop until the finished callback has been
 * counted. It then checks the row, the files in the blob and thumbnail folders, and two
 * recordings: the ids announced through the notification centre and the delays passed to
 * requestSync. The server answers on the test's own thread, so a fetch can succeed only while that
 * loop runs.
 */
#include "capture/linkpreview/LinkPreview.h"
#include "LinkTestSupport.h"
#include "TestHttpServer.h"
#include "capture/linkpreview/LinkMetadataFetcher.h"
#include "core/NotificationCenter.h"
#include "core/Paths.h"
#include "core/store/Database.h"
#include "support/TestApplication.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QNetworkProxy>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <gtest/gtest.h>

namespace {

// The pointer exists so that its initialiser runs before main starts the tests; googletest owns
// the environment object and deletes it.
const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new PrivateHomeEnvironment(QStringLiteral("/data")));

QByteArray png(int side) {
    return pngBytes(side, side, Qt::darkMagenta);
}

TestHttpServer::Response page(const QByteArray& body, const QByteArray& type = "text/html") {
    TestHttpServer::Response r;
    r.headers = {{"Content-Type", type}};
    r.body = body;
    return r;
}

// The article page offers both a card image and an icon, so a test can tell which one was
// preferred. Its og:title differs from its title element and carries stray spaces, which shows
// both the choice of source and the clean-up. A path not listed here gets a 404.
TestHttpServer::Response route(const QByteArray& path, const QByteArray&) {
    if (path == "/article")
        return page("<title>Article</title><meta property=\"og:title\" content=\" Big  News \">"
                    "<meta property=\"og:image\" content=\"/card.png\"><link rel=icon href=/icon.png>");
    if (path == "/card.png")
        return page(png(200), "image/png");
    if (path == "/tiny-icon")
        return page("<title>Tiny</title><link rel=icon href=/tiny.png>");
    if (path == "/tiny.png")
        return page(png(16), "image/png");
    TestHttpServer::Response r;
    r.status = 404;
    return r;
}

// The delays of the sync runs asked for.
struct RecordingSyncEngine {
    QList<double> delays;
};

class LinkPreviewTest : public ::testing::Test {
protected:
    // The application comes first because the server's sockets need it for their events. The fetch
    // limit of 2 s is far below the 20 s the tests wait, so even a stalled page reports back in
    // time.
    void SetUp() override {
        ensureApp();
        server = std::make_unique<TestHttpServer>(route);
        LinkMetadataFetcher::Limits limits;
        limits.timeoutMs = 2000;
        fetcher = std::make_unique<LinkMetadataFetcher>(limits);
        db = std::make_unique<Database>(folder.path() + "/store");
        ASSERT_TRUE(db->isReady());
        observer = NotificationCenter::defaultCenter().observe(
            Notifications::clipboardDidChange, &context,
            [this](const QVariant& object) { changes << object.toLongLong(); });
    }

    // Leaving title and meta at nullopt gives a row with neither, the state in which a fetched
    // title is stored. Text is kept as given, surrounding blanks included.
    qint64 insertLink(const QString& text, std::optional<QString> title = std::nullopt,
                      std::optional<QString> meta = std::nullopt) {
        ClipItem clip;
        clip.kind = ClipKind::link;
        clip.text = text;
        clip.title = title;
        clip.meta = meta;
        clip.fingerprint = Fingerprint::text(text);
        clip.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        clip.createdAt = Date::now();
        return db->insertClip(clip, false, false).id;
    }

    // Both pointers are kept by the finished callback, so they must outlive each fetch started
    // with these services. When several fetches share them, the flag holds the result of whichever
    // finished last.
    LinkPreview::Services services(int* finishedCount, bool* changed) {
        LinkPreview::Services s;
        s.database = db.get();
        s.fetcher = fetcher.get();
        s.requestSync = [this](double delay) { sync.delays.append(delay); };
        s.notifications = &NotificationCenter::defaultCenter();
        s.finished = [finishedCount, changed](bool c) {
            ++*finishedCount;
            *changed = c;
        };
        return s;
    }

    // Starts fetches for the clip and waits (bounded) until all of them are over.
    bool runPreview(qint64 id, const QString& expectedText, int times = 1) {
        // The row must exist, since it is dereferenced unchecked. The address comes from the
        // trimmed row text, while the expected text is the caller's own, so a test can pass one
        // that no longer matches the row.
        const std::optional<ClipItem> row = db->fetchClip(id);
        int finished = 0;
        bool changed = false;
        for (int i = 0; i < times; ++i)
            LinkPreview::fetchPreview(services(&finished, &changed), id, row->uuid, QUrl(row->text.trimmed()),
                                      expectedText);
        EXPECT_TRUE(QTest::qWaitFor([&] { return finished == times; }, 20000));
        // One more turn of the loop lets events still queued run before the caller reads the
        // recordings.
        QCoreApplication::processEvents();
        return changed;
    }

    QStringList files(const QString& folder) const { return QDir(folder).entryList(QDir::Files); }

    // Declared first and so destroyed last: the database is gone before its folder is removed.
    QTemporaryDir folder;
    std::unique_ptr<TestHttpServer> server;
    std::unique_ptr<LinkMetadataFetcher> fetcher;
    std::unique_ptr<Database> db;
    RecordingSyncEngine sync;
    QObject context;
    QMetaObject::Connection observer;
    QList<qint64> changes;
};

} // namespace

TEST_F(LinkPreviewTest, StoresTitleHostAndImageThenAnnouncesOnceAndAsksForOneSync) {
    const QString url = QString::fromUtf8(server->url("/article"));
    // The blanks around the address stay in the stored text. The expected text has to repeat them
    // exactly, although the address fetched is trimmed.
    const qint64 id = insertLink("  " + url + "\n");
    EXPECT_TRUE(runPreview(id, "  " + url + "\n"));

    const ClipItem row = *db->fetchClip(id);
    // " Big  News " loses its outer spaces and its inner pair becomes one.
    EXPECT_EQ(row.title, "Big News");
    EXPECT_EQ(row.meta, "127.0.0.1");
    ASSERT_TRUE(row.blobPath.has_value());
    EXPECT_TRUE(QRegularExpression("^" + row.uuid + "-[0-9a-f]{8}-link\\.png$").match(*row.blobPath).hasMatch())
        << row.blobPath->toStdString();
    // The image and its thumbnail share one file name, in two folders.
    EXPECT_EQ(files(db->blobsPath()), QStringList{*row.blobPath});
    EXPECT_EQ(files(db->thumbsPath()), QStringList{*row.blobPath});
    EXPECT_EQ(QImage(db->blobsPath() + "/" + *row.blobPath).size(), QSize(200, 200));
    // The card image was usable, so the icon was not even requested.
    EXPECT_EQ(server->requestCount("/icon.png"), 0);

    EXPECT_EQ(changes, QList<qint64>{id});
    EXPECT_EQ(sync.delays, QList<double>{5.0});
}

TEST_F(LinkPreviewTest, KeepsATitleTheRowHasAndReplacesItsMeta) {
    const QString url = QString::fromUtf8(server->url("/article"));
    const qint64 id = insertLink(url, QString("My own title"), QString("old meta"));
    // The result is still true, because the replaced meta alone counts as a change.
    EXPECT_TRUE(runPreview(id, url));
    const ClipItem row = *db->fetchClip(id);
    EXPECT_EQ(row.title, "My own title");
    EXPECT_EQ(row.meta, "127.0.0.1");
}

TEST_F(LinkPreviewTest, ATooSmallIconGivesNoImageButTitleAndHost) {
    const QString url = QString::fromUtf8(server->url("/tiny-icon"));
    const qint64 id = insertLink(url);
    EXPECT_TRUE(runPreview(id, url));
    const ClipItem row = *db->fetchClip(id);
    EXPECT_EQ(row.title, "Tiny");
    EXPECT_EQ(row.meta, "127.0.0.1");
    // The icon is 16 pixels a side, too small to keep; the page's title and host are stored all
    // the same.
    EXPECT_FALSE(row.blobPath.has_value());
    EXPECT_TRUE(files(db->blobsPath()).isEmpty());
}

TEST_F(LinkPreviewTest, AnEditedRowOrAFailedPageChangesNothingAndLeavesNoFiles) {
    const QString url = QString::fromUtf8(server->url("/article"));
    // The page itself loads here, as the address comes from the row. Only the expected text, with
    // "#old" added, differs, so the refusal comes from that comparison.
    const qint64 edited = insertLink(url);
    // The row's text changed after it was stored: the answer is discarded.
    EXPECT_FALSE(runPreview(edited, url + "#old"));
    EXPECT_FALSE(db->fetchClip(edited)->title.has_value());

    const QString missing = QString::fromUtf8(server->url("/missing"));
    const qint64 failed = insertLink(missing);
    EXPECT_FALSE(runPreview(failed, missing));
    EXPECT_FALSE(db->fetchClip(failed)->meta.has_value());

    EXPECT_TRUE(files(db->blobsPath()).isEmpty());
    EXPECT_TRUE(files(db->thumbsPath()).isEmpty());
    EXPECT_TRUE(changes.isEmpty());
    EXPECT_TRUE(sync.delays.isEmpty());
}

// Concurrent fetches of one link race for the blob path; the losers' files are removed.
TEST_F(LinkPreviewTest, ConcurrentFetchesLeaveOneImageThatTheRowRefersTo) {
    const QString url = QString::fromUtf8(server->url("/article"));
    // A race can turn out differently each time, hence three rounds. The fragment makes each row's
    // text distinct, yet it is not sent to the server, which sees /article throughout.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const qint64 id = insertLink(url + "#r" + QString::number(round));
        // The result is ignored: it belongs to the last of four fetches to finish, which may be
        // one that lost.
        runPreview(id, url + "#r" + QString::number(round), 4);
        const ClipItem row = *db->fetchClip(id);
        ASSERT_TRUE(row.blobPath.has_value());
        // Earlier rounds left their images in the same folder, so only names containing this row's
        // uuid count.
        const QStringList mine = files(db->blobsPath()).filter(row.uuid);
        EXPECT_EQ(mine, QStringList{*row.blobPath});
        EXPECT_EQ(files(db->thumbsPath()).filter(row.uuid), QStringList{*row.blobPath});
    }
}

TEST_F(LinkPreviewTest, AStoreOtherThanTheSharedOneAsksForNoSync) {
    const QString url = QString::fromUtf8(server->url("/article"));
    const qint64 id = insertLink(url);
    int finished = 0;
    bool changed = false;
    LinkPreview::Services s = services(&finished, &changed);
    // An empty function stands for a store that is not synced; the change is still saved and
    // announced.
    s.requestSync = nullptr;
    LinkPreview::fetchPreview(s, id, db->fetchClip(id)->uuid, QUrl(url), url);
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished == 1; }, 20000));
    EXPECT_TRUE(changed);
    EXPECT_EQ(changes, QList<qint64>{id});
    EXPECT_TRUE(sync.delays.isEmpty());
}

TEST(LinkPreviewName, IsTheUuidAndEightFreshHexDigits) {
    const QString a = LinkPreview::newImageBaseName("ABC");
    const QString b = LinkPreview::newImageBaseName("ABC");
    EXPECT_TRUE(QRegularExpression("^ABC-[0-9a-f]{8}$").match(a).hasMatch()) << a.toStdString();
    // Differing names keep concurrent fetches of one row from writing to the same file.
    EXPECT_NE(a, b);
}
