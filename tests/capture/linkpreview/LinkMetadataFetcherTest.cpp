#include "capture/linkpreview/LinkMetadataFetcher.h"
#include "LinkTestSupport.h"
#include "TestHttpServer.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QNetworkProxy>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace {

QByteArray png(int w, int h) {
    return pngBytes(w, h, Qt::darkCyan);
}

quint32 crc32(const QByteArray& data) {
    quint32 crc = 0xFFFFFFFFu;
    for (char ch : data) {
        crc ^= quint8(ch);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

QByteArray chunk(const QByteArray& type, const QByteArray& data) {
    QByteArray out;
    auto be32 = [&out](quint32 v) {
        for (int s = 24; s >= 0; s -= 8)
            out += char((v >> s) & 0xFF);
    };
    be32(quint32(data.size()));
    out += type + data;
    be32(crc32(type + data));
    return out;
}

// A tiny file whose header claims a 30000 x 30000 picture.
QByteArray pixelBombPng() {
    QByteArray ihdr;
    for (quint32 v : {30000u, 30000u})
        for (int s = 24; s >= 0; s -= 8)
            ihdr += char((v >> s) & 0xFF);
    ihdr += QByteArray("\x08\x06\x00\x00\x00", 5);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", QByteArray(16, '\0')) +
           chunk("IEND", QByteArray());
}

using Response = TestHttpServer::Response;

Response html(const QByteArray& body, const QByteArray& contentType = "text/html; charset=utf-8") {
    Response r;
    r.headers = {{"Content-Type", contentType}};
    r.body = body;
    return r;
}

Response redirect(const QByteArray& location) {
    Response r;
    r.status = 302;
    r.headers = {{"Location", location}};
    return r;
}

Response route(const QByteArray& path, const QByteArray& head) {
    if (path == "/title")
        return html("<html><head><title>\n  Plain   Title &amp; more </title></head><body>hi</body></html>");
    if (path == "/og")
        return html("<html><head><title>Ignored</title><link rel=\"icon\" href=\"/icon.png\">"
                    "<meta property=\"og:title\" content=\"Open Graph Title\">"
                    "<meta property=\"og:image\" content=\"img/card.png\"></head></html>");
    if (path == "/img/card.png")
        return html(png(64, 48), "image/png");
    if (path == "/icon-page")
        return html("<title>Icon</title><link rel=\"shortcut icon\" href=\"icon.png\">");
    if (path == "/icon.png")
        return html(png(32, 32), "image/png");
    if (path.startsWith("/r/")) {
        int left = path.mid(3).toInt();
        if (left == 0)
            return route("/title", head);
        // Alternate relative and absolute locations.
        return redirect(left % 2
                            ? "/r/" + QByteArray::number(left - 1)
                            : "http://127.0.0.1" + head.mid(head.indexOf("Host: 127.0.0.1") + 15).split('\r').first() +
                                  "/r/" + QByteArray::number(left - 1));
    }
    if (path == "/to-file")
        return redirect("file:///etc/passwd");
    if (path == "/to-ftp")
        return redirect("ftp://127.0.0.1/title");
    if (path == "/to-data")
        return redirect("data:text/html,<title>x</title>");
    if (path == "/og-file")
        return html("<title>Local</title><meta property=\"og:image\" content=\"file:///etc/hostname\">");
    if (path == "/slow") {
        Response r = html("<html><head>");
        r.trickleMs = 5000;
        return r;
    }
    if (path == "/slow-image-page")
        return html("<title>Slow image</title><meta property=\"og:image\" content=\"/slow\">");
    if (path == "/big") {
        Response r = html("<html><head><title>Too big</title></head><body>");
        r.streamBytes = 3 * 1024 * 1024;
        return r;
    }
    if (path == "/big-declared") {
        Response r = html("<title>Declared</title>");
        r.headers.append(qMakePair(QByteArray("Content-Length"), QByteArray::number(3 * 1024 * 1024)));
        return r;
    }
    if (path == "/huge-image-page")
        return html("<title>Huge image</title><meta property=\"og:image\" content=\"/huge.png\">");
    if (path == "/huge.png") {
        Response r = html(png(40, 40), "image/png");
        r.streamBytes = 11 * 1024 * 1024;
        return r;
    }
    if (path == "/bomb-page")
        return html("<title>Bomb</title><meta property=\"og:image\" content=\"/bomb.png\">");
    if (path == "/bomb.png")
        return html(pixelBombPng(), "image/png");
    if (path == "/set-cookie") {
        Response r = html("<title>Cookie set</title>");
        r.headers.append(qMakePair(QByteArray("Set-Cookie"), QByteArray("session=secret; Path=/")));
        return r;
    }
    if (path == "/cookie-check")
        return html(head.toLower().contains("\r\ncookie:") ? "<title>cookie sent</title>" : "<title>no cookie</title>");
    if (path == "/plain")
        return html("just text <title>not a title</title>", "text/plain");
    if (path == "/malformed")
        return html("<html><head><title>Broken <meta property=\"og:image content=x <<<>>>\xff\xfe");
    if (path == "/binary")
        return html(QByteArray("\x00\x01<\x02title\x03>", 10) + QByteArray(5000, '\xff'));
    Response r;
    r.status = 404;
    r.body = "missing";
    return r;
}

class LinkMetadataFetcherTest : public ::testing::Test {
protected:
    static LinkMetadataFetcher::Limits testLimits() {
        LinkMetadataFetcher::Limits limits; // the real caps; only the deadline is short
        limits.timeoutMs = 1000;
        return limits;
    }

    void SetUp() override {
        ensureApp();
        server = std::make_unique<TestHttpServer>(route);
        fetcher = std::make_unique<LinkMetadataFetcher>(testLimits());
    }

    // Fetches and waits (bounded) with the event loop running, so the test server can answer.
    std::optional<LinkMetadata> fetch(const QUrl& url) {
        struct State {
            std::mutex mutex;
            std::optional<LinkMetadata> result;
            std::atomic<int> calls{0};
        };
        auto state = std::make_shared<State>();
        fetcher->fetch(url, [state](std::optional<LinkMetadata> m) {
            std::lock_guard lock(state->mutex);
            state->result = std::move(m);
            state->calls += 1;
        });
        EXPECT_TRUE(QTest::qWaitFor([&] { return state->calls.load() > 0; }, 20000)) << url.toString().toStdString();
        QTest::qWait(20); // a second completion would show here
        EXPECT_EQ(state->calls.load(), 1);
        std::lock_guard lock(state->mutex);
        return state->result;
    }

    std::optional<LinkMetadata> fetchPath(const QByteArray& path) { return fetch(QUrl(server->url(path))); }

    std::unique_ptr<TestHttpServer> server;
    std::unique_ptr<LinkMetadataFetcher> fetcher;
};

} // namespace

// The title comes from og:title, else <title>; the image from og:image, else an icon, else /favicon.ico.
TEST_F(LinkMetadataFetcherTest, TitleAndImageComeFromTheFirstSourceThePageHas) {
    struct Case {
        QByteArray path;
        QString title;
        QSize imageSize;       // invalid: no image
        QByteArray imagePath;  // where the image was read, resolved against the page
        QByteArray fallback;   // a later source, requested this many times
        int fallbackRequests;
    };
    const QList<Case> cases = {
        {"/title", "Plain Title & more", {}, "", "/favicon.ico", 1}, // the last fallback is missing
        {"/og", "Open Graph Title", {64, 48}, "/img/card.png", "/icon.png", 0},
        {"/icon-page", "Icon", {32, 32}, "/icon.png", "/favicon.ico", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const int fallbackBefore = server->requestCount(c.fallback);
        auto m = fetchPath(c.path);
        ASSERT_TRUE(m.has_value());
        EXPECT_EQ(m->title, c.title);
        if (c.imageSize.isValid()) {
            EXPECT_EQ(m->image.size(), c.imageSize);
            EXPECT_EQ(m->imageUrl, QUrl(server->url(c.imagePath)));
        } else {
            EXPECT_TRUE(m->image.isNull());
        }
        EXPECT_EQ(server->requestCount(c.fallback) - fallbackBefore, c.fallbackRequests);
    }
}

TEST_F(LinkMetadataFetcherTest, FollowsAtMostFiveRedirects) {
    auto five = fetchPath("/r/5");
    ASSERT_TRUE(five.has_value());
    EXPECT_EQ(five->title, "Plain Title & more");
    EXPECT_FALSE(fetchPath("/r/6").has_value());
}

TEST_F(LinkMetadataFetcherTest, RefusesEverySchemeButHttpAndHttps) {
    for (const QByteArray path : {"/to-file", "/to-ftp", "/to-data"}) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_FALSE(fetchPath(path).has_value());
    }
    for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "javascript:alert(1)", "mailto:a@b.c", ""}) {
        SCOPED_TRACE(url);
        EXPECT_FALSE(fetch(QUrl(url)).has_value());
    }
    // An image on another scheme is not loaded; the title still counts.
    auto m = fetchPath("/og-file");
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->title, "Local");
    EXPECT_TRUE(m->image.isNull());
}

// Pages are outside input: none of these may hang or give a preview.
TEST_F(LinkMetadataFetcherTest, EndlessSlowAndOversizedPagesGiveNothing) {
    for (const QByteArray path : {"/slow", "/big", "/big-declared", "/nowhere"}) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_FALSE(fetchPath(path).has_value());
    }
}

TEST_F(LinkMetadataFetcherTest, ImagesThatAreSlowHugeOrBombsAreDroppedButTheTitleKept) {
    const QList<QPair<QByteArray, QString>> cases = {
        {"/slow-image-page", "Slow image"}, {"/huge-image-page", "Huge image"}, {"/bomb-page", "Bomb"}};
    for (const auto& [path, title] : cases) {
        SCOPED_TRACE(path.toStdString());
        auto m = fetchPath(path);
        ASSERT_TRUE(m.has_value());
        EXPECT_EQ(m->title, title);
        EXPECT_TRUE(m->image.isNull());
    }
}

TEST_F(LinkMetadataFetcherTest, SendsAndKeepsNoCookies) {
    ASSERT_TRUE(fetchPath("/set-cookie").has_value());
    auto m = fetchPath("/cookie-check");
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->title, "no cookie");
}

TEST_F(LinkMetadataFetcherTest, NonHtmlAndMalformedDocumentsComplete) {
    auto plain = fetchPath("/plain");
    ASSERT_TRUE(plain.has_value());
    EXPECT_FALSE(plain->title.has_value());
    EXPECT_EQ(server->requestCount("/favicon.ico"), 0); // nothing more is fetched for a non-page

    for (const QByteArray path : {"/malformed", "/binary"}) {
        SCOPED_TRACE(path.toStdString());
        auto m = fetchPath(path);
        ASSERT_TRUE(m.has_value());
        EXPECT_TRUE(m->image.isNull());
    }
}

TEST_F(LinkMetadataFetcherTest, DestroyingTheFetcherCompletesRunningFetchesWithNothing) {
    std::atomic<int> calls{0};
    std::atomic<bool> gotValue{false};
    fetcher->fetch(QUrl(server->url("/slow")), [&](std::optional<LinkMetadata> m) {
        gotValue = m.has_value();
        calls += 1;
    });
    QTest::qWait(100);
    fetcher.reset();
    EXPECT_EQ(calls.load(), 1);
    EXPECT_FALSE(gotValue.load());
}

TEST(LinkDocument, ReadsTitlesImagesAndIconsFromForgivingHtml) {
    const QUrl page("https://example.org/a/b/page.html?q=1");
    struct Case {
        const char* name;
        QByteArray html;
        QByteArray contentType;
        std::optional<QString> title;
        QString image;
        QString icon;
    };
    const std::vector<Case> cases = {
        {"og title wins, entities and blanks",
         "<TITLE>Doc</TITLE><meta property='og:title' content=' A &lt;b&gt; &#169; &#x263A; '>", "",
         QString("A <b> © ☺"), "", "https://example.org/favicon.ico"},
        {"empty og title falls back", "<meta property=\"og:title\" content=\"  \"><title>Fallback</title>", "",
         QString("Fallback"), "", "https://example.org/favicon.ico"},
        {"titles in comments and scripts are not titles",
         "<!-- <title>Comment</title> --><script>var s='<title>Script</title>';</script><title>Real</title>", "",
         QString("Real"), "", "https://example.org/favicon.ico"},
        {"relative image and icon", "<meta property=og:image content=../img/x.png><link rel=icon href=/i.ico>", "",
         std::nullopt, "https://example.org/a/img/x.png", "https://example.org/i.ico"},
        {"base element",
         "<base href=\"https://cdn.example.net/s/\"><meta name=\"og:image\" content=\"x.png\">"
         "<link rel=\"apple-touch-icon\" href=\"t.png\">",
         "", std::nullopt, "https://cdn.example.net/s/x.png", "https://cdn.example.net/s/t.png"},
        {"touch icon beats the largest plain icon",
         "<link rel=icon sizes=16x16 href=/16.png><link rel=icon sizes=64x64 href=/64.png>"
         "<link rel=apple-touch-icon href=/touch.png>",
         "", std::nullopt, "", "https://example.org/touch.png"},
        {"largest plain icon",
         "<link rel=icon sizes=16x16 href=/16.png><link rel='ICON' sizes='48x48 96x96' href=/96.png>", "", std::nullopt,
         "", "https://example.org/96.png"},
        {"latin-1 from the content type", "<title>caf\xe9</title>", "text/html; charset=ISO-8859-1", QString("café"),
         "", "https://example.org/favicon.ico"},
        {"charset from a meta element", "<meta charset=\"windows-1252\"><title>\x93quoted\x94</title>", "",
         QString("“quoted”"), "", "https://example.org/favicon.ico"},
        {"unclosed quote stops reading", "<title>Kept</title><meta content=\"never closed><title>Lost</title>", "",
         QString("Kept"), "", "https://example.org/favicon.ico"},
        {"unclosed title gives none", "<title>Runaway title with no end", "", std::nullopt, "",
         "https://example.org/favicon.ico"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LinkPageInfo info = LinkMetadataFetcher::parseDocument(c.html, page, c.contentType);
        EXPECT_EQ(info.title, c.title);
        EXPECT_EQ(info.imageUrl.toString(), c.image);
        EXPECT_EQ(info.iconUrl.toString(), c.icon);
    }
}

TEST(LinkDocument, DecodeImageRefusesPixelBombsAndNonImages) {
    ensureApp();
    EXPECT_EQ(LinkMetadataFetcher::decodeImage(png(100, 50)).size(), QSize(100, 50));
    EXPECT_TRUE(LinkMetadataFetcher::decodeImage(pixelBombPng()).isNull());
    EXPECT_TRUE(LinkMetadataFetcher::decodeImage("<html>not an image</html>").isNull());
    EXPECT_TRUE(LinkMetadataFetcher::decodeImage(QByteArray()).isNull());
    // Large but sane images come back scaled to a preview-friendly size.
    const QImage big = LinkMetadataFetcher::decodeImage(png(4000, 1000));
    EXPECT_EQ(std::max(big.width(), big.height()), 1440);
}
