/*
 * Drives the MCP HTTP endpoint at three depths: its static functions with ready-made requests, a
 * listening server through Qt sockets, and the same server through raw sockets fed from a second
 * thread. Requests share one port, one Host value and one accepted key, so a test varies just the
 * part it is about. The server tests start on a port the system picks and collect reported states
 * in a vector guarded by a mutex. Replies are read until the server closes, because it answers one
 * request per connection.
 */
#include "MCPTestSupport.h"

#include "services/mcp/MCPHTTPServer.h"
#include "support/TestApplication.h"
#include "support/Wait.h"

#include <QMutex>
#include <QTcpSocket>
#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using Json = MCPJson;
using Response = MCPHTTPServer::Response;

const QString goodKey = QStringLiteral("sv_good");
// The port the preflight and answer tests say the request came in on, and the Host naming it.
constexpr quint16 ourPort = 47321;
const QString ourHost = QStringLiteral("127.0.0.1:47321");

// Accepts goodKey alone and grants it write access, whatever the request holds otherwise. The
// counter goes up before the key is compared, so refused keys count as well; it is kept by pointer
// and must outlive the returned callback.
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

// Names are stored exactly as written, so request fields are given in lower case here. A repeated
// name keeps its last value, and QMap iterates in key order, which the expected text in the encode
// test relies on.
QMap<QString, QString> headers(std::initializer_list<std::pair<QString, QString>> fields) {
    QMap<QString, QString> out;
    for (const auto& [name, value] : fields)
        out.insert(name, value);
    return out;
}

// Folds both outcomes into one number so that a table row can hold either. Zero cannot be mistaken
// for a refusal, since it is not an HTTP status.
int statusOf(const MCPHTTPServer::PreflightResult& result) {
    if (const auto* response = std::get_if<Response>(&result))
        return response->status;
    return 0; // accepted
}

// Builds a request that gets past the preflight with the default key, so a test using it sees what
// the body leads to. Passing another key turns it into a 401 case.
HTTPRequest post(const QByteArray& body, const QString& key = goodKey) {
    return HTTPRequest{
        QStringLiteral("POST"), QStringLiteral("/mcp"),
        headers({{"host", ourHost}, {"authorization", "Bearer " + key}, {"content-type", "application/json"}}), body};
}

} // namespace

// Many rows are wrong in two ways at once, and the status tells which check came first. The first
// row has both a bad Expect and a bad path and must give 417, not 404. Read together, the rows fix
// the order as Expect (417), path (404), Origin and Host (403), method (405), key (401). A new
// check needs a row for each neighbour it could be confused with.
TEST(MCPHTTPPreflight, ChecksInTheirFixedOrder) {
    const QString bearer = "Bearer " + goodKey;
    struct Row {
        const char* name;
        QString method;
        QString path;
        QMap<QString, QString> fields;
        int status;                            // 0: accepted
        // Rows that end at the status take ourHost from this default. Only a row about the Host
        // itself needs to give a value, or nullopt to leave the field out.
        std::optional<QString> host = ourHost; // nothing: no Host field
    };
    const std::vector<Row> rows{
        {"expect before the path", "POST", "/other", headers({{"expect", "gzip"}, {"authorization", bearer}}), 417},
        {"path before the origin", "POST", "/other", headers({{"origin", "null"}, {"authorization", bearer}}), 404},
        {"path even with a key", "POST", "/mcp/", headers({{"authorization", bearer}}), 404},
        {"origin before the method", "GET", "/mcp", headers({{"origin", "null"}}), 403},
        {"foreign origin", "POST", "/mcp", headers({{"origin", "https://example.com"}, {"authorization", bearer}}), 403},
        {"rebound name before the method", "GET", "/mcp", {}, 403, "rebound.example:47321"},
        {"rebound name before the key", "POST", "/mcp", headers({{"authorization", bearer}}), 403,
         "rebound.example:47321"},
        {"another port", "POST", "/mcp", headers({{"authorization", bearer}}), 403, "127.0.0.1:47322"},
        {"no Host", "POST", "/mcp", headers({{"authorization", bearer}}), 403, std::nullopt},
        {"path before the Host", "POST", "/other", headers({{"authorization", bearer}}), 404, "rebound.example"},
        {"localhost with our port", "POST", "/mcp", headers({{"authorization", bearer}}), 0, "LOCALHOST:47321"},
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
        // A fresh counter for each row, so the expected number of calls is either 0 or 1.
        std::atomic<int> calls = 0;
        QMap<QString, QString> fields = row.fields;
        if (row.host)
            fields.insert("host", *row.host);
        const auto result = MCPHTTPServer::preflight(row.method, row.path, fields, ourPort, authorizer(&calls));
        EXPECT_EQ(statusOf(result), row.status) << row.name;
        // The key is looked at only once everything before it passed.
        const bool bearer = row.fields.value("authorization").toLower().startsWith("bearer ");
        // A call is expected when the scheme is Bearer and the row ends in 0 or 401. The unknown
        // key therefore counts 1, while the Basic scheme and the missing key count 0 although they
        // also end in 401. The row with nothing but blanks after the scheme counts 1 too: an empty
        // key is put to the authorizer and refused there.
        EXPECT_EQ(calls.load(), bearer && (row.status == 0 || row.status == 401) ? 1 : 0) << row.name;
    }
    // std::get throws if the request was accepted, which fails the test. A 405 has to name the
    // permitted method in Allow, and its body is absent rather than empty.
    const auto refused = std::get<Response>(
        MCPHTTPServer::preflight("DELETE", "/mcp", headers({{"host", ourHost}}), ourPort, authorizer()));
    EXPECT_EQ(refused.headers, headers({{"Allow", "POST"}}));
    EXPECT_FALSE(refused.body);
}

class MCPHTTPRespondTest : public MCPStoreTest {
protected:
    // Runs a whole request without a socket: the store comes from the base fixture, the clock is
    // pinned to nowSeconds, and the change callback does nothing but count.
    Response respond(const HTTPRequest& request) {
        return MCPHTTPServer::respond(
            request, ourPort, store(), QStringLiteral("9.9"), authorizer(), [this] { ++changes; },
            [] { return Date::fromSeconds(nowSeconds); });
    }
    // Starts at zero for each test, because GoogleTest builds a new fixture object per test.
    int changes = 0;
};

TEST_F(MCPHTTPRespondTest, AnswersAndRefusals) {
    // The message has id 1 but the refusal carries a null id, so a caller without a valid key does
    // not get its own id back.
    const Response unauthorized = respond(post(R"({"id":1,"method":"ping"})", "sv_revoked"));
    EXPECT_EQ(unauthorized.status, 401);
    EXPECT_EQ(*unauthorized.body, "{\"error\":{\"code\":-32001,\"message\":\"Unknown or revoked token. Copy a new "
                                  "configuration from Sorvanta → Settings → AI Tools.\"},\"id\":null,\"jsonrpc\":\"2.0\"}");
    EXPECT_EQ(unauthorized.headers, headers({{"WWW-Authenticate", "Bearer"}}));

    const Response pong = respond(post(R"({"jsonrpc":"2.0","id":"p","method":"ping"})"));
    EXPECT_EQ(pong.status, 200);
    EXPECT_EQ(*pong.body, R"({"id":"p","jsonrpc":"2.0","result":{}})");

    // A message without an id is a notification and has no reply, which over HTTP becomes 202 with
    // no body.
    const Response accepted = respond(post(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"));
    EXPECT_EQ(accepted.status, 202);
    EXPECT_FALSE(accepted.body);

    // The authorizer's policy allows writes, so the clip is created and the change callback runs
    // once. The second call leaves out the text and must not raise the count again.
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
    // These bodies must all end in the same 400 reply. The deep arrays nest 100000 levels, enough
    // to exhaust the stack of a parser that recurses without a limit. For the deep objects,
    // replace turns each of 300 braces into an object opening with key a, so the id alone is 300
    // levels deep. The value 1e999 is valid JSON grammar but lies beyond the largest double, about
    // 1.8e308.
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
        // value_or turns a missing body into a plain mismatch instead of dereferencing an empty
        // optional.
        EXPECT_EQ(response.body.value_or(""), notOne) << name;
    }

    // Big but ordinary messages and odd ids are answered.
    const QByteArray padding(4194304 - 200, 'a');
    // The padding is 4194104 bytes and the JSON around it 44, so the message has 4194148 bytes,
    // 156 short of 4 MiB. Together with the bracket row above it shows that size alone is no
    // reason for the parse error.
    const Response big = respond(post(R"({"id":1,"method":"ping","params":{"pad":")" + padding + R"("}})"));
    EXPECT_EQ(big.status, 200);
    // Thirty digits do not fit a 64-bit integer but are still finite as a double, so this id is
    // answered where 1e999 was refused.
    const Response hugeID = respond(post(R"({"id":123456789012345678901234567890,"method":"ping"})"));
    EXPECT_EQ(hugeID.status, 200);
    // The id is echoed as it came, even when it is an object holding an array and a null.
    EXPECT_EQ(respond(post(R"({"id":{"a":[1,{"b":null}]},"method":"ping"})")).body.value_or(""),
              R"({"id":{"a":[1,{"b":null}]},"jsonrpc":"2.0","result":{}})");
    // Wrong argument types are the tool's own error: the HTTP status stays 200 and the complaint
    // is in the body. Two arguments are wrong here, and the test looks for the message about
    // query.
    const Response wrongTypes = respond(post(R"({"id":1,"method":"tools/call","params":{"name":"search_clips",
        "arguments":{"query":["x"],"limit":{"n":1}}}})"));
    EXPECT_EQ(wrongTypes.status, 200);
    EXPECT_NE(wrongTypes.body->indexOf("query must be a string."), -1);
}

TEST(MCPHTTPEncode, WritesTheWholeResponse) {
    // Without a body there is no Content-Type, yet Content-Length: 0 is still written so that the
    // client knows nothing follows.
    EXPECT_EQ(MCPHTTPServer::encode(Response{202, std::nullopt, {}}),
              "HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n");
    // The extra fields are passed with WWW-Authenticate first but come out with Allow first, in
    // the map's key order, between Content-Length and Cache-Control.
    EXPECT_EQ(MCPHTTPServer::encode(Response{401, QByteArray("{}"), headers({{"WWW-Authenticate", "Bearer"}, {"Allow", "X"}})}),
              "HTTP/1.1 401 Unauthorized\r\nContent-Type: application/json\r\nContent-Length: 2\r\nAllow: X\r\n"
              "WWW-Authenticate: Bearer\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n{}");
    EXPECT_EQ(MCPHTTPServer::reason(431), "Request Header Fields Too Large");
    // A status the table of reasons does not know gets the general word instead of an empty
    // reason.
    EXPECT_EQ(MCPHTTPServer::reason(418), "Error");
}

// The server on a real loopback port.
class MCPHTTPServerTest : public MCPStoreTest {
protected:
    // The application object comes first because Qt's sockets and event handling depend on it.
    // Port 0 lets the system choose a free port, so parallel runs do not collide. A fatal failure
    // here keeps the test body from running without a server.
    void SetUp() override {
        makeTestApplication("services_mcp_tests");
        server = std::make_unique<MCPHTTPServer>(store(), QStringLiteral("9.9"), authorizer(), [] {});
        port = startServer(*server, 0);
        ASSERT_NE(port, 0);
    }

    // Waits for the first reported state and returns the port actually bound, or 0 if the start
    // failed. The states are cleared before returning, but the callback stays in place, so a test
    // counts later states, such as the one from stop, from zero.
    quint16 startServer(MCPHTTPServer& which, quint16 wanted) {
        which.start(wanted, [this](const MCPHTTPServer::State& state) {
            QMutexLocker lock(&mutex);
            states.push_back(state);
        });
        waitUntil([&] { return stateCount() > 0; });
        // Locked only after the wait, because stateCount takes the same mutex and QMutex is not
        // recursive; holding it across the wait would deadlock.
        QMutexLocker lock(&mutex);
        const MCPHTTPServer::State last = states.back();
        states.clear();
        return last.kind == MCPHTTPServer::State::Kind::running ? last.port : 0;
    }

    // Takes the lock itself so that it can be polled from waitUntil. Never call it with the mutex
    // held.
    int stateCount() {
        QMutexLocker lock(&mutex);
        return int(states.size());
    }

    std::unique_ptr<QTcpSocket> connectClient() {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, port);
        // A non-fatal check, since ASSERT macros need a function that returns void. The socket is
        // handed back even when connecting failed.
        EXPECT_TRUE(socket->waitForConnected(5000));
        return socket;
    }

    // Everything the server sends until it closes the connection.
    static QByteArray readToEnd(QTcpSocket& socket) {
        // The loop ends when the connection closes or ten seconds pass without data. The last
        // readAll collects bytes that arrived together with the close, which the loop condition
        // would otherwise skip.
        QByteArray received;
        while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(10000))
            received += socket.readAll();
        return received + socket.readAll();
    }

    // The Host field naming the server's port.
    QByteArray host() const { return "Host: 127.0.0.1:" + QByteArray::number(port) + "\r\n"; }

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
    const QByteArray reply =
        exchange("POST /mcp HTTP/1.1\r\n" + host() + "Authorization: Bearer sv_good\r\nContent-Length: " +
                 QByteArray::number(body.size()) + "\r\n\r\n" + body);
    const QByteArray answer = R"({"id":1,"jsonrpc":"2.0","result":{}})";
    EXPECT_EQ(reply, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                         QByteArray::number(answer.size()) + "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" +
                         answer);
    // A request line that cannot be parsed still gets a reply, a 400 without a body, rather than a
    // silent close.
    EXPECT_TRUE(exchange("BROKEN\r\n\r\n").startsWith("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n"));
    EXPECT_TRUE(exchange("GET /mcp HTTP/1.1\r\n" + host() + "\r\n").startsWith("HTTP/1.1 405 Method Not Allowed\r\n"));
    // A page on a name rebound to 127.0.0.1 still names itself.
    EXPECT_TRUE(exchange("POST /mcp HTTP/1.1\r\nHost: rebound.example:" + QByteArray::number(port) +
                         "\r\nAuthorization: Bearer sv_good\r\n\r\n")
                    .startsWith("HTTP/1.1 403 Forbidden\r\n"));
    // Chunked, delivered in small writes.
    auto socket = connectClient();
    // The pieces split the head between two fields and the JSON in the middle of an object. Chunk
    // sizes are hexadecimal: 5 covers {"id" and 17 means 23 bytes, the 19 of the remaining JSON
    // plus four blanks. The blanks after the closing brace must not spoil the message.
    for (const QByteArray& part : {"POST /mcp HTTP/1.1\r\n" + host() + "Authorization: Bearer sv_good\r\n",
                                   QByteArray("Transfer-Encoding: chunked\r\n\r\n"), QByteArray("5\r\n{\"id\"\r\n"),
                                   QByteArray("17\r\n:2,\"method\":\"ping\"}    \r\n0\r\n\r\n")}) {
        socket->write(part);
        socket->waitForBytesWritten(1000);
    }
    EXPECT_TRUE(readToEnd(*socket).endsWith("{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{}}"));
}

TEST_F(MCPHTTPServerTest, ContinueOnlyAfterThePreflight) {
    const QByteArray body = R"({"id":3,"method":"ping"})";
    // Ends right after the scheme so that each case below can append its own key.
    const QByteArray head = "POST /mcp HTTP/1.1\r\n" + host() +
                            "Expect: 100-continue\r\nContent-Length: " + QByteArray::number(body.size()) +
                            "\r\nAuthorization: Bearer ";
    auto socket = connectClient();
    socket->write(head + "sv_good\r\n\r\n");
    QByteArray interim;
    // The interim response is exactly 25 bytes long. The body is not sent until it has arrived, so
    // a server that waited for the body first would leave this loop to time out.
    while (interim.size() < 25 && socket->waitForReadyRead(5000))
        interim += socket->readAll();
    EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
    socket->write(body);
    EXPECT_TRUE(readToEnd(*socket).endsWith("{\"id\":3,\"jsonrpc\":\"2.0\",\"result\":{}}"));

    // A refused key is answered at once, before the body.
    auto refused = connectClient();
    // The announced body is never sent, so this reply can only come from a check of the head
    // alone.
    refused->write(head + "sv_bad\r\n\r\n");
    EXPECT_TRUE(readToEnd(*refused).startsWith("HTTP/1.1 401 Unauthorized\r\n"));
    // With the body in the same read there is no interim line.
    EXPECT_TRUE(exchange(head + "sv_good\r\n\r\n" + body).startsWith("HTTP/1.1 200 OK\r\n"));
    // This request also lacks a Host and a key, but the unsupported Expect value is judged before
    // either.
    EXPECT_TRUE(exchange("POST /mcp HTTP/1.1\r\nExpect: later\r\n\r\n").startsWith("HTTP/1.1 417 Expectation Failed\r\n"));
}

TEST_F(MCPHTTPServerTest, IdleAndExcessConnectionsAreClosedWithoutAnswer) {
    // Ten bytes are announced and four sent, so the request stays incomplete until the shortened
    // deadline of 400 ms ends it. The head has no Host and no key, yet no refusal is sent: without
    // an Expect field the client gets no verdict before its body is complete.
    server->setConnectionDeadline(400);
    auto idle = connectClient();
    idle->write("POST /mcp HTTP/1.1\r\nContent-Length: 10\r\n\r\nhalf");
    EXPECT_EQ(readToEnd(*idle), QByteArray());
    EXPECT_TRUE(waitUntil([&] { return server->openConnections() == 0; }));

    // Raised to a minute so that the silent connections below keep their slots while they are
    // counted, instead of timing out halfway through the test.
    server->setConnectionDeadline(60000);
    server->setHeadDeadline(60000);
    std::vector<std::unique_ptr<QTcpSocket>> open;
    for (int i = 0; i < MCPHTTPServer::maxOpenConnections; ++i)
        open.push_back(connectClient());
    ASSERT_TRUE(waitUntil([&] { return server->openConnections() == MCPHTTPServer::maxOpenConnections; }));
    auto extra = connectClient();
    // The connection itself succeeds, since the system completes it, and the server then closes it
    // without sending a byte. The count checked next must not have moved.
    EXPECT_EQ(readToEnd(*extra), QByteArray());
    EXPECT_EQ(server->openConnections(), MCPHTTPServer::maxOpenConnections);
    // Destroying the client socket closes it, but the slot is free only once the server has
    // noticed, hence the wait before the next request.
    open.pop_back();
    ASSERT_TRUE(waitUntil([&] { return server->openConnections() < MCPHTTPServer::maxOpenConnections; }));
    EXPECT_TRUE(exchange("GET /mcp HTTP/1.1\r\n" + host() + "\r\n").startsWith("HTTP/1.1 405"));
}

namespace {

// A blocking IPv4 socket connected to 127.0.0.1:port, or -1.
int connectRaw(quint16 port) {
    // Plain system sockets need no event loop, so they can be used from an ordinary thread and
    // with blocking calls.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    // Limits a blocking recv to ten seconds, so a server that neither answers nor closes cannot
    // hang the test.
    const timeval wait{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    return fd;
}

} // namespace

// Slow connections, each sending its request head a byte a second, once held every slot for the whole
// connection deadline. Now each has a few seconds for its head: a client that sends its request at once is
// answered long before that deadline, and every slow one is cut off unanswered with its head unfinished.
TEST_F(MCPHTTPServerTest, SlowHeadsDoNotHoldTheSlots) {
    // Must be at least maxOpenConnections, because the test waits until every slot is taken before
    // the well-behaved client tries.
    constexpr int slowCount = 45;
    const QByteArray slowHead = "POST /mcp HTTP/1.1\r\n" + host() + "X-Padding: " + QByteArray(80, 'x') + "\r\n\r\n";
    const int wholeDeadlineTicks = MCPHTTPServer::connectionDeadlineMilliseconds / 1000;
    // At one byte per tick the head must take longer than the whole connection deadline, or a slow
    // client could finish it and the test would prove nothing. With a five-digit port the head is
    // 138 bytes. Raising the deadline may call for more padding.
    ASSERT_GT(slowHead.size(), wholeDeadlineTicks + 10);

    // Filled in before the thread starts, then touched by that thread alone, and read again after
    // join. That order is why the fields need neither a lock nor atomics.
    struct Slow {
        int fd = -1;
        qsizetype sent = 0;
        bool closed = false;
        bool answered = false;
    };
    std::vector<Slow> slow(slowCount);
    for (Slow& connection : slow) {
        connection.fd = connectRaw(port);
        ASSERT_GE(connection.fd, 0);
    }
    // The slow clients' clock: one byte from each still open connection per tick, a tick a second.
    std::atomic<int> ticks = 0;
    std::atomic<bool> stop = false;
    std::thread dribbler([&] {
        while (!stop) {
            for (Slow& connection : slow) {
                if (connection.closed || connection.sent == slowHead.size())
                    continue;
                char received[64];
                // Looks for a close without blocking. Zero means the server closed, EAGAIN means
                // the connection is open with nothing to read, and another error, such as a reset,
                // counts as closed. The send runs only if none of that ended the connection, and a
                // byte is counted only once it was taken. MSG_NOSIGNAL keeps a write to a closed
                // socket from killing the process with SIGPIPE.
                const ssize_t got = ::recv(connection.fd, received, sizeof received, MSG_DONTWAIT);
                connection.answered = connection.answered || got > 0;
                if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK) ||
                    ::send(connection.fd, slowHead.constData() + connection.sent, 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1)
                    connection.closed = true;
                else
                    ++connection.sent;
            }
            ++ticks;
            // Twenty naps of 50 ms make up the second, so a stop request is noticed within about
            // 50 ms.
            for (int k = 0; k < 20 && !stop; ++k)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    ASSERT_TRUE(waitUntil([&] { return server->openConnections() == MCPHTTPServer::maxOpenConnections; }));

    // A well-behaved client tries until it is answered, at most until the slow heads could be finished.
    const QByteArray body = R"({"jsonrpc":"2.0","id":8,"method":"ping"})";
    const QByteArray request = "POST /mcp HTTP/1.1\r\n" + host() +
                               "Authorization: Bearer sv_good\r\nContent-Length: " + QByteArray::number(body.size()) +
                               "\r\n\r\n" + body;
    QByteArray answer;
    int answeredAtTick = -1;
    while (!answer.startsWith("HTTP/1.1 200") && ticks < slowHead.size()) {
        const int fd = connectRaw(port);
        if (fd >= 0) {
            answer.clear();
            ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL);
            char buffer[4096];
            // Reads until the server closes or the receive timeout strikes. While the slots are
            // full the result is empty, and the outer loop tries again.
            for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
                answer.append(buffer, n);
            ::close(fd);
        }
        // Overwritten after each attempt, so when the loop ends it holds the tick of the last one,
        // which is the successful one if there was any.
        answeredAtTick = ticks;
        if (!answer.startsWith("HTTP/1.1 200"))
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Two more ticks let the slow clients notice they were cut off.
    const int waitedFrom = ticks;
    // The round in progress may already have passed some connections, so a single further tick
    // would not do. The second tick belongs to a round that visited all of them.
    while (ticks < waitedFrom + 2)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop = true;
    // Must come before the loop over the slow connections, which reads what the thread has been
    // writing.
    dribbler.join();

    EXPECT_TRUE(answer.endsWith(R"({"id":8,"jsonrpc":"2.0","result":{}})")) << answer.toStdString();
    // Answered before the slow clients got through half the bytes the whole deadline would have let them send.
    EXPECT_LT(answeredAtTick, wholeDeadlineTicks / 2);
    for (const Slow& connection : slow) {
        EXPECT_TRUE(connection.closed);
        EXPECT_FALSE(connection.answered);
        EXPECT_LT(connection.sent, slowHead.size());
        ::close(connection.fd);
    }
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
    // Runs the event loop a little longer so that an unwanted second state, from the failed start
    // or from stop, would have time to show up.
    QTest::qWait(200);
    {
        // Held in a scope of its own, because stateCount below locks the same mutex.
        QMutexLocker lock(&mutex);
        ASSERT_EQ(states.size(), 1u);
        EXPECT_EQ(states.at(0).kind, MCPHTTPServer::State::Kind::failed);
        EXPECT_FALSE(states.at(0).errorMessage.isEmpty());
        states.clear();
    }
    // Reported through the callback that startServer installed, into the vector just cleared.
    server->stop();
    ASSERT_TRUE(waitUntil([&] { return stateCount() == 1; }));
    server->stop(); // stopping a stopped server says nothing
    QTest::qWait(200);
    QMutexLocker lock(&mutex);
    EXPECT_EQ(states, std::vector<MCPHTTPServer::State>{MCPHTTPServer::State::stopped()});
}
