#include "MCPTestSupport.h"

#include "services/mcp/MCPHTTPServer.h"
#include "support/TestApplication.h"
#include "support/Wait.h"

#include <QMutex>
#include <QTcpSocket>
#include <atomic>

namespace {

using Json = MCPJson;
using Response = MCPHTTPServer::Response;

const QString goodKey = QStringLiteral("sv_good");

MCPHTTPServer::Authorize authorizer(std::atomic<int>* calls = nullptr) {
    return [calls](const QString& key) -> std::optional<MCPHTTPServer::Context> {
        if (calls)
            ++*calls;
        if (key != goodKey)
            return std::nullopt;
        MCPPolicy policy;
        policy.canWrite = true;
        return MCPHTTPServer::Context{QStringLiteral("Tester"), policy, {}};
    };
}

QMap<QString, QString> headers(std::initializer_list<std::pair<QString, QString>> fields) {
    QMap<QString, QString> out;
    for (const auto& [name, value] : fields)
        out.insert(name, value);
    return out;
}

int statusOf(const MCPHTTPServer::PreflightResult& result) {
    if (const auto* response = std::get_if<Response>(&result))
        return response->status;
    return 0; // accepted
}

HTTPRequest post(const QByteArray& body, const QString& key = goodKey) {
    return HTTPRequest{QStringLiteral("POST"), QStringLiteral("/mcp"),
                       headers({{"authorization", "Bearer " + key}, {"content-type", "application/json"}}), body};
}

} // namespace

TEST(MCPHTTPPreflight, ChecksInTheirFixedOrder) {
    const QString bearer = "Bearer " + goodKey;
    struct Row {
        const char* name;
        QString method;
        QString path;
        QMap<QString, QString> fields;
        int status; // 0: accepted
    };
    const std::vector<Row> rows{
        {"expect before the path", "POST", "/other", headers({{"expect", "gzip"}, {"authorization", bearer}}), 417},
        {"path before the origin", "POST", "/other", headers({{"origin", "null"}, {"authorization", bearer}}), 404},
        {"path even with a key", "POST", "/mcp/", headers({{"authorization", bearer}}), 404},
        {"origin before the method", "GET", "/mcp", headers({{"origin", "null"}}), 403},
        {"foreign origin", "POST", "/mcp", headers({{"origin", "https://example.com"}, {"authorization", bearer}}), 403},
        {"method before the key", "GET", "/mcp", {}, 405},
        {"method letter case", "post", "/mcp", headers({{"authorization", bearer}}), 405},
        {"no key", "POST", "/mcp", {}, 401},
        {"basic scheme", "POST", "/mcp", headers({{"authorization", "Basic " + goodKey}}), 401},
        {"empty bearer key", "POST", "/mcp", headers({{"authorization", "Bearer   "}}), 401},
        {"unknown key", "POST", "/mcp", headers({{"authorization", "Bearer sv_bad"}}), 401},
        {"scheme in any case, blanks around the key", "POST", "/mcp",
         headers({{"authorization", "bEaReR   " + goodKey + "  "}}), 0},
        {"loopback origin", "POST", "/mcp", headers({{"origin", "http://localhost:6274"}, {"authorization", bearer}}), 0},
        {"continue expected", "POST", "/mcp", headers({{"expect", " 100-Continue "}, {"authorization", bearer}}), 0},
    };
    for (const Row& row : rows) {
        std::atomic<int> calls = 0;
        const auto result = MCPHTTPServer::preflight(row.method, row.path, row.fields, authorizer(&calls));
        EXPECT_EQ(statusOf(result), row.status) << row.name;
        // The key is looked at only once everything before it passed.
        const bool bearer = row.fields.value("authorization").toLower().startsWith("bearer ");
        EXPECT_EQ(calls.load(), bearer && (row.status == 0 || row.status == 401) ? 1 : 0) << row.name;
    }
    const auto refused = std::get<Response>(MCPHTTPServer::preflight("DELETE", "/mcp", {}, authorizer()));
    EXPECT_EQ(refused.headers, headers({{"Allow", "POST"}}));
    EXPECT_FALSE(refused.body);
}

class MCPHTTPRespondTest : public MCPStoreTest {
protected:
    Response respond(const HTTPRequest& request) {
        return MCPHTTPServer::respond(request, store(), QStringLiteral("9.9"), authorizer(), [this] { ++changes; },
                                      [] { return Date::fromSeconds(nowSeconds); });
    }
    int changes = 0;
};

TEST_F(MCPHTTPRespondTest, AnswersAndRefusals) {
    const Response unauthorized = respond(post(R"({"id":1,"method":"ping"})", "sv_revoked"));
    EXPECT_EQ(unauthorized.status, 401);
    EXPECT_EQ(*unauthorized.body, "{\"error\":{\"code\":-32001,\"message\":\"Unknown or revoked token. Copy a new "
                                  "configuration from Sorvanta → Settings → AI Tools.\"},\"id\":null,\"jsonrpc\":\"2.0\"}");
    EXPECT_EQ(unauthorized.headers, headers({{"WWW-Authenticate", "Bearer"}}));

    const Response pong = respond(post(R"({"jsonrpc":"2.0","id":"p","method":"ping"})"));
    EXPECT_EQ(pong.status, 200);
    EXPECT_EQ(*pong.body, R"({"id":"p","jsonrpc":"2.0","result":{}})");

    const Response accepted = respond(post(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"));
    EXPECT_EQ(accepted.status, 202);
    EXPECT_FALSE(accepted.body);

    const Response created = respond(post(
        R"({"id":1,"method":"tools/call","params":{"name":"create_text_clip","arguments":{"text":"hello"}}})"));
    EXPECT_EQ(created.status, 200);
    EXPECT_EQ(changes, 1);
    respond(post(R"({"id":1,"method":"tools/call","params":{"name":"create_text_clip","arguments":{}}})"));
    EXPECT_EQ(changes, 1); // a failed write changes nothing
}

TEST_F(MCPHTTPRespondTest, HostileBodiesGetTheErrorObject) {
    const QByteArray notOne =
        R"({"error":{"code":-32700,"message":"Expected one JSON-RPC message."},"id":null,"jsonrpc":"2.0"})";
    const std::vector<std::pair<const char*, QByteArray>> refused{
        {"batch", R"([{"id":1,"method":"ping"}])"},
        {"not JSON", "ping"},
        {"empty", ""},
        {"bare number", "12"},
        {"invalid UTF-8", "{\"id\":1,\"method\":\"p\xffng\"}"},
        {"deep arrays", QByteArray(100000, '[') + QByteArray(100000, ']')},
        {"deep objects", "{\"id\":" + QByteArray(300, '{').replace("{", "{\"a\":") + "1" + QByteArray(300, '}') + "}"},
        {"unterminated", "{\"id\":1,\"method\":\"ping\""},
        {"number too large for a double", R"({"id":1e999,"method":"ping"})"},
        {"4 MiB of brackets", QByteArray(4194304, '[')},
    };
    for (const auto& [name, body] : refused) {
        const Response response = respond(post(body));
        EXPECT_EQ(response.status, 400) << name;
        EXPECT_EQ(response.body.value_or(""), notOne) << name;
    }

    // Big but ordinary messages and odd ids are answered.
    const QByteArray padding(4194304 - 200, 'a');
    const Response big = respond(post(R"({"id":1,"method":"ping","params":{"pad":")" + padding + R"("}})"));
    EXPECT_EQ(big.status, 200);
    const Response hugeID = respond(post(R"({"id":123456789012345678901234567890,"method":"ping"})"));
    EXPECT_EQ(hugeID.status, 200);
    EXPECT_EQ(respond(post(R"({"id":{"a":[1,{"b":null}]},"method":"ping"})")).body.value_or(""),
              R"({"id":{"a":[1,{"b":null}]},"jsonrpc":"2.0","result":{}})");
    const Response wrongTypes = respond(post(R"({"id":1,"method":"tools/call","params":{"name":"search_clips",
        "arguments":{"query":["x"],"limit":{"n":1}}}})"));
    EXPECT_EQ(wrongTypes.status, 200);
    EXPECT_NE(wrongTypes.body->indexOf("query must be a string."), -1);
}

TEST(MCPHTTPEncode, WritesTheWholeResponse) {
    EXPECT_EQ(MCPHTTPServer::encode(Response{202, std::nullopt, {}}),
              "HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(MCPHTTPServer::encode(Response{401, QByteArray("{}"), headers({{"WWW-Authenticate", "Bearer"}, {"Allow", "X"}})}),
              "HTTP/1.1 401 Unauthorized\r\nContent-Type: application/json\r\nContent-Length: 2\r\nAllow: X\r\n"
              "WWW-Authenticate: Bearer\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n{}");
    EXPECT_EQ(MCPHTTPServer::reason(431), "Request Header Fields Too Large");
    EXPECT_EQ(MCPHTTPServer::reason(418), "Error");
}

// The server on a real loopback port.
class MCPHTTPServerTest : public MCPStoreTest {
protected:
    void SetUp() override {
        makeTestApplication("services_mcp_tests");
        server = std::make_unique<MCPHTTPServer>(store(), QStringLiteral("9.9"), authorizer(), [] {});
        port = startServer(*server, 0);
        ASSERT_NE(port, 0);
    }

    quint16 startServer(MCPHTTPServer& which, quint16 wanted) {
        which.start(wanted, [this](const MCPHTTPServer::State& state) {
            QMutexLocker lock(&mutex);
            states.push_back(state);
        });
        waitUntil([&] { return stateCount() > 0; });
        QMutexLocker lock(&mutex);
        const MCPHTTPServer::State last = states.back();
        states.clear();
        return last.kind == MCPHTTPServer::State::Kind::running ? last.port : 0;
    }

    int stateCount() {
        QMutexLocker lock(&mutex);
        return int(states.size());
    }

    std::unique_ptr<QTcpSocket> connectClient() {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, port);
        EXPECT_TRUE(socket->waitForConnected(5000));
        return socket;
    }

    // Everything the server sends until it closes the connection.
    static QByteArray readToEnd(QTcpSocket& socket) {
        QByteArray received;
        while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(10000))
            received += socket.readAll();
        return received + socket.readAll();
    }

    QByteArray exchange(const QByteArray& request) {
        auto socket = connectClient();
        socket->write(request);
        return readToEnd(*socket);
    }

    std::unique_ptr<MCPHTTPServer> server;
    quint16 port = 0;
    QMutex mutex;
    std::vector<MCPHTTPServer::State> states;
};

TEST_F(MCPHTTPServerTest, AnswersOneRequestPerConnection) {
    const QByteArray body = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    const QByteArray reply = exchange("POST /mcp HTTP/1.1\r\nAuthorization: Bearer sv_good\r\nContent-Length: " +
                                      QByteArray::number(body.size()) + "\r\n\r\n" + body);
    const QByteArray answer = R"({"id":1,"jsonrpc":"2.0","result":{}})";
    EXPECT_EQ(reply, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                         QByteArray::number(answer.size()) + "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" +
                         answer);
    EXPECT_TRUE(exchange("BROKEN\r\n\r\n").startsWith("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n"));
    EXPECT_TRUE(exchange("GET /mcp HTTP/1.1\r\n\r\n").startsWith("HTTP/1.1 405 Method Not Allowed\r\n"));
    // Chunked, delivered in small writes.
    auto socket = connectClient();
    for (const QByteArray& part : {QByteArray("POST /mcp HTTP/1.1\r\nAuthorization: Bearer sv_good\r\n"),
                                   QByteArray("Transfer-Encoding: chunked\r\n\r\n"), QByteArray("5\r\n{\"id\"\r\n"),
                                   QByteArray("17\r\n:2,\"method\":\"ping\"}    \r\n0\r\n\r\n")}) {
        socket->write(part);
        socket->waitForBytesWritten(1000);
    }
    EXPECT_TRUE(readToEnd(*socket).endsWith("{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{}}"));
}

TEST_F(MCPHTTPServerTest, ContinueOnlyAfterThePreflight) {
    const QByteArray body = R"({"id":3,"method":"ping"})";
    const QByteArray head = "POST /mcp HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: " +
                            QByteArray::number(body.size()) + "\r\nAuthorization: Bearer ";
    auto socket = connectClient();
    socket->write(head + "sv_good\r\n\r\n");
    QByteArray interim;
    while (interim.size() < 25 && socket->waitForReadyRead(5000))
        interim += socket->readAll();
    EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
    socket->write(body);
    EXPECT_TRUE(readToEnd(*socket).endsWith("{\"id\":3,\"jsonrpc\":\"2.0\",\"result\":{}}"));

    // A refused key is answered at once, before the body.
    auto refused = connectClient();
    refused->write(head + "sv_bad\r\n\r\n");
    EXPECT_TRUE(readToEnd(*refused).startsWith("HTTP/1.1 401 Unauthorized\r\n"));
    // With the body in the same read there is no interim line.
    EXPECT_TRUE(exchange(head + "sv_good\r\n\r\n" + body).startsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_TRUE(exchange("POST /mcp HTTP/1.1\r\nExpect: later\r\n\r\n").startsWith("HTTP/1.1 417 Expectation Failed\r\n"));
}

TEST_F(MCPHTTPServerTest, IdleAndExcessConnectionsAreClosedWithoutAnswer) {
    server->setConnectionDeadline(400);
    auto idle = connectClient();
    idle->write("POST /mcp HTTP/1.1\r\nContent-Length: 10\r\n\r\nhalf");
    EXPECT_EQ(readToEnd(*idle), QByteArray());
    EXPECT_TRUE(waitUntil([&] { return server->openConnections() == 0; }));

    server->setConnectionDeadline(60000);
    std::vector<std::unique_ptr<QTcpSocket>> open;
    for (int i = 0; i < MCPHTTPServer::maxOpenConnections; ++i)
        open.push_back(connectClient());
    ASSERT_TRUE(waitUntil([&] { return server->openConnections() == MCPHTTPServer::maxOpenConnections; }));
    auto extra = connectClient();
    EXPECT_EQ(readToEnd(*extra), QByteArray());
    EXPECT_EQ(server->openConnections(), MCPHTTPServer::maxOpenConnections);
    open.pop_back();
    ASSERT_TRUE(waitUntil([&] { return server->openConnections() < MCPHTTPServer::maxOpenConnections; }));
    EXPECT_TRUE(exchange("GET /mcp HTTP/1.1\r\n\r\n").startsWith("HTTP/1.1 405"));
}

TEST_F(MCPHTTPServerTest, StatesOfStartAndStop) {
    // A port that is taken fails once, and nothing follows.
    MCPHTTPServer second(store(), "9.9", authorizer(), [] {});
    second.start(port, [this](const MCPHTTPServer::State& state) {
        QMutexLocker lock(&mutex);
        states.push_back(state);
    });
    ASSERT_TRUE(waitUntil([&] { return stateCount() == 1; }));
    second.stop();
    QTest::qWait(200);
    {
        QMutexLocker lock(&mutex);
        ASSERT_EQ(states.size(), 1u);
        EXPECT_EQ(states.at(0).kind, MCPHTTPServer::State::Kind::failed);
        EXPECT_FALSE(states.at(0).errorMessage.isEmpty());
        states.clear();
    }
    server->stop();
    ASSERT_TRUE(waitUntil([&] { return stateCount() == 1; }));
    server->stop(); // stopping a stopped server says nothing
    QTest::qWait(200);
    QMutexLocker lock(&mutex);
    EXPECT_EQ(states, std::vector<MCPHTTPServer::State>{MCPHTTPServer::State::stopped()});
}
