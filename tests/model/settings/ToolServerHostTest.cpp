// The AI tool server as the program runs it: the settings file turns it on, off and onto another port, keys come
// from the keychain, calls reach the access log, configurations go to the clipboard concealed, and the bridge
// program reaches the server so started.

#include "core/NotificationCenter.h"
#include "ui/settings/panes/AIToolsPage.h"
#include "ui/shared/Controls.h"
#include "ui/shared/Dialogs.h"
#include "core/UserDefaults.h"
#include "model/PasteService.h"
#include "model/settings/ToolServerHost.h"
#include "model/settings/ToolServerSource.h"
#include "platform/fake/FakePasteboard.h"
#include "platform/fake/MemoryKeychainStore.h"
#include "services/mcp/MCPClientStore.h"
#include "services/mcp/MCPService.h"
#include "support/StoreFixture.h"
#include "support/TestApplication.h"
#include "support/Wait.h"
#include "ui/settings/panes/AIToolsPane.h"
#include "ui/shared/Controls.h"

#include <QApplication>
#include <QHostAddress>
#include <QRegularExpression>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

namespace {

// A port nothing listens on at the moment.
quint16 freePort() {
    QTcpServer probe;
    EXPECT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    return probe.serverPort();
}

// The HTTP status of one POST to "/mcp" on the port; 0 when nothing answers there.
int post(quint16 port, const QString& key, const QByteArray& body) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return 0;
    socket.write("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
                 "\r\nContent-Type: application/json\r\n"
                 "Accept: application/json, text/event-stream\r\nAuthorization: Bearer " +
                 key.toUtf8() + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    QByteArray reply;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(10000))
        reply += socket.readAll();
    reply += socket.readAll();
    const QList<QByteArray> statusLine = reply.left(reply.indexOf("\r\n")).split(' ');
    return statusLine.size() >= 2 ? statusLine.at(1).toInt() : 0;
}

const QByteArray ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";

class ToolServerHostTest : public TemporaryStoreTest {
protected:
    void SetUp() override {
        makeTestApplication("model_tool_server_tests");
        // A client added earlier, as the settings pane adds one: listed in the settings, its key in the keychain.
        MCPClientStore earlier(
            settings, [this](const QString& a) { return keychain.get(a); },
            [this](const QString& v, const QString& a) { return keychain.set(v, a); },
            [this](const QString& a) { return keychain.remove(a); });
        const auto added = earlier.add(MCPClientKind::claudeCode);
        ASSERT_TRUE(added);
        client = added->first;
        key = added->second;
    }

    std::unique_ptr<ToolServerHost> makeHost(PasteService* paste = nullptr) {
        return std::make_unique<ToolServerHost>(ToolServerHost::Parts{
            &settings, &store(), &keychain, paste, QStringLiteral("1.0"), QStringLiteral("/opt/sorvanta/sorvanta-mcp"),
            &NotificationCenter::defaultCenter()});
    }

    static bool running(const ToolServerHost& host, quint16 port) {
        return host.service() && host.service()->state() == MCPHTTPServer::State::running(port);
    }

    QTemporaryDir home;
    QString file = home.filePath("settings.json");
    UserDefaults settings{file};
    MemoryKeychainStore keychain;
    // The clipboard that configurations are copied to.
    FakePasteboard board;
    UserDefaults pasteSettings;
    PasteService paste{board, pasteSettings, nullptr, nullptr, nullptr, PasteService::Feedback{}};
    MCPClient client;
    QString key;
};

TEST_F(ToolServerHostTest, TheSettingsTurnTheServerOnOffAndOntoAnotherPort) {
    const auto host = makeHost();
    const int keychainCallsBefore = keychain.callCount();
    host->applySettings(); // start-up, with the server off
    QCoreApplication::processEvents();
    EXPECT_EQ(host->service(), nullptr);
    EXPECT_EQ(keychain.callCount(), keychainCallsBefore) << "no key is read while the server is off";

    // The user edits the settings file: another writer, then the file watcher's reload.
    const quint16 first = freePort();
    {
        UserDefaults editor(file);
        editor.set("mcpPort", qint64(first));
        editor.set("mcpEnabled", true);
    }
    settings.reload();
    ASSERT_TRUE(waitUntil([&] { return running(*host, first); }));
    EXPECT_EQ(post(first, key, ping), 200);
    EXPECT_EQ(post(first, "sv_unknown", ping), 401);

    const quint16 second = freePort();
    settings.set("mcpPort", qint64(second));
    ASSERT_TRUE(waitUntil([&] { return running(*host, second); }));
    EXPECT_EQ(post(second, key, ping), 200);
    EXPECT_EQ(post(first, key, ping), 0);

    // Settings that do not move the listener leave it alone; the key check follows them all the same.
    settings.set("mcpAllowWrites", true);
    settings.set("mcpPort", qint64(second));
    EXPECT_TRUE(running(*host, second));

    settings.set("mcpEnabled", false);
    EXPECT_EQ(host->service()->state(), MCPHTTPServer::State::stopped());
    EXPECT_EQ(post(second, key, ping), 0);

    settings.set("mcpEnabled", true);
    ASSERT_TRUE(waitUntil([&] { return running(*host, second); }));
    EXPECT_EQ(post(second, key, ping), 200);
}

TEST_F(ToolServerHostTest, CallsAreLoggedAndUsesNoted) {
    const quint16 port = freePort();
    settings.set("mcpPort", qint64(port));
    settings.set("mcpEnabled", true);
    const auto host = makeHost();
    host->applySettings();
    ASSERT_TRUE(waitUntil([&] { return running(*host, port); }));

    const QByteArray search =
        R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"search_clips","arguments":{"query":"x"}}})";
    ASSERT_EQ(post(port, key, search), 200);
    ASSERT_TRUE(waitUntil([&] { return !host->accessLog()->entries().isEmpty(); }));
    const MCPAccessLog::Entry entry = host->accessLog()->entries().first();
    EXPECT_EQ(entry.client, "Claude Code");
    EXPECT_EQ(entry.tool, "search_clips");
    EXPECT_TRUE(entry.succeeded);
    ASSERT_TRUE(waitUntil([&] { return host->clientStore()->clients().first().lastUsedAt.has_value(); }));

    // Both are kept in the settings file for the next run.
    UserDefaults reader(file);
    EXPECT_TRUE(reader.contains("mcpAccessLog"));
    MCPClientStore stored(reader, {}, {}, {});
    ASSERT_EQ(stored.clients().size(), 1);
    EXPECT_TRUE(stored.clients().first().lastUsedAt.has_value());
}

TEST_F(ToolServerHostTest, ConfigurationsAreCopiedConcealed) {
    FakePasteboard board;
    UserDefaults pasteSettings;
    int ignored = 0;
    PasteService paste(board, pasteSettings, nullptr, nullptr, nullptr,
                       PasteService::Feedback{nullptr, [&] { ++ignored; }});
    settings.set("mcpPort", qint64(freePort()));
    settings.set("mcpEnabled", true);
    const auto host = makeHost(&paste);
    host->applySettings();
    ASSERT_TRUE(waitUntil([&] { return host->service() != nullptr; }));

    ASSERT_TRUE(host->service()->copyConfiguration(client));
    EXPECT_TRUE(board.types().contains(PasteboardTypes::concealed));
    const QString copied = board.string(PasteboardTypes::string).value_or(QString());
    EXPECT_TRUE(copied.startsWith("claude mcp add --transport http sorvanta \"http://127.0.0.1:"));
    EXPECT_TRUE(copied.contains("Authorization: Bearer " + key));
    EXPECT_EQ(ignored, 1) << "capture is told the change is ours";

    // Without a clipboard nothing can be copied, and the pane hears so.
    const auto withoutClipboard = makeHost();
    withoutClipboard->applySettings();
    ASSERT_TRUE(waitUntil([&] { return withoutClipboard->service() != nullptr; }));
    EXPECT_FALSE(withoutClipboard->service()->copyConfiguration(client));
}

TEST_F(ToolServerHostTest, TheBridgeReachesTheServerTheProgramStarted) {
    const quint16 port = freePort();
    settings.set("mcpPort", qint64(port));
    settings.set("mcpEnabled", true);
    const auto host = makeHost();
    host->applySettings();
    ASSERT_TRUE(waitUntil([&] { return running(*host, port); }));

    // The bridge blocks on each request while the server answers on its own thread; this thread only waits.
    QProcess bridge;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("SORVANTA_MCP_TOKEN", key);
    env.insert("SORVANTA_MCP_PORT", QString::number(port));
    bridge.setProcessEnvironment(env);
    bridge.start(QStringLiteral(SORVANTA_MCP_BIN), {});
    ASSERT_TRUE(bridge.waitForStarted());
    bridge.write(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
                 R"("capabilities":{},"clientInfo":{"name":"test","version":"1"}}})"
                 "\n"
                 R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                 "\n"
                 R"({"jsonrpc":"2.0","id":"list","method":"tools/list"})"
                 "\n");
    bridge.closeWriteChannel();
    ASSERT_TRUE(waitUntil([&] { return bridge.state() == QProcess::NotRunning; }, 60000));
    EXPECT_EQ(bridge.exitCode(), 0);
    const QList<QByteArray> lines = bridge.readAllStandardOutput().trimmed().split('\n');
    ASSERT_EQ(lines.size(), 2) << bridge.readAllStandardError().toStdString();
    EXPECT_TRUE(lines.at(0).contains(R"("serverInfo")"));
    EXPECT_TRUE(lines.at(1).contains(R"("id":"list")"));
    EXPECT_TRUE(lines.at(1).contains(R"("name":"search_clips")"));
}

// The AI Tools pane's source: the clients are read without turning the server on, an added app's key is kept
// and its configuration copied, a keychain that refuses or cannot give a key leaves no client and an untouched
// clipboard, and a revoked key is refused at once.
TEST_F(ToolServerHostTest, ThePanesSourceAddsCopiesAndRevokesThroughTheKeychain) {
    const quint16 port = freePort();
    settings.set("mcpPort", qint64(port));
    const auto host = makeHost(&paste);
    host->applySettings();
    ToolServerSource source(*host);
    int changes = 0;
    QObject::connect(&source, &AIToolsSource::changed, [&] { ++changes; });
    EXPECT_FALSE(source.isReady());
    source.prepare();
    ASSERT_TRUE(waitUntil([&] { return source.isReady(); }));
    EXPECT_GT(changes, 0);
    EXPECT_EQ(source.status().kind, AIToolsSource::Status::Kind::stopped) << "prepared, not started";
    ASSERT_EQ(source.clients().size(), 1);

    const auto add = [&](MCPClientKind kind) {
        std::optional<std::pair<AIToolsSource::AddOutcome, QString>> result;
        source.add(int(kind), [&](AIToolsSource::AddOutcome outcome, const QString& where) { result = {outcome, where}; });
        EXPECT_TRUE(waitUntil([&] { return result.has_value(); }));
        return result.value_or(std::make_pair(AIToolsSource::AddOutcome::notSaved, QString()));
    };
    const auto copy = [&](const QString& id) {
        std::optional<std::optional<QString>> result;
        source.copy(id, [&](const std::optional<QString>& where) { result = where; });
        EXPECT_TRUE(waitUntil([&] { return result.has_value(); }));
        return result.value_or(std::nullopt);
    };

    const auto added = add(MCPClientKind::other);
    EXPECT_EQ(added.first, AIToolsSource::AddOutcome::copied);
    EXPECT_EQ(added.second, MCPClientKinds::destination(MCPClientKind::other));
    ASSERT_EQ(source.clients().size(), 2);
    const QString otherID = source.clients().last().id;
    const QString newKey = keychain.get(MCPClientStore::account(otherID)).value_or(QString());
    ASSERT_FALSE(newKey.isEmpty());
    EXPECT_TRUE(board.string(PasteboardTypes::string).value_or(QString()).contains(newKey));
    EXPECT_TRUE(board.types().contains(PasteboardTypes::concealed));

    EXPECT_EQ(copy(client.id), MCPClientKinds::destination(MCPClientKind::claudeCode));
    EXPECT_TRUE(board.string(PasteboardTypes::string).value_or(QString()).contains(key));

    // The key turns the server on with it; revoked, it is refused and leaves the keychain.
    settings.set("mcpEnabled", true);
    source.applySettings();
    ASSERT_TRUE(waitUntil([&] { return source.status().kind == AIToolsSource::Status::Kind::running; }));
    EXPECT_EQ(source.status().address, QStringLiteral("http://127.0.0.1:%1/mcp").arg(port));
    EXPECT_EQ(post(port, newKey, ping), 200);
    source.revoke(otherID);
    EXPECT_EQ(post(port, newKey, ping), 401);
    EXPECT_TRUE(waitUntil([&] { return !keychain.rawItem(MCPClientStore::account(otherID)); }));

    const QString before = board.string(PasteboardTypes::string).value_or(QString());
    keychain.failReads = -25300;
    EXPECT_EQ(copy(client.id), std::nullopt);
    EXPECT_EQ(board.string(PasteboardTypes::string).value_or(QString()), before) << "the clipboard is left alone";

    const int itemsBefore = keychain.itemCount();
    keychain.failWrites = -25308;
    EXPECT_EQ(add(MCPClientKind::cursor).first, AIToolsSource::AddOutcome::notSaved);
    EXPECT_EQ(source.clients().size(), 1) << "no client without its key";
    EXPECT_EQ(keychain.itemCount(), itemsBefore);
    EXPECT_EQ(board.string(PasteboardTypes::string).value_or(QString()), before);
}

// The AI Tools pane over the real server, as a user goes through it: the switch starts the server and the
// status shows its address, "Add App" copies a configuration whose key is accepted, Revoke makes the server
// refuse it, and a port another program holds shows why the server could not start.
class AIToolsPaneOverTheServer : public ToolServerHostTest {
protected:
    void SetUp() override {
        makeTestApplication<QApplication>("model_tool_server_tests");
        ToolServerHostTest::SetUp();
    }
};

TEST_F(AIToolsPaneOverTheServer, SwitchAddCopyRevokeAndATakenPort) {
    const quint16 port = freePort();
    settings.set("mcpPort", qint64(port));
    const auto host = makeHost(&paste);
    host->applySettings();
    ToolServerSource source(*host);
    AIToolsPane::Parts parts;
    parts.defaults = &settings;
    parts.source = &source;
    AIToolsPage page(parts);
    std::unique_ptr<QWidget> content(page.create());
    auto* pane = qobject_cast<AIToolsPane*>(content.get());
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(waitUntil([&] { return source.isReady(); }));
    EXPECT_EQ(pane->clientNames(), QStringList{"Claude Code"}) << "listed before the server is on";
    EXPECT_FALSE(pane->statusShown());

    pane->findChild<SettingsToggle*>("mcpEnabled")->toggle()->click();
    const QString address = QStringLiteral("http://127.0.0.1:%1/mcp").arg(port);
    ASSERT_TRUE(waitUntil([&] { return pane->statusText() == "Running at " + address; }))
        << pane->statusText().toStdString();

    pane->add(int(MCPClientKind::other));
    ASSERT_TRUE(waitUntil([&] { return !pane->message().isEmpty(); }));
    EXPECT_EQ(pane->message(), "Configuration copied. Paste it into your app's MCP settings.");
    const QString copied = board.string(PasteboardTypes::string).value_or(QString());
    const QRegularExpressionMatch found = QRegularExpression("sv_[A-Za-z0-9_-]{43}").match(copied);
    ASSERT_TRUE(found.hasMatch()) << copied.toStdString();
    EXPECT_TRUE(copied.contains(address));
    EXPECT_EQ(post(port, found.captured(), ping), 200);
    EXPECT_EQ(pane->clientNames(), (QStringList{"Claude Code", "Other App"}));

    DialogAnswers answers;
    answers.next(true);
    pane->requestRevoke(source.clients().last().id);
    EXPECT_EQ(post(port, found.captured(), ping), 401);
    EXPECT_EQ(pane->clientNames(), QStringList{"Claude Code"});

    QTcpServer squatter;
    ASSERT_TRUE(squatter.listen(QHostAddress::LocalHost, 0));
    settings.set("mcpPort", qint64(squatter.serverPort()));
    ASSERT_TRUE(waitUntil([&] { return pane->statusIsError(); })) << pane->statusText().toStdString();
    EXPECT_TRUE(pane->statusText().startsWith("Couldn't start: ")) << pane->statusText().toStdString();
}

} // namespace
