#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct pg_conn;
struct pg_result;

// One statement of the sync server. Only a string literal makes one (the constructor runs at compile
// time), so no statement can be put together from data: every value travels as a bound parameter.
class PgStatement {
public:
    template <std::size_t N> consteval PgStatement(const char (&text)[N]) : text_(text) {}
    const char* sql() const { return text_; }

private:
    const char* text_;
};

// A bound parameter in PostgreSQL's binary form; no bytes = SQL NULL.
struct PgParam {
    unsigned oid = 0;
    std::optional<QByteArray> bytes;

    static PgParam null(unsigned oid) { return PgParam{oid, std::nullopt}; }
    static PgParam text(const QString& value);
    static PgParam bytea(const QByteArray& value);
    static PgParam uuid(const std::optional<QByteArray>& sixteenBytes);
    static PgParam int4(qint32 value);
    static PgParam int8(qint64 value);
    static PgParam textArray(const QStringList& values);
    static PgParam uuidArray(const std::vector<std::optional<QByteArray>>& values);
    static PgParam byteaArray(const std::vector<std::optional<QByteArray>>& values);
};

// What went wrong, in the terms the error mapping needs. The message is libpq's or the server's
// primary message only: never the detail, hint or statement, which may hold row contents.
class PgError : public std::exception {
public:
    enum class Kind {
        server,        // the server answered with an error (sqlstate set)
        connectionLost,// the connection broke during a statement; its outcome is unknown
        unreachable,   // no connection could be made (DNS, refused, timeout)
        refused,       // reached the server, but TLS or the login was refused
        needsPassword, // the server asked for a password and none was given
        cancelled,     // our own cancel ended the call
        timedOut,      // the server went silent past our own deadline; the connection was closed
        overLimit,     // the answer passed what the statement may bring back; the connection was closed
    };
    PgError(Kind kind, QByteArray sqlstate, QString message);
    Kind kind;
    QByteArray sqlstate;
    QString message;
    const char* what() const noexcept override { return text.c_str(); }

private:
    std::string text;
};

// A statement's result rows, read in binary, one libpq result per row.
class PgResult {
public:
    PgResult() = default;
    explicit PgResult(pg_result* result);
    void append(pg_result* row); // a result of one row, owned from here on
    int rows() const;
    qint64 rowBytes(int row) const; // the bytes of the row's values
    bool isNull(int row, int column) const;
    QByteArray bytes(int row, int column) const;
    QString text(int row, int column) const;
    qint64 int8(int row, int column) const;
    qint32 int4(int row, int column) const;
    bool boolean(int row, int column) const;
    QByteArray uuid(int row, int column) const;           // 16 bytes; empty for NULL
    qint64 timestampMicros(int row, int column) const;    // microseconds since 1970-01-01 UTC

private:
    // The row's libpq result and its row index within it.
    std::pair<const pg_result*, int> locate(int row) const;
    std::vector<std::shared_ptr<pg_result>> results;
    std::vector<std::pair<int, int>> index; // per row: result, row within it
};

// What one statement may bring back. Rows are read one at a time as they arrive and each is checked before the
// next is read; at the first that passes a bound the connection is closed, so a server cannot make this client
// hold more than one row past them.
struct PgBounds {
    int maxRows = 1'000;
    qint64 maxRowBytes = 40LL * 1024 * 1024;
    qint64 maxBytes = 256LL * 1024 * 1024;
    // Called after each row is added, with the rows so far; throws to refuse the answer.
    std::function<void(const PgResult& rows, int row)> check;
};

// How long the client waits on its server, whatever the server's own timeouts are.
struct PgDeadlines {
    int silenceMs = 30'000;     // no byte moving either way while a statement is in flight
    int answerMs = 150'000;     // from the request's last byte to the end of its answer
    int cancelGraceMs = 5'000;  // after our cancel request, for the statement's own end
};

// Lets another thread end the call in flight: a connect in progress, or a statement (by asking the
// server to cancel it). Armed for one call at a time.
class PgInterrupt {
public:
    PgInterrupt();
    ~PgInterrupt();
    PgInterrupt(const PgInterrupt&) = delete;
    PgInterrupt& operator=(const PgInterrupt&) = delete;
    void trigger(); // any thread
    void reset();
    bool triggered() const { return fired.load(); }
    int fd() const { return eventFd; }

private:
    int eventFd = -1;
    std::atomic<bool> fired{false};
};

// One connection to the sync server. Blocking calls that wait in poll() so that the interrupt can end
// them; used from one thread at a time.
class PgConnection {
public:
    using Keywords = std::vector<std::pair<QByteArray, QByteArray>>;

    // Connects without ever parsing a value as a connection string. Throws PgError.
    static std::unique_ptr<PgConnection> open(const Keywords& keywords, PgInterrupt& interrupt, int timeoutMs);
    ~PgConnection();

    PgResult exec(const PgStatement& statement, const std::vector<PgParam>& params = {},
                  const PgBounds& bounds = PgBounds());
    // Runs one of the shipped schema files (several statements, no parameters).
    void runScript(const QByteArray& script);
    bool isOpen() const;
    bool usedPassword() const;
    void setDeadlines(const PgDeadlines& deadlines) { limits = deadlines; }
    // Closes the connection now; every later call fails as a lost connection.
    void close();

private:
    PgConnection(pg_conn* conn, PgInterrupt& interrupt);
    PgResult finish(const PgBounds& bounds);
    pg_conn* conn;
    PgInterrupt& interrupt;
    PgDeadlines limits;
};

// Asks the server to end the statement in flight, on a thread of its own: libpq's cancel request waits for the
// server without a time limit. Returns at once.
void pgRequestCancel(pg_conn* conn);
