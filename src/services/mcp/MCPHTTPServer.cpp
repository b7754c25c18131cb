#include "services/mcp/MCPHTTPServer.h"

#include "core/UnicodeText.h"
#include "core/text/JsonNesting.h"
#include "services/mcp/LoopbackPeer.h"

#include <QHostAddress>
#include <QMetaObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <atomic>
#include <nlohmann/json.hpp>

namespace {

using Response = MCPHTTPServer::Response;

Response jsonError(int status, int code, const QString& message, QMap<QString, QString> headers = {}) {
    const std::string body = MCPProtocol::encode(MCPProtocol::error(nullptr, code, message));
    return Response{status, QByteArray::fromStdString(body), std::move(headers)};
}

} // namespace

// Everything of the server that lives on its thread: the listener and the open connections.
struct MCPHTTPServer::Worker : QObject {
    // Owns its socket through parenting, so deleting it ends both. answered stops further reading,
    // and closed lets close count a connection down only once.
    struct Connection : QObject {
        QTcpSocket* socket = nullptr;
        HTTPRequestParser::Incremental parser;
        QTimer deadline;
        QTimer headDeadline;
        bool expectHandled = false;
        bool answered = false;
        bool closed = false;
    };

    Worker(Database& database, QString version, Authorize authorize, std::function<void()> onChange)
        : database(database), version(std::move(version)), authorize(std::move(authorize)),
          onChange(std::move(onChange)) {}

    // Replacing a listener does not report stopped to the earlier handler, which is simply
    // dropped. Port 0 lets the system choose, so the running state carries serverPort and not the
    // argument.
    void start(quint16 port, StateHandler handler) {
        discardListener();
        stateHandler = std::move(handler);
        auto* candidate = new QTcpServer(this);
        if (!candidate->listen(QHostAddress(QHostAddress::LocalHost), port)) {
            const QString message = candidate->errorString();
            delete candidate;
            report(std::exchange(stateHandler, {}), State::failed(message));
            return;
        }
        listener = candidate;
        QObject::connect(listener, &QTcpServer::newConnection, this, [this] { acceptPending(); });
        report(stateHandler, State::running(listener->serverPort()));
    }

    // Ends listening only; accepted connections go on until they are answered or time out.
    void stop() {
        if (!listener)
            return;
        discardListener();
        report(std::exchange(stateHandler, {}), State::stopped());
    }

    void discardListener() {
        if (!listener)
            return;
        listener->disconnect(this);
        listener->close();
        delete listener;
        listener = nullptr;
    }

    static void report(const StateHandler& handler, const State& state) {
        if (handler)
            handler(state);
    }

    void acceptPending() {
        // One signal may stand for several waiting sockets. The listener is tested each round
        // because a callback run by accept may call stop, which on this thread takes effect at
        // once.
        while (listener && listener->hasPendingConnections()) {
            QTcpSocket* socket = listener->nextPendingConnection();
            // A peer not proven to be of this user never reaches the key check, and a flood never holds more
            // than the cap.
            if (open.load() >= maxOpenConnections ||
                !LoopbackPeer::mayConnect(LoopbackPeer::endpoint(socket->peerAddress(), socket->peerPort()),
                                          LoopbackPeer::endpoint(socket->localAddress(), socket->localPort()))) {
                // No status is sent; a refused peer only sees the connection break off. The cap is
                // tested first, so a full server does not read the socket tables.
                socket->abort();
                socket->deleteLater();
                continue;
            }
            accept(socket);
        }
    }

    void accept(QTcpSocket* socket) {
        auto* connection = new Connection;
        connection->setParent(this);
        connection->socket = socket;
        // nextPendingConnection gives a socket that belongs to the listener; without a new parent,
        // discardListener would delete it under the connection.
        socket->setParent(connection);
        socket->setReadBufferSize(readChunkBytes);
        ++open;
        // Two limits run at once: this one for the whole request, the other for its head only,
        // stopped as soon as the head is parsed.
        connection->deadline.setSingleShot(true);
        QObject::connect(&connection->deadline, &QTimer::timeout, connection, [this, connection] { close(connection); });
        connection->deadline.start(deadline.load());
        connection->headDeadline.setSingleShot(true);
        QObject::connect(&connection->headDeadline, &QTimer::timeout, connection,
                         [this, connection] { close(connection); });
        connection->headDeadline.start(headDeadline.load());
        QObject::connect(socket, &QTcpSocket::readyRead, connection, [this, connection] { read(connection); });
        QObject::connect(socket, &QTcpSocket::disconnected, connection, [this, connection] { close(connection); });
        QObject::connect(socket, &QTcpSocket::errorOccurred, connection, [this, connection] {
            if (!connection->answered)
                close(connection);
        });
        // Bytes may have come before readyRead was connected, and no signal would announce those.
        read(connection);
    }

    // Reached from both timers, the socket's signals and read, hence the guard. Signals are cut
    // before abort, which would otherwise emit disconnected and come back here. deleteLater is
    // needed because the caller may be a signal of a timer or socket that goes with the
    // connection.
    void close(Connection* connection) {
        if (connection->closed)
            return;
        connection->closed = true;
        --open;
        connection->deadline.stop();
        connection->headDeadline.stop();
        connection->socket->disconnect(connection);
        connection->socket->abort();
        connection->deleteLater();
    }

    void read(Connection* connection) {
        if (connection->answered || connection->closed)
            return;
        for (;;) {
            const QByteArray data = connection->socket->read(readChunkBytes);
            if (data.isEmpty())
                break;
            const HTTPRequestParser::Outcome outcome = connection->parser.append(data);
            if (connection->parser.parsedHead())
                connection->headDeadline.stop();
            if (outcome.kind == HTTPRequestParser::Outcome::Kind::complete) {
                send(connection, respond(outcome.request, connection->socket->localPort(), database, version, authorize,
                                         onChange, now));
                return;
            }
            if (outcome.kind == HTTPRequestParser::Outcome::Kind::invalid) {
                send(connection, Response{outcome.status, std::nullopt, {}});
                return;
            }
        }
        // Tested only after the buffer is drained, so a request whose last bytes came together
        // with the peer's close is still handled.
        if (connection->socket->state() != QAbstractSocket::ConnectedState) {
            close(connection); // the peer ended before its request was whole
            return;
        }
        // A request with an Expect header is judged by its head, so a refusal spares the peer
        // sending the body. This happens once, and only if the loop did not already complete the
        // request. respond runs preflight again on the whole request, so authorize may be called
        // twice for it.
        const auto& head = connection->parser.parsedHead();
        if (!connection->expectHandled && head && head->headers.contains(QStringLiteral("expect"))) {
            connection->expectHandled = true;
            PreflightResult checked =
                preflight(head->method, head->path, head->headers, connection->socket->localPort(), authorize);
            if (auto* refusal = std::get_if<Response>(&checked)) {
                send(connection, *refusal);
                return;
            }
            connection->socket->write("HTTP/1.1 100 Continue\r\n\r\n");
        }
    }

    void send(Connection* connection, const Response& response) {
        connection->answered = true;
        connection->headDeadline.stop();
        // The deadline now bounds the flush: a peer that never reads its answer is cut off.
        connection->deadline.start(deadline.load());
        connection->socket->write(encode(response));
        // Pending bytes are written first; disconnected then leads to close.
        connection->socket->disconnectFromHost();
    }

    Database& database;
    const QString version;
    const Authorize authorize;
    const std::function<void()> onChange;
    MCPTools::Now now = &Date::now;
    // Set from other threads, hence atomic. A timer already running keeps its time; a new value
    // counts from the next start.
    std::atomic<int> deadline{connectionDeadlineMilliseconds};
    std::atomic<int> headDeadline{headDeadlineMilliseconds};
    std::atomic<int> open{0};
    QTcpServer* listener = nullptr;
    StateHandler stateHandler;
};

// The worker gets no parent, since moveToThread refuses an object that has one. Calls posted
// before the event loop runs wait in its queue.
MCPHTTPServer::MCPHTTPServer(Database& database, QString version, Authorize authorize, std::function<void()> onChange)
    : thread(std::make_unique<QThread>()),
      worker(new Worker(database, std::move(version), std::move(authorize), std::move(onChange))) {
    thread->setObjectName(QStringLiteral("com.sorvanta.mcp"));
    worker->moveToThread(thread.get());
    thread->start();
}

MCPHTTPServer::~MCPHTTPServer() {
    Worker* w = worker;
    // Sockets and timers have to be deleted on their own thread, so this runs there and blocks
    // until done; destroying the server from that thread would deadlock. The state handler is not
    // told of this end.
    QMetaObject::invokeMethod(
        w,
        [w] {
            w->discardListener();
            qDeleteAll(w->findChildren<QObject*>(Qt::FindDirectChildrenOnly));
        },
        Qt::BlockingQueuedConnection);
    thread->quit();
    thread->wait();
    delete worker; // its thread has ended
}

// Called from another thread, this returns before listening has begun, and success or failure
// comes through the handler. start and stop are queued alike, so they take effect in the order
// called.
void MCPHTTPServer::start(quint16 port, StateHandler stateChanged) {
    Worker* w = worker;
    QMetaObject::invokeMethod(w, [w, port, handler = std::move(stateChanged)] { w->start(port, handler); });
}

void MCPHTTPServer::stop() {
    Worker* w = worker;
    QMetaObject::invokeMethod(w, [w] { w->stop(); });
}

void MCPHTTPServer::setConnectionDeadline(int milliseconds) {
    worker->deadline.store(milliseconds);
}

void MCPHTTPServer::setClock(MCPTools::Now now) {
    Worker* w = worker;
    QMetaObject::invokeMethod(w, [w, now = std::move(now)] { w->now = now; }, Qt::BlockingQueuedConnection);
}

void MCPHTTPServer::setHeadDeadline(int milliseconds) {
    worker->headDeadline.store(milliseconds);
}

int MCPHTTPServer::openConnections() const {
    return worker->open.load();
}

// The first failing check decides, in the order expectation, path, origin, host, method, key: a
// GET on a wrong path gets 404, not 405. Header names are looked up in lower case and must come
// that way.
MCPHTTPServer::PreflightResult MCPHTTPServer::preflight(const QString& method, const QString& requestPath,
                                                        const QMap<QString, QString>& headers, quint16 port,
                                                        const Authorize& authorize) {
    if (const auto expect = headers.constFind(QStringLiteral("expect")); expect != headers.constEnd()) {
        if (UnicodeText::lowercased(UnicodeText::trimmed(*expect)) != QLatin1String("100-continue"))
            return Response{417, std::nullopt, {}};
    }
    if (requestPath != path)
        return Response{404, std::nullopt, {}};
    const auto origin = headers.constFind(QStringLiteral("origin"));
    if (!HTTPRequestParser::isAllowedOrigin(origin == headers.constEnd() ? std::nullopt
                                                                         : std::optional<QString>(*origin)))
        return Response{403, std::nullopt, {}};
    const auto host = headers.constFind(QStringLiteral("host"));
    if (!HTTPRequestParser::isAllowedHost(host == headers.constEnd() ? std::nullopt : std::optional<QString>(*host),
                                          port))
        return Response{403, std::nullopt, {}};
    if (method != QLatin1String("POST"))
        return Response{405, std::nullopt, {{QStringLiteral("Allow"), QStringLiteral("POST")}}};
    const QString authorization = headers.value(QStringLiteral("authorization"));
    // The scheme is compared without regard to case, but the key is cut from the original text and
    // keeps its own. "bearer " has 7 characters, so "Bearer aB" gives "aB".
    if (authorization.toLower().startsWith(QLatin1String("bearer "))) {
        const QString key = UnicodeText::trimmed(authorization.mid(7));
        if (authorize) {
            if (std::optional<Context> context = authorize(key))
                return std::move(*context);
        }
    }
    // One answer for a missing header, another scheme, a key that authorize rejects and an absent
    // authorize function.
    return jsonError(401, MCPProtocol::unauthorizedCode, unauthorizedMessage,
                     {{QStringLiteral("WWW-Authenticate"), QStringLiteral("Bearer")}});
}

MCPHTTPServer::Response MCPHTTPServer::respond(const HTTPRequest& request, quint16 port, Database& database,
                                               const QString& version, const Authorize& authorize,
                                               const std::function<void()>& onChange, const MCPTools::Now& now) {
    PreflightResult checked = preflight(request.method, request.path, request.headers, port, authorize);
    if (auto* refusal = std::get_if<Response>(&checked))
        return std::move(*refusal);
    // Refers into checked, which therefore has to live as long as record does.
    const Context& context = std::get<Context>(checked);

    // Stays null when the body nests too deeply, and becomes a discarded value when parsing fails,
    // as exceptions are turned off. Neither is an object, nor is an array of messages, so all
    // three end in the same 400.
    MCPJson message;
    if (JsonNesting::isWithin(request.body, maxJsonDepth))
        message = MCPJson::parse(request.body.constBegin(), request.body.constEnd(), nullptr, false);
    if (!message.is_object())
        return jsonError(400, MCPProtocol::parseErrorCode, notOneMessage);

    const MCPTools tools(database, context.policy, now);
    bool didChange = false;
    const auto record = [&context](const MCPProtocol::CallRecord& call) {
        if (context.onCall)
            context.onCall(call);
    };
    const std::optional<MCPJson> reply = MCPProtocol::handle(message, tools, version, record, didChange);
    if (didChange && onChange)
        onChange();
    if (!reply)
        return Response{202, std::nullopt, {}};
    return Response{200, QByteArray::fromStdString(MCPProtocol::encode(*reply)), {}};
}

// Without a body the answer still says Content-Length: 0, so the client does not wait for one, but
// has no Content-Type. Connection: close matches send, which disconnects after this one answer.
QByteArray MCPHTTPServer::encode(const Response& response) {
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reason(response.status).toUtf8() + "\r\n";
    if (response.body)
        head += "Content-Type: application/json\r\n";
    head += "Content-Length: " + QByteArray::number(response.body ? response.body->size() : 0) + "\r\n";
    for (auto it = response.headers.cbegin(); it != response.headers.cend(); ++it)
        head += it.key().toUtf8() + ": " + it.value().toUtf8() + "\r\n";
    head += "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
    if (response.body)
        head += *response.body;
    return head;
}

// read may pass on a status chosen by the parser. One not listed here still gets a phrase, so the
// status line stays complete.
QString MCPHTTPServer::reason(int status) {
    switch (status) {
    case 200:
        return QStringLiteral("OK");
    case 202:
        return QStringLiteral("Accepted");
    case 400:
        return QStringLiteral("Bad Request");
    case 401:
        return QStringLiteral("Unauthorized");
    case 403:
        return QStringLiteral("Forbidden");
    case 404:
        return QStringLiteral("Not Found");
    case 405:
        return QStringLiteral("Method Not Allowed");
    case 413:
        return QStringLiteral("Payload Too Large");
    case 417:
        return QStringLiteral("Expectation Failed");
    case 431:
        return QStringLiteral("Request Header Fields Too Large");
    case 501:
        return QStringLiteral("Not Implemented");
    default:
        return QStringLiteral("Error");
    }
}
