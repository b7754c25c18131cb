#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstddef>
#include <exception>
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
    };
    PgError(Kind kind, QByteArray sqlstate, QString message);
    Kind kind;
    QByteArray sqlstate;
    QString message;
    const char* what() const noexcept override { return text.c_str(); }

private:
    std::string text;
};

// A statement's result rows, read in binary.
class PgResult {
public:
    PgResult() = default;
    explicit PgResult(pg_result* result);
    int rows() const;
    bool isNull(int row, int column) const;
    QByteArray bytes(int row, int column) const;
    QString text(int row, int column) const;
    qint64 int8(int row, int column) const;
    qint32 int4(int row, int column) const;
    bool boolean(int row, int column) const;
    QByteArray uuid(int row, int column) const;           // 16 bytes; empty for NULL
    qint64 timestampMicros(int row, int column) const;    // microseconds since 1970-01-01 UTC

private:
    std::shared_ptr<pg_result> result;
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

    PgResult exec(const PgStatement& statement, const std::vector<PgParam>& params = {});
    // Runs one of the shipped schema files (several statements, no parameters).
    void runScript(const QByteArray& script);
    bool isOpen() const;
    bool usedPassword() const;

private:
    PgConnection(pg_conn* conn, PgInterrupt& interrupt);
    PgResult finish(bool binary);
    void wait(short events);
    pg_conn* conn;
    PgInterrupt& interrupt;
};
