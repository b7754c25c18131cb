// The preview's web page on a private X server, against a local HTTP server: Space on a link card shows the
// page through the page helper (its title on the helper's window, that window inside the preview), a cookie it
// set is not sent by the next view, a click on its link reaches the default browser (a stand-in that records
// what it is given) once per click while a page that moves itself stays in the preview, and the helper killed
// in the middle of a load, or ending itself under a page that eats memory, leaves the program running with the
// notice; the next page starts a new helper. Waits poll with generous time-outs; nothing measures time.
#include "EndToEndSupport.h"
#include "core/store/Database.h"

#include <QDirIterator>
#include <QGuiApplication>
#include <QMutex>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>

namespace {

using EndToEnd::waitUntil;
using EndToEnd::xdotool;
using EndToEnd::xdotoolOutput;
using EndToEnd::visibleWindow;

// A page with a red heading and a green link, which sets a cookie; "/slow" is answered never.
class PageServer : public QObject {
public:
    struct Request {
        QByteArray path;
        QByteArray cookie;
    };
    PageServer() {
        server.listen(QHostAddress::LocalHost);
        QObject::connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { answer(socket); });
            }
        });
    }
    QString url(const char* path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(server.serverPort()).arg(QString::fromLatin1(path));
    }
    int count(const QByteArray& path) const {
        return int(std::count_if(requests.begin(), requests.end(), [&](const Request& r) { return r.path == path; }));
    }
    QList<Request> requests;
    // The pages that move on by themselves before the test page.
    static constexpr int hops = 6;

private:
    void answer(QTcpSocket* socket) {
        QByteArray& buffer = pending[socket];
        buffer += socket->readAll();
        if (!buffer.contains("\r\n\r\n"))
            return;
        const QList<QByteArray> lines = buffer.split('\n');
        Request r;
        r.path = lines.first().split(' ').value(1);
        for (const QByteArray& line : lines) {
            if (line.toLower().startsWith("cookie:"))
                r.cookie = line.mid(7).trimmed();
        }
        buffer.clear();
        requests.append(r);
        if (r.path == "/slow")
            return; // held open: a load that never finishes
        if (r.path == "/eat") {
            // Takes 32 MB more every 30 ms, each page of it touched, up to about 1.3 GB.
            const QByteArray body =
                "<!doctype html><html><head><title>Eating</title></head><body><h1>Eating</h1><script>"
                "const kept = []; let n = 0;"
                "function eat() { if (n++ < 40) { const b = new Uint8Array(32 << 20);"
                " for (let i = 0; i < b.length; i += 4096) b[i] = 1; kept.push(b); } setTimeout(eat, 30); }"
                "eat();</script></body></html>";
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: " +
                          QByteArray::number(body.size()) + "\r\n\r\n" + body);
            socket->disconnectFromHost();
            return;
        }
        if (r.path.startsWith("/hop?")) {
            // Pages that move on by themselves, each its own way, to the test page at the end of the road.
            const int n = r.path.mid(5).toInt();
            const QByteArray next = "/hop?" + QByteArray::number(n + 1);
            QByteArray body;
            if (n >= hops) {
                // The test page, whose script keeps opening a window and tells the server each time it tried. Under
                // its heading, side by side: a link, a link its script sends elsewhere as it is pressed, a form.
                body = "<!doctype html><html><head><title>Sorvanta Test Page</title></head><body style=\"margin:0\">"
                       "<h1 style=\"background:#ff0000;color:#ffffff;margin:0;height:120px\">Heading</h1>"
                       "<div style=\"display:flex;height:150px\">"
                       "<a href=\"/elsewhere\" style=\"flex:1;background:#00ff00\">elsewhere</a>"
                       "<a href=\"/shown\" onmousedown=\"this.href='/moved'\" style=\"flex:1;background:#0000ff\">shown</a>"
                       "<form action=\"/sent\" style=\"flex:1;margin:0\"><button style=\"width:100%;height:100%\">send"
                       "</button></form></div>"
                       "<script>setInterval(() => { window.open('/popup'); fetch('/tick'); }, 100);</script>"
                       "</body></html>";
            } else if (n % 3 == 0) {
                body = "<!doctype html><html><body><script>setInterval(() => { location.href = '" + next +
                       "'; }, 100);</script></body></html>";
            } else if (n % 3 == 1) {
                body = "<!doctype html><html><body><script>window.open('/popup');"
                       "setTimeout(() => location.assign('" + next + "'), 50);</script></body></html>";
            } else {
                body = "<!doctype html><html><head><meta http-equiv=\"refresh\" content=\"0;url=" + next +
                       "\"></head><body></body></html>";
            }
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
                          "Connection: close\r\nContent-Length: " +
                          QByteArray::number(body.size()) + "\r\n\r\n" + body);
            socket->disconnectFromHost();
            return;
        }
        if (!r.path.startsWith("/page")) {
            socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            socket->disconnectFromHost();
            return;
        }
        const QByteArray body =
            "<!doctype html><html><head><title>Sorvanta Test Page</title></head><body style=\"margin:0\">"
            "<h1 style=\"background:#ff0000;color:#ffffff;margin:0;height:120px\">Heading</h1>"
            "<a href=\"/elsewhere\" style=\"display:block;background:#00ff00;height:150px\">elsewhere</a>"
            "</body></html>";
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nSet-Cookie: seen=1; Path=/\r\n"
                      "Cache-Control: no-store\r\nConnection: close\r\nContent-Length: " +
                      QByteArray::number(body.size()) + "\r\n\r\n" + body);
        socket->disconnectFromHost();
    }
    QTcpServer server;
    QHash<QTcpSocket*, QByteArray> pending;
};

// The page helpers the program started: its children named sorvanta-webview.
QList<qint64> helpersOf(qint64 parent) {
    QList<qint64> out;
    QDirIterator it(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        bool ok = false;
        const qint64 pid = it.fileName().toLongLong(&ok);
        if (!ok)
            continue;
        QFile stat(it.filePath() + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const qsizetype open = text.indexOf('('), close = text.lastIndexOf(')');
        if (open < 0 || close < 0)
            continue;
        const QByteArray name = text.mid(open + 1, close - open - 1);
        const QList<QByteArray> rest = text.mid(close + 2).split(' ');
        // comm is cut to 15 characters by the kernel.
        if (name == "sorvanta-webvie" && rest.value(1).toLongLong() == parent && rest.value(0) != "Z")
            out.append(pid);
    }
    return out;
}

void insertLink(Database& store, const QString& url, const Date& createdAt) {
    ClipItem clip;
    clip.kind = ClipKind::link;
    clip.text = url;
    clip.createdAt = createdAt;
    clip.fingerprint = Fingerprint::text(clip.text);
    clip.uuid = clip.fingerprint.left(12);
    store.insertClip(clip, false, false);
}

class PreviewPageEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        dataHome = root.filePath(QStringLiteral("data"));
        const QString config = root.filePath(QStringLiteral("config"));
        const QString runtimeDir = EndToEnd::privateFolder(root.filePath(QStringLiteral("runtime")));
        EndToEnd::writeFile(config + QStringLiteral("/Sorvanta/settings.json"), R"({"hasCompletedOnboarding": true})");
        // The default browser: a desktop entry in the test's own data folder that records its address.
        record = root.filePath(QStringLiteral("browser-record"));
        const QString script = root.filePath(QStringLiteral("fake-browser.sh"));
        EndToEnd::writeFile(script, "#!/bin/sh\necho \"$1\" >> '" + record.toUtf8() + "'\n");
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        EndToEnd::writeFile(dataHome + QStringLiteral("/applications/fake-browser.desktop"),
                            "[Desktop Entry]\nType=Application\nName=Fake Browser\nExec=" + script.toUtf8() +
                                " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
        EndToEnd::writeFile(config + QStringLiteral("/mimeapps.list"),
                            "[Default Applications]\nx-scheme-handler/http=fake-browser.desktop\n"
                            "x-scheme-handler/https=fake-browser.desktop\n");
        {
            Database store(dataHome + QStringLiteral("/Sorvanta"));
            // A second apart, oldest first.
            const QList<const char*> paths = links();
            for (int i = 0; i < paths.size(); ++i)
                insertLink(store, server.url(paths[i]), Date::now().addingSeconds(i - paths.size()));
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // Chromium refuses its sandbox to root; only this test's environment turns it off.
        if (::geteuid() == 0)
            env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
        env.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"), QStringLiteral("--disable-gpu"));
        env.insert(QStringLiteral("SORVANTA_WIDGET_REPORT"), root.filePath(QStringLiteral("widgets.txt")));
        adjust(env);
        app.setProcessEnvironment(env);
        app.start(QStringLiteral(SORVANTA_BIN), {});
        ASSERT_TRUE(app.waitForStarted(10'000));
        ASSERT_TRUE(waitUntil([&] { return EndToEnd::logText(dataHome).contains(QStringLiteral("Capture started")); }))
            << qPrintable(EndToEnd::logText(dataHome));
    }
    void TearDown() override {
        EndToEnd::endProgram(app, HasFailure());
    }
    // The links stored, oldest first: the panel shows the last one's card first.
    virtual QList<const char*> links() const { return {"/slow", "/page?second", "/page"}; }
    virtual void adjust(QProcessEnvironment&) {}
    bool key(const char* name) { return xdotool({QStringLiteral("key"), QString::fromLatin1(name)}); }
    // The panel shown by the hot key with the keyboard, so that Space reaches it.
    bool openPanel() {
        return EndToEnd::pressPanelKey(dataHome) &&
               waitUntil([&] { return EndToEnd::hasKeyboard(visibleWindow(QStringLiteral("^Sorvanta$"))); });
    }
    // Who has the keyboard, which windows of ours are shown, and the log: for a failure's message.
    std::string situation() const {
        return QStringLiteral("active window %1, focus %2, panel %3\n%4")
            .arg(xdotoolOutput({QStringLiteral("getactivewindow")}), xdotoolOutput({QStringLiteral("getwindowfocus")}),
                 QString::number(visibleWindow(QStringLiteral("^Sorvanta$"))), EndToEnd::logText(dataHome))
            .toStdString();
    }
    EndToEnd::WidgetReport report() const { return EndToEnd::WidgetReport(root.filePath(QStringLiteral("widgets.txt"))); }
    // The preview's page once the helper named it and its window shows inside the preview; empty when it
    // does not come.
    QRect pageShown(int timeoutMs = EndToEnd::waitMs) const {
        const std::optional<EndToEnd::Shown> page = report().waitFor(
            [](const EndToEnd::Shown& s) {
                return s.is(QStringLiteral("page")) && s.text == u"Sorvanta Test Page" &&
                       s.has(QStringLiteral("embedded")) && !s.has(QStringLiteral("lost"));
            },
            timeoutMs);
        if (!page)
            std::printf("no page shown:\n%s\n", qPrintable(report().text()));
        return page ? page->rect : QRect();
    }
    QString recorded() const {
        QFile f(record);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    QTemporaryDir root;
    QString dataHome;
    QString record;
    PageServer server;
    QProcess app;
};

} // namespace

TEST_F(PreviewPageEndToEnd, PageShownCookieNotCarriedAKilledHelperAndALinkToTheBrowser) {
    ASSERT_TRUE(openPanel()) << situation();
    ASSERT_TRUE(key("space"));
    ASSERT_TRUE(waitUntil([&] { return visibleWindow(QStringLiteral("^Sorvanta Preview$")) != 0; }));

    // The helper reports the page's title (on its window), which shows inside the preview.
    ASSERT_TRUE(waitUntil([&] { return visibleWindow(QStringLiteral("^Sorvanta Test Page$")) != 0; }, 60'000))
        << qPrintable(EndToEnd::logText(dataHome));
    ASSERT_FALSE(pageShown().isEmpty());
    ASSERT_EQ(server.count("/page"), 1);
    EXPECT_TRUE(server.requests.first().cookie.isEmpty());
    const QList<qint64> firstHelpers = helpersOf(app.processId());
    ASSERT_EQ(firstHelpers.size(), 1);

    // The next card's page comes from a new private profile: the cookie the first page set is not sent.
    ASSERT_TRUE(key("Right"));
    ASSERT_TRUE(waitUntil([&] { return server.count("/page?second") == 1; }));
    const auto second = std::find_if(server.requests.begin(), server.requests.end(),
                                     [](const PageServer::Request& r) { return r.path == "/page?second"; });
    EXPECT_TRUE(second->cookie.isEmpty()) << second->cookie.constData();
    EXPECT_EQ(helpersOf(app.processId()), firstHelpers) << "one helper serves the pages";

    // A page that never finishes; the helper killed meanwhile: the program runs on and says so.
    ASSERT_TRUE(key("Right"));
    ASSERT_TRUE(waitUntil([&] { return server.count("/slow") == 1; }));
    ASSERT_EQ(::kill(pid_t(firstHelpers.first()), SIGKILL), 0);
    EXPECT_TRUE(waitUntil([&] { return EndToEnd::logText(dataHome).contains(QStringLiteral("page helper ended")); }))
        << qPrintable(EndToEnd::logText(dataHome));
    EXPECT_EQ(app.state(), QProcess::Running);
    EXPECT_NE(visibleWindow(QStringLiteral("^Sorvanta Preview$")), 0u);

    // Back to a page: a new helper shows it.
    ASSERT_TRUE(key("Left"));
    EXPECT_TRUE(waitUntil([&] { return server.count("/page?second") == 2; }, 60'000));
    const QList<qint64> now = helpersOf(app.processId());
    ASSERT_EQ(now.size(), 1);
    EXPECT_NE(now.first(), firstHelpers.first());
    const QRect page = pageShown();
    ASSERT_FALSE(page.isEmpty());

    // A click on the page's link goes to the default browser; the page stays. The link is the block under
    // the 120-pixel heading, 150 high.
    const QPoint link = page.topLeft() + QPoint(page.width() / 2, 120 + 75);
    ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QString::number(link.x()), QString::number(link.y()),
                         QStringLiteral("click"), QStringLiteral("1")}));
    EXPECT_TRUE(waitUntil([&] { return recorded().contains(server.url("/elsewhere")); })) << qPrintable(recorded());
    EXPECT_EQ(server.count("/elsewhere"), 0) << "the preview's page never follows a click";
}

// The next page asked for as the helper dies, before the program has heard of it: that page is not given up
// but shown by a new helper. The preview stays shown throughout.
TEST_F(PreviewPageEndToEnd, APageAskedForAsTheHelperDiesIsShownByANewOne) {
    ASSERT_TRUE(openPanel()) << situation();
    ASSERT_TRUE(key("space"));
    ASSERT_FALSE(pageShown(60'000).isEmpty()) << qPrintable(EndToEnd::logText(dataHome));
    const QList<qint64> first = helpersOf(app.processId());
    ASSERT_EQ(first.size(), 1);
    ASSERT_EQ(::kill(pid_t(first.first()), SIGKILL), 0);
    ASSERT_TRUE(key("Right"));
    EXPECT_NE(visibleWindow(QStringLiteral("^Sorvanta Preview$")), 0u);
    EXPECT_TRUE(waitUntil([&] { return server.count("/page?second") == 1; }, 60'000))
        << qPrintable(EndToEnd::logText(dataHome));
    EXPECT_FALSE(pageShown().isEmpty()) << "the page, not the notice";
    const QList<qint64> now = helpersOf(app.processId());
    ASSERT_EQ(now.size(), 1);
    EXPECT_NE(now.first(), first.first());
    EXPECT_EQ(app.state(), QProcess::Running);
}

namespace {

// A link whose page moves on by itself (a script setting the address again and again, a script with a window
// opened unasked, a refresh) before it comes to a page that keeps trying to open windows.
class PreviewScriptedPageEndToEnd : public PreviewPageEndToEnd {
protected:
    QList<const char*> links() const override { return {"/hop?0"}; }
};

} // namespace

// The page's own moves stay in the preview and reach no browser; one click on its link reaches the browser
// once, and the windows the page opens in the moments after the click do not. Nor does a click move the page
// through a link its script sends elsewhere as it is pressed, or through a form.
TEST_F(PreviewScriptedPageEndToEnd, APageThatMovesItselfStaysInThePreviewAndOneClickOpensTheBrowserOnce) {
    ASSERT_TRUE(openPanel()) << situation();
    ASSERT_TRUE(key("space"));
    const QRect page = pageShown(60'000);
    ASSERT_FALSE(page.isEmpty()) << qPrintable(recorded()) << qPrintable(EndToEnd::logText(dataHome));
    for (int n = 1; n <= PageServer::hops; ++n)
        EXPECT_GE(server.count("/hop?" + QByteArray::number(n)), 1) << "hop " << n << " was followed in the page";
    // The test page's script has tried its windows a good many times.
    ASSERT_TRUE(waitUntil([&] { return server.count("/tick") >= 10; }));
    EXPECT_EQ(recorded(), QString()) << "no browser was started by the page";

    // The three blocks under the 120-pixel heading, 150 high, each a third of the page wide.
    const auto click = [&](int third) {
        const QPoint at = page.topLeft() + QPoint(page.width() * (2 * third + 1) / 6, 120 + 75);
        return xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                        QStringLiteral("click"), QStringLiteral("1")});
    };
    ASSERT_TRUE(click(0));
    ASSERT_TRUE(waitUntil([&] { return recorded().contains(server.url("/elsewhere")); })) << qPrintable(recorded());
    // Two more seconds of the script's windows, inside the time a click lets a page open one.
    int ticks = server.count("/tick");
    ASSERT_TRUE(waitUntil([&] { return server.count("/tick") >= ticks + 20; }));
    EXPECT_EQ(recorded(), server.url("/elsewhere") + u'\n');
    EXPECT_EQ(server.count("/elsewhere"), 0) << "the preview's page never follows a click";
    EXPECT_EQ(server.count("/popup"), 0);

    // The page that moved would have asked for its new address at once, and its script would tick no more.
    ASSERT_TRUE(click(1));
    ASSERT_TRUE(click(2));
    ticks = server.count("/tick");
    EXPECT_TRUE(waitUntil([&] { return server.count("/tick") >= ticks + 20; })) << "the page went away";
    EXPECT_EQ(server.count("/moved"), 0) << "a link rewritten on the press moved the page";
    EXPECT_EQ(server.count("/shown"), 0);
    EXPECT_FALSE(std::any_of(server.requests.begin(), server.requests.end(),
                             [](const PageServer::Request& r) { return r.path.startsWith("/sent"); }))
        << "a form moved the page";
    EXPECT_FALSE(recorded().contains(QStringLiteral("/sent"))) << qPrintable(recorded());
}

namespace {

// Run as root with the web engine's sandbox left on, as a person running Sorvanta as root would.
class PreviewSandboxEndToEnd : public PreviewPageEndToEnd {
protected:
    QList<const char*> links() const override { return {"/page"}; }
    void adjust(QProcessEnvironment& env) override { env.remove(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX")); }
};

} // namespace

// The engine refuses to start its sandbox as root and ends the helper: the preview's notice and the log name
// that cause and the setting that runs the page view without it.
TEST_F(PreviewSandboxEndToEnd, AsRootTheSandboxThatCannotStartIsNamedWithItsSetting) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root is refused the sandbox";
    ASSERT_TRUE(openPanel()) << situation();
    ASSERT_TRUE(key("space"));
    const QString setting = QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX=1");
    EXPECT_TRUE(report().waitFor(
        [&](const EndToEnd::Shown& s) { return s.text.contains(setting) && s.text.contains(QStringLiteral("root")); },
        60'000).has_value())
        << qPrintable(report().text());
    EXPECT_TRUE(waitUntil([&] { return EndToEnd::logText(dataHome).contains(setting); }))
        << qPrintable(EndToEnd::logText(dataHome));
    EXPECT_EQ(server.count("/page"), 0);
    EXPECT_EQ(app.state(), QProcess::Running);
}

namespace {

// One page that takes memory without end, under a helper limited to 700 MB.
class PreviewGreedyPageEndToEnd : public PreviewPageEndToEnd {
protected:
    QList<const char*> links() const override { return {"/eat"}; }
    void adjust(QProcessEnvironment& env) override {
        env.insert(QStringLiteral("SORVANTA_WEBVIEW_MEMORY_MB"), QStringLiteral("700"));
    }
};

} // namespace

TEST_F(PreviewGreedyPageEndToEnd, HelperEndsAboveItsMemoryLimitAndThePreviewStays) {
    ASSERT_TRUE(openPanel()) << situation();
    ASSERT_TRUE(key("space"));
    ASSERT_TRUE(waitUntil([&] { return server.count("/eat") == 1; }, 60'000))
        << qPrintable(EndToEnd::logText(dataHome));
    const QList<qint64> helpers = helpersOf(app.processId());
    ASSERT_EQ(helpers.size(), 1);
    EXPECT_TRUE(waitUntil(
        [&] { return EndToEnd::logText(dataHome).contains(QStringLiteral("above its memory limit")); }, 60'000))
        << qPrintable(EndToEnd::logText(dataHome));
    EXPECT_TRUE(waitUntil([&] { return helpersOf(app.processId()).isEmpty(); })) << "the helper is gone";
    EXPECT_TRUE(waitUntil([&] { return EndToEnd::logText(dataHome).contains(QStringLiteral("page helper ended")); }))
        << "the page is reported lost, and its notice shown";
    EXPECT_EQ(app.state(), QProcess::Running);
    // The preview stays with its notice.
    EXPECT_TRUE(waitUntil([&] { return visibleWindow(QStringLiteral("^Sorvanta Preview$")) != 0; }));
}

int main(int argc, char** argv) {
    return EndToEnd::runTests<QGuiApplication>(argc, argv);
}
