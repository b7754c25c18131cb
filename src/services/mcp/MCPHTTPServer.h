#pragma once

#include "services/mcp/HTTPRequestParser.h"
#include "services/mcp/MCPPolicy.h"
#include "services/mcp/MCPProtocol.h"
#include "services/mcp/MCPTools.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QThread>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

class Database;
class QObject;

// The loopback HTTP/1.1 endpoint of the AI tool server: 127.0.0.1 only, one request per connection on "/mcp",
// checked before any tool runs, answered, closed. Listening, parsing and the tools run on a thread of the
// server's own; every callback is called there.
class MCPHTTPServer {
public:
    struct State {
        enum class Kind { stopped, running, failed };
        Kind kind = Kind::stopped;
        quint16 port = 0;     // running
        QString errorMessage; // failed

        static State stopped() { return {}; }
        static State running(quint16 port) { return {Kind::running, port, {}}; }
        static State failed(const QString& message) { return {Kind::failed, 0, message}; }
        bool operator==(const State&) const = default;
    };

    // What an accepted key yields.
    struct Context {
        QString clientName;
        MCPPolicy policy;
        std::function<void(const MCPProtocol::CallRecord&)> onCall;
    };

    struct Response {
        int status = 200;
        std::optional<QByteArray> body;
        QMap<QString, QString> headers; // extra fields, written in name order
    };

    using PreflightResult = std::variant<Context, Response>;
    using Authorize = std::function<std::optional<Context>(const QString& key)>;
    using StateHandler = std::function<void(const State&)>;

    static constexpr int connectionDeadlineMilliseconds = 30'000;
    // The request line and header fields must all arrive within this, or the connection is closed: a few slow
    // connections would otherwise hold every slot for the whole deadline above.
    static constexpr int headDeadlineMilliseconds = 5'000;
    static constexpr qint64 readChunkBytes = 65'536;
    // Connections past this many are closed at once; each holds a parser of up to 4 MiB.
    static constexpr int maxOpenConnections = 32;
    // JSON nested deeper than this is no message of ours, and its reply could not be written safely.
    static constexpr int maxJsonDepth = 256;
    static inline const QString path = QStringLiteral("/mcp");
    static inline const QString unauthorizedMessage =
        QStringLiteral("Unknown or revoked token. Copy a new configuration from Sorvanta → Settings → AI Tools.");
    static inline const QString notOneMessage = QStringLiteral("Expected one JSON-RPC message.");

    MCPHTTPServer(Database& database, QString version, Authorize authorize, std::function<void()> onChange);
    ~MCPHTTPServer();
    MCPHTTPServer(const MCPHTTPServer&) = delete;
    MCPHTTPServer& operator=(const MCPHTTPServer&) = delete;

    // Starts, or restarts on another port, listening; the outcome arrives through `stateChanged`.
    void start(quint16 port, StateHandler stateChanged);
    // Stops listening and reports `stopped` to the latest handler; open connections finish their request.
    void stop();

    // Tests change the deadlines of each connection and read the clock of the tools.
    void setConnectionDeadline(int milliseconds);
    void setHeadDeadline(int milliseconds);
    void setClock(MCPTools::Now now);
    // Connections being read or answered now (tests).
    int openConnections() const;

    // The checks before any tool runs, in their fixed order: Expect, path, Origin, Host (a loopback name with
    // `port`, the port the request came in on), method, bearer key.
    static PreflightResult preflight(const QString& method, const QString& path, const QMap<QString, QString>& headers,
                                     quint16 port, const Authorize& authorize);
    // The whole answer to one complete request that came in on `port`.
    static Response respond(const HTTPRequest& request, quint16 port, Database& database, const QString& version,
                            const Authorize& authorize, const std::function<void()>& onChange,
                            const MCPTools::Now& now);
    // Status line, fields and body, as written to the connection.
    static QByteArray encode(const Response& response);
    static QString reason(int status);

private:
    struct Worker;
    std::unique_ptr<QThread> thread;
    Worker* worker = nullptr; // lives on `thread`
};
