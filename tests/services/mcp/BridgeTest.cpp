// The sorvanta-mcp program, run as AI clients run it: lines in, lines out, against a scripted HTTP server and
// against the real one.

#include "MCPTestSupport.h"

#include "services/mcp/MCPHTTPServer.h"
#include "support/TestApplication.h"
#include "support/Wait.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <arpa/inet.h>
#include <atomic>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// Checks the bridge from outside, by its exit code, its two output streams and the HTTP requests
// it causes. Each test picks a port, hands runBridge() the complete input and the environment, and
// gets a BridgeRun back once the process has ended. ScriptedServer plays the other end on a thread
// of its own, so the received requests are shared between threads under a mutex. Its replies are
// consumed by connection order, so a test's script has to line up with the input lines that lead
// to a request. The last test swaps it for an MCPHTTPServer over the test store.
struct BridgeRun {
    int exitCode = -1;
    QList<QByteArray> lines; // standard output
    QByteArray errors;       // standard error
};

BridgeRun runBridge(const QByteArray& input, const QMap<QString, QString>& environment) {
    QProcess bridge;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Both variables are dropped before the test's own go in, so a value set on the developer's
    // machine can't leak in and a test that leaves one out really runs without it.
    env.remove("SORVANTA_MCP_TOKEN");
    env.remove("SORVANTA_MCP_PORT");
    for (auto it = environment.cbegin(); it != environment.cend(); ++it)
        env.insert(it.key(), it.value());
    bridge.setProcessEnvironment(env);
    bridge.start(QStringLiteral(SORVANTA_MCP_BIN), {});
    bridge.write(input);
    // Closing standard input gives the bridge its end of input; without it the wait below would
    // last as long as the bridge keeps reading.
    bridge.closeWriteChannel();
    BridgeRun run;
    if (!bridge.waitForFinished(60000))
        bridge.kill();
    run.exitCode = bridge.exitStatus() == QProcess::NormalExit ? bridge.exitCode() : -1;
    QByteArray out = bridge.readAllStandardOutput();
    // Only one newline is removed, so a stray blank line in the output still shows up as an empty
    // entry and fails the comparison.
    if (out.endsWith('\n'))
        out.chop(1);
    // Splitting an empty array gives one empty element, so without this check no output would look
    // like one blank line.
    if (!out.isEmpty())
        run.lines = out.split('\n');
    run.errors = bridge.readAllStandardError();
    return run;
}

// A loopback HTTP server that answers each connection with the next scripted reply and keeps the requests.
class ScriptedServer {
public:
    // The port stays zero in the bind, so the kernel picks a free one and getsockname() reads it
    // back. Listening starts before the thread does, so a client may connect as soon as the
    // constructor returns; it waits in the backlog until serve() accepts it.
    explicit ScriptedServer(QList<QByteArray> replies) : replies(std::move(replies)) {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t size = sizeof address;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
        port = ntohs(address.sin_port);
        ::listen(listener, 8);
        worker = std::thread([this] { serve(); });
    }
    ~ScriptedServer() {
        ::shutdown(listener, SHUT_RDWR);
        ::close(listener);
        // The shutdown makes the blocked accept() fail, which ends serve(). The join has to come
        // before the members go, as the thread uses them and destroying a joinable std::thread
        // terminates the program.
        worker.join();
    }
    QList<QByteArray> requests() {
        std::lock_guard lock(mutex);
        return received;
    }
    quint16 port = 0;

private:
    // Serves one connection at a time, one request each, until accept() fails.
    void serve() {
        for (qsizetype next = 0;; ++next) {
            const int client = ::accept(listener, nullptr, nullptr);
            if (client < 0)
                return;
            QByteArray request;
            char buffer[4096];
            // The head, then as many body bytes as it declares.
            while (true) {
                const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                // The client closed or the read failed; what arrived so far is still recorded and
                // answered.
                if (n <= 0)
                    break;
                request.append(buffer, n);
                const qsizetype end = request.indexOf("\r\n\r\n");
                // TCP may split the request anywhere, so keep reading until the blank line after
                // the head is in.
                if (end < 0)
                    continue;
                // Lowercasing keeps every offset, so positions found in the copy fit the original.
                // 16 is the length of "content-length: ".
                const qsizetype field = request.toLower().indexOf("content-length: ");
                const qsizetype length = request.mid(field + 16, request.indexOf("\r\n", field) - field - 16).toLongLong();
                // The 4 is the blank line's "\r\n\r\n": with the head ending at offset 100 and a
                // declared length of 8, the request is complete at 112 bytes.
                if (request.size() >= end + 4 + length)
                    break;
            }
            {
                std::lock_guard lock(mutex);
                // Recorded before the reply goes out, so a test that has seen the answer also
                // finds the request in requests().
                received.append(request);
            }
            // Once the script runs out its last reply repeats: with seven replies, the ninth
            // connection (next = 8) gets index 6.
            const QByteArray reply = replies.value(std::min(next, replies.size() - 1));
            ::send(client, reply.constData(), size_t(reply.size()), MSG_NOSIGNAL);
            ::close(client);
        }
    }
    QList<QByteArray> replies;
    int listener = -1;
    std::thread worker;
    std::mutex mutex;
    QList<QByteArray> received;
};

QByteArray http(int status, const QByteArray& body = {}) {
    return "HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

// A port nothing listens on.
quint16 closedPort() {
    // The port is copied out before the probe's destructor closes the listener, so the number
    // returned was just free.
    ScriptedServer probe({http(200)});
    return probe.port;
}

const QByteArray parseError = R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})";

// The id is pasted in as raw JSON, so a string id needs its own quotes ("\"t\"") while a number is
// plain "3". The message isn't escaped either and must hold no quotes or backslashes.
QByteArray bridgeError(const QByteArray& id, const QByteArray& message) {
    return R"({"jsonrpc":"2.0","id":)" + id + R"(,"error":{"code":-32000,"message":")" + message + R"("}})";
}

} // namespace

TEST(Bridge, LinesRepliesAndFailures) {
    // The blank line and the three lines that aren't JSON objects use up no reply. The seven
    // replies go in order to "abc", the initialized notification, ids 3 and 7, the ping without an
    // id, the array id and id 9.
    ScriptedServer server({http(200, "{\n  \"id\" : \"abc\",\n  \"path\" : \"a\\/b\"\n}"), http(202), http(204),
                           http(401, "{}"), http(401), http(200, ""), http(200, "[1,\n2]")});
    const BridgeRun run = runBridge(" \t \n"
                                    "[1]\n"
                                    "5\n"
                                    "word\n"
                                    "{\"jsonrpc\":\"2.0\",\"id\":\"abc\",\"method\":\"ping\"}\r\n"
                                    "{\"method\":\"notifications/initialized\"}\n"
                                    "{\"id\":3,\"method\":\"ping\"}\n"
                                    "{\"id\":7,\"method\":\"ping\"}\n"
                                    "{\"method\":\"ping\"}\n"
                                    "{\"id\":[1,{\"x\":null}],\"method\":\"ping\"}\n"
                                    "\t{\"id\":9}   ",
                                    {{"SORVANTA_MCP_TOKEN", "sv_token"}, {"SORVANTA_MCP_PORT", QString::number(server.port)}});
    EXPECT_EQ(run.exitCode, 0);
    // Eight lines for eleven of input: the blank line and the two messages without an id get none,
    // even though one of those was answered with 401. Replies come out on one line, whatever their
    // layout was.
    const QList<QByteArray> expected{
        parseError,
        parseError,
        parseError,
        R"({"id":"abc","path":"a/b"})",
        bridgeError("3", "Sorvanta answered with HTTP 204."),
        bridgeError("7", "Sorvanta rejected the key. Copy a new configuration from Sorvanta → Settings → AI Tools."),
        bridgeError("[1,{\"x\":null}]", "Sorvanta sent an unreadable reply."),
        "[1,2]",
    };
    EXPECT_EQ(run.lines, expected);
    // Two requests got a 401, yet the complaint appears once.
    EXPECT_EQ(run.errors, "sorvanta-mcp: Sorvanta rejected the key. Copy a new configuration from Sorvanta → "
                          "Settings → AI Tools.\n");

    // Seven requests reached the server, each body the trimmed line as it was.
    const QList<QByteArray> requests = server.requests();
    ASSERT_EQ(requests.size(), 7);
    EXPECT_TRUE(requests.first().startsWith("POST /mcp HTTP/1.1\r\n"));
    EXPECT_TRUE(requests.first().contains("\r\nAuthorization: Bearer sv_token\r\n"));
    EXPECT_TRUE(requests.first().contains("\r\nAccept: application/json, text/event-stream\r\n"));
    EXPECT_TRUE(requests.first().contains("\r\nContent-Type: application/json\r\n"));
    EXPECT_TRUE(requests.first().endsWith("\r\n\r\n{\"jsonrpc\":\"2.0\",\"id\":\"abc\",\"method\":\"ping\"}"));
    EXPECT_TRUE(requests.last().endsWith("\r\n\r\n{\"id\":9}"));
}

TEST(Bridge, UnreachableServer) {
    const quint16 port = closedPort();
    const BridgeRun run = runBridge("{\"id\":\"t\",\"method\":\"ping\"}\n{\"id\":null,\"method\":\"ping\"}\n"
                                    "{\"id\":12,\"method\":\"ping\"}\n\n\n",
                                    {{"SORVANTA_MCP_TOKEN", "k"}, {"SORVANTA_MCP_PORT", QString::number(port)}});
    EXPECT_EQ(run.exitCode, 0);
    const QByteArray message = "Sorvanta isn't reachable on port " + QByteArray::number(port) +
                               ". Open Sorvanta and turn on Settings → AI Tools → Allow AI Tools.";
    // The null id counts as no id and gets no reply. All three messages failed to connect, but
    // standard error carries the text once.
    EXPECT_EQ(run.lines, (QList<QByteArray>{bridgeError("\"t\"", message), bridgeError("12", message)}));
    EXPECT_EQ(run.errors, "sorvanta-mcp: " + message + "\n");
}

TEST(Bridge, PortAndKeyVariables) {
    // One scripted reply is enough, as it repeats for every later connection.
    ScriptedServer server({http(200, "{\"ok\":true}")});
    struct Row {
        QString port;
        bool reachesServer;
        bool complains;
    };
    // A leading plus is accepted; zero, 65536 (one above the largest port), trailing letters, a
    // minus and a leading space are reported. An empty value counts as unset and falls back
    // silently.
    const std::vector<Row> rows{
        {"+" + QString::number(server.port), true, false},
        {"0", false, true},
        {"65536", false, true},
        {"12a", false, true},
        {"-5", false, true},
        {" 80", false, true},
        {"", false, false},
    };
    for (const Row& row : rows) {
        const BridgeRun run = runBridge("{\"id\":1}\n", {{"SORVANTA_MCP_TOKEN", "k"}, {"SORVANTA_MCP_PORT", row.port}});
        ASSERT_EQ(run.lines.size(), 1) << row.port.toStdString();
        // Rows that fall back try port 47321, where some other program may be listening, so the
        // test only asks whether the scripted reply came back, not which error did.
        EXPECT_EQ(run.lines.first() == "{\"ok\":true}", row.reachesServer) << row.port.toStdString();
        EXPECT_EQ(run.errors.contains("sorvanta-mcp: invalid SORVANTA_MCP_PORT '" + row.port.toUtf8() + "'; using 47321\n"),
                  row.complains)
            << row.port.toStdString();
    }
    // Without a key: said once at start; the request goes out with an empty bearer key.
    const BridgeRun keyless = runBridge("{\"id\":1}\n{\"id\":2}\n", {{"SORVANTA_MCP_PORT", QString::number(server.port)}});
    EXPECT_EQ(keyless.errors.count("SORVANTA_MCP_TOKEN is not set."), 1);
    EXPECT_TRUE(server.requests().last().contains("\r\nAuthorization: Bearer \r\n"));
    // A key with a line break would add header fields of its own: it is not sent.
    runBridge("{\"id\":1}\n", {{"SORVANTA_MCP_TOKEN", "k\r\nX-Evil: 1"}, {"SORVANTA_MCP_PORT", QString::number(server.port)}});
    EXPECT_FALSE(server.requests().last().contains("X-Evil"));
}

class BridgeWithServerTest : public MCPStoreTest {};

TEST_F(BridgeWithServerTest, TalksToTheRealServer) {
    makeTestApplication("services_mcp_tests");
    add(ClipKind::text, "bridged words");
    MCPHTTPServer server(
        store(), "1.0",
        [](const QString& key) -> std::optional<MCPHTTPServer::Context> {
            if (key != "sv_bridge")
                return std::nullopt;
            return MCPHTTPServer::Context{"Bridge", MCPPolicy{}, {}};
        },
        [] {});
    // Atomic because the state callback may run on another thread than the one polling below.
    std::atomic<quint16> port = 0;
    server.start(0, [&](const MCPHTTPServer::State& state) { port = state.port; });
    ASSERT_TRUE(waitUntil([&] { return port.load() != 0; }));
    const BridgeRun run = runBridge(
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26"}})"
        "\n"
        R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
        "\n"
        R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"search_clips","arguments":{"query":"bridged"}}})"
        "\n",
        {{"SORVANTA_MCP_TOKEN", "sv_bridge"}, {"SORVANTA_MCP_PORT", QString::number(port.load())}});
    EXPECT_EQ(run.exitCode, 0);
    // Three messages but two replies, since the notification gets none.
    ASSERT_EQ(run.lines.size(), 2) << run.errors.toStdString();
    EXPECT_EQ(MCPJson::parse(run.lines.at(0).toStdString()).at("result").at("protocolVersion"), "2025-03-26");
    // Parsed twice: the tool's result travels as a string in the first content item, and that
    // string is itself a JSON document.
    const MCPJson found = MCPJson::parse(
        MCPJson::parse(run.lines.at(1).toStdString()).at("result").at("content").at(0).at("text").get<std::string>());
    EXPECT_EQ(found.at("clips").size(), 1u);
}
