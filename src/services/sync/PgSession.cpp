/*
 * Runs statements over libpq's non-blocking calls, so that the waiting is done in poll() with the
 * client's own deadlines. open() drives the connect step by step; exec() and runScript() send a
 * request and leave the reading to finish(), which gathers rows in a PgResult and enforces
 * PgBounds. PgParam writes values in binary and PgResult reads them back. PgInterrupt's descriptor
 * sits in the same poll() as the socket, so another thread can wake the wait; once triggered it
 * stays so until reset(), which must come before the next call. After a PgError, isOpen() tells
 * whether the connection can still be used.
 */
#include "services/sync/PgSession.h"

#include <QtEndian>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <libpq-fe.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace {

// PostgreSQL's fixed numbers for its built-in types. They go out with each parameter, so the
// server need not infer a type from the statement.
constexpr unsigned oidBytea = 17, oidInt8 = 20, oidInt4 = 23, oidText = 25, oidUuid = 2950;
constexpr unsigned oidTextArray = 1009, oidByteaArray = 1001, oidUuidArray = 2951;
// timestamptz counts from 2000-01-01; the cloud records count from 1970-01-01.
constexpr qint64 postgresEpochMicros = 946'684'800'000'000;

void appendBE32(QByteArray& out, qint32 v) {
    char b[4];
    qToBigEndian(v, b);
    out.append(b, 4);
}

// array_send's layout: dimensions, has-null flag, element type, then length and lower bound 1 per
// dimension, then each element as a 32-bit length (-1 for NULL) and its bytes. No elements: no dimension.
PgParam arrayParam(unsigned arrayOid, unsigned elementOid, const std::vector<std::optional<QByteArray>>& items) {
    // For the bytea array {"ab", NULL} the header is 1, 1, 17, 2, 1, then come 2 and the two
    // bytes, then -1: 20 + 6 + 4 = 30 bytes. An empty array is just 0, 0 and the type, 12 bytes.
    QByteArray out;
    bool hasNull = false;
    for (const auto& item : items)
        hasNull = hasNull || !item;
    appendBE32(out, items.empty() ? 0 : 1);
    appendBE32(out, hasNull ? 1 : 0);
    appendBE32(out, qint32(elementOid));
    if (!items.empty()) {
        appendBE32(out, qint32(items.size()));
        appendBE32(out, 1);
    }
    for (const auto& item : items) {
        appendBE32(out, item ? qint32(item->size()) : -1);
        if (item)
            out.append(*item);
    }
    return PgParam{arrayOid, out};
}

QString primaryMessage(const PGresult* r) {
    // An error that libpq raised itself may lack this field; then its whole message is used.
    const char* m = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
    return m ? QString::fromUtf8(m) : QString::fromUtf8(PQresultErrorMessage(r)).trimmed();
}

// libpq indents its hint lines with a tab, which a wrapped label shows as a wide gap: one line each, no indent.
QString connectionMessage(const PGconn* c) {
    QStringList lines = QString::fromUtf8(PQerrorMessage(c)).split(QLatin1Char('\n'));
    for (QString& line : lines)
        line = line.trimmed();
    lines.removeAll(QString());
    return lines.join(QLatin1Char('\n'));
}

} // namespace

PgParam PgParam::text(const QString& value) {
    return PgParam{oidText, value.toUtf8()};
}

PgParam PgParam::bytea(const QByteArray& value) {
    return PgParam{oidBytea, value};
}

PgParam PgParam::uuid(const std::optional<QByteArray>& value) {
    // A value that is not exactly 16 bytes is sent as NULL, since the binary uuid form has no
    // other length.
    if (!value || value->size() != 16)
        return null(oidUuid);
    return PgParam{oidUuid, *value};
}

PgParam PgParam::int4(qint32 value) {
    QByteArray out;
    appendBE32(out, value);
    return PgParam{oidInt4, out};
}

PgParam PgParam::int8(qint64 value) {
    char b[8];
    qToBigEndian(value, b);
    return PgParam{oidInt8, QByteArray(b, 8)};
}

PgParam PgParam::textArray(const QStringList& values) {
    std::vector<std::optional<QByteArray>> items;
    for (const QString& v : values)
        items.emplace_back(v.toUtf8());
    return arrayParam(oidTextArray, oidText, items);
}

PgParam PgParam::uuidArray(const std::vector<std::optional<QByteArray>>& values) {
    std::vector<std::optional<QByteArray>> items;
    // A wrong-sized item becomes NULL instead of being dropped, so the items after it keep their
    // positions.
    for (const auto& v : values)
        items.push_back(v && v->size() == 16 ? v : std::nullopt);
    return arrayParam(oidUuidArray, oidUuid, items);
}

PgParam PgParam::byteaArray(const std::vector<std::optional<QByteArray>>& values) {
    return arrayParam(oidByteaArray, oidBytea, values);
}

PgError::PgError(Kind k, QByteArray state, QString text_)
    : kind(k), sqlstate(std::move(state)), message(std::move(text_)) {
    // Built once and stored, because what() hands out a pointer that must stay valid as long as
    // the exception.
    text = (sqlstate.isEmpty() ? message : QString::fromLatin1(sqlstate) + QStringLiteral(": ") + message)
               .toStdString();
}

PgResult::PgResult(pg_result* r) {
    // Ownership passes to the shared pointer. Copies of a PgResult share the libpq result, and the
    // last one frees it through PQclear.
    results.emplace_back(r, PQclear);
    for (int i = 0; i < PQntuples(r); ++i)
        index.emplace_back(0, i);
}

void PgResult::append(pg_result* row) {
    results.emplace_back(row, PQclear);
    // Three results of one row each give the index (0,0), (1,0), (2,0); a single result of three
    // rows gives (0,0), (0,1), (0,2). Callers see rows 0 to 2 either way.
    for (int i = 0; i < PQntuples(row); ++i)
        index.emplace_back(int(results.size()) - 1, i);
}

int PgResult::rows() const {
    return int(index.size());
}

std::pair<const pg_result*, int> PgResult::locate(int row) const {
    // A row out of range gives a null result, which rowBytes() and isNull() test for before they
    // call libpq.
    if (row < 0 || row >= rows())
        return {nullptr, 0};
    return {results[size_t(index[size_t(row)].first)].get(), index[size_t(row)].second};
}

qint64 PgResult::rowBytes(int row) const {
    const auto [r, i] = locate(row);
    qint64 total = 0;
    for (int c = 0; r && c < PQnfields(r); ++c)
        total += PQgetlength(r, i, c);
    return total;
}

bool PgResult::isNull(int row, int column) const {
    const auto [r, i] = locate(row);
    // A row or column that does not exist counts as NULL. The typed readers go through bytes(), so
    // they inherit this and give an empty value, 0 or false.
    return !r || column < 0 || column >= PQnfields(r) || PQgetisnull(r, i, column);
}

QByteArray PgResult::bytes(int row, int column) const {
    if (isNull(row, column))
        return QByteArray();
    const auto [r, i] = locate(row);
    return QByteArray(PQgetvalue(r, i, column), PQgetlength(r, i, column));
}

QString PgResult::text(int row, int column) const {
    return QString::fromUtf8(bytes(row, column));
}

qint64 PgResult::int8(int row, int column) const {
    const QByteArray b = bytes(row, column);
    // The width must match exactly: an int4 column read here gives 0, not its value. NULL gives 0
    // as well, so use isNull() where the difference matters.
    return b.size() == 8 ? qFromBigEndian<qint64>(b.constData()) : 0;
}

qint32 PgResult::int4(int row, int column) const {
    const QByteArray b = bytes(row, column);
    return b.size() == 4 ? qFromBigEndian<qint32>(b.constData()) : 0;
}

bool PgResult::boolean(int row, int column) const {
    const QByteArray b = bytes(row, column);
    return b.size() == 1 && b.at(0) != 0;
}

QByteArray PgResult::uuid(int row, int column) const {
    const QByteArray b = bytes(row, column);
    return b.size() == 16 ? b : QByteArray();
}

qint64 PgResult::timestampMicros(int row, int column) const {
    // A server value of 1,000,000 is one second into 2000 and becomes 946,684,801,000,000.
    return int8(row, column) + postgresEpochMicros;
}

// Non-blocking, so that the read loop in reset() ends once the counter is empty.
PgInterrupt::PgInterrupt() : eventFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

PgInterrupt::~PgInterrupt() {
    if (eventFd >= 0)
        ::close(eventFd);
}

void PgInterrupt::trigger() {
    // Set before the write, so a thread woken by the descriptor already finds the flag.
    fired = true;
    const quint64 one = 1;
    // An eventfd takes exactly 8 bytes. The result can be ignored because the flag carries the
    // request and the polls wait a second at most before it is looked at again.
    [[maybe_unused]] const auto n = ::write(eventFd, &one, sizeof one);
}

void PgInterrupt::reset() {
    quint64 count = 0;
    // The first read takes the whole count and the next fails, which ends the loop. A count left
    // behind would make the next poll() return at once.
    while (::read(eventFd, &count, sizeof count) > 0) {
    }
    fired = false;
}

std::unique_ptr<PgConnection> PgConnection::open(const Keywords& keywords, PgInterrupt& interrupt, int timeoutMs) {
    // These hold pointers into keywords, which must stay alive until libpq has copied them. The
    // null entries added below mark the end of both lists.
    std::vector<const char*> keys, values;
    for (const auto& [k, v] : keywords) {
        keys.push_back(k.constData());
        values.push_back(v.constData());
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    // The 0 turns off expand_dbname, so a dbname that looks like a connection string is still
    // taken as a plain name.
    PGconn* c = PQconnectStartParams(keys.data(), values.data(), 0);
    if (!c)
        throw PgError(PgError::Kind::unreachable, {}, QStringLiteral("out of memory"));
    // Frees the connection on every throw below; release() at the end hands it to the
    // PgConnection.
    std::unique_ptr<PGconn, void (*)(PGconn*)> guard(c, PQfinish);
    if (PQstatus(c) == CONNECTION_BAD)
        throw PgError(PgError::Kind::refused, {}, connectionMessage(c));

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    bool reachedServer = false;
    // libpq asks that the first wait be for writing, as if PQconnectPoll had just said so.
    PostgresPollingStatusType state = PGRES_POLLING_WRITING;
    while (state != PGRES_POLLING_OK) {
        if (state == PGRES_POLLING_FAILED) {
            const QString message = connectionMessage(c);
            // Tested first, since the server's demand for a password would otherwise pass for a
            // plain refusal.
            if (PQconnectionNeedsPassword(c))
                throw PgError(PgError::Kind::needsPassword, {}, message);
            // A socket of the wrong user is someone else's server, not a network failure.
            if (!reachedServer && !message.contains(QLatin1String("requirepeer")))
                throw PgError(PgError::Kind::unreachable, {}, message);
            // The server's own refusals before a session exists carry no SQLSTATE; these few matter.
            QByteArray state;
            // Both states are rows of PgErrorMap's table, so a full or starting server is reported
            // as worth another try and not as a failed login.
            if (message.contains(QLatin1String("too many clients")) ||
                message.contains(QLatin1String("too many connections")))
                state = "53300";
            else if (message.contains(QLatin1String("starting up")) ||
                     message.contains(QLatin1String("shutting down")) ||
                     message.contains(QLatin1String("in recovery mode")))
                state = "57P03";
            throw PgError(state.isEmpty() ? PgError::Kind::refused : PgError::Kind::server, state, message);
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            throw PgError(PgError::Kind::unreachable, {}, QStringLiteral("timeout expired while connecting"));
        // The socket is asked for in each round, because libpq may open another one when it moves
        // on to the next address.
        pollfd fds[2] = {{PQsocket(c), short(state == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0},
                         {interrupt.fd(), POLLIN, 0}};
        const int ready = ::poll(fds, 2, int(std::min<qint64>(left, 1000)));
        if (interrupt.triggered())
            throw PgError(PgError::Kind::cancelled, {}, QStringLiteral("connect cancelled"));
        if (ready < 0 && errno != EINTR)
            throw PgError(PgError::Kind::unreachable, {}, QStringLiteral("poll failed"));
        // A timeout or a signal only leads back to the deadline check; PQconnectPoll must wait
        // until the socket is ready.
        if (ready <= 0)
            continue;
        state = PQconnectPoll(c);
        // These states come after the first connection step, so something answered at the address.
        // The flag stays set, and a later failure then counts as a refusal and not as unreachable.
        switch (PQstatus(c)) {
        case CONNECTION_MADE:
        case CONNECTION_AWAITING_RESPONSE:
        case CONNECTION_AUTH_OK:
        case CONNECTION_SSL_STARTUP:
        case CONNECTION_SETENV:
        case CONNECTION_OK:
            reachedServer = true;
            break;
        default:
            break;
        }
    }
    // Sending must never wait on a server that stopped reading: every wait is our own poll, with its deadline.
    PQsetnonblocking(c, 1);
    return std::unique_ptr<PgConnection>(new PgConnection(guard.release(), interrupt));
}

PgConnection::PgConnection(pg_conn* c, PgInterrupt& i) : conn(c), interrupt(i) {}

PgConnection::~PgConnection() {
    close();
}

void PgConnection::close() {
    if (conn)
        PQfinish(conn);
    // The null makes a second close() or the destructor do nothing, and makes exec() and
    // runScript() throw connectionLost.
    conn = nullptr;
}

bool PgConnection::isOpen() const {
    // PQstatus gives what libpq last saw; nothing is sent, so a server that has just gone may
    // still look open.
    return conn && PQstatus(conn) == CONNECTION_OK;
}

bool PgConnection::usedPassword() const {
    return conn && PQconnectionUsedPassword(conn);
}

PgResult PgConnection::exec(const PgStatement& statement, const std::vector<PgParam>& params,
                            const PgBounds& bounds) {
    if (!conn)
        throw PgError(PgError::Kind::connectionLost, {}, QStringLiteral("the connection was closed"));
    // Thrown before anything is sent, so the connection stays open and can be used again after
    // reset().
    if (interrupt.triggered())
        throw PgError(PgError::Kind::cancelled, {}, QStringLiteral("cancelled before sending"));
    std::vector<unsigned> types;
    std::vector<const char*> values;
    std::vector<int> lengths, formats;
    for (const auto& p : params) {
        types.push_back(p.oid);
        // A null pointer means SQL NULL. An empty value still has a pointer, with length 0, so the
        // two stay distinct.
        values.push_back(p.bytes ? p.bytes->constData() : nullptr);
        lengths.push_back(p.bytes ? int(p.bytes->size()) : 0);
        formats.push_back(1);
    }
    // The closing 1 asks for results in binary, which the fixed-width readers of PgResult depend
    // on.
    if (!PQsendQueryParams(conn, statement.sql(), int(params.size()), types.data(), values.data(), lengths.data(),
                           formats.data(), 1))
        throw PgError(PgError::Kind::connectionLost, {}, connectionMessage(conn));
    // Takes effect only between the send and the first PQgetResult; otherwise libpq would hold the
    // whole answer before a bound is checked.
    PQsetSingleRowMode(conn);
    return finish(bounds);
}

void PgConnection::runScript(const QByteArray& script) {
    if (!conn)
        throw PgError(PgError::Kind::connectionLost, {}, QStringLiteral("the connection was closed"));
    // PQsendQuery accepts several statements in one string, which PQsendQueryParams does not.
    if (!PQsendQuery(conn, script.constData()))
        throw PgError(PgError::Kind::connectionLost, {}, connectionMessage(conn));
    PQsetSingleRowMode(conn);
    finish(PgBounds());
}

void pgRequestCancel(pg_conn* conn) {
    // Each waits until the server closes its end; a frozen server could hold many, so a few at most.
    static std::atomic<int> waiting{0};
    // The cancel object has its own copy of the server's address and key, so the thread can go on
    // after the connection is closed.
    PGcancel* cancel = conn ? PQgetCancel(conn) : nullptr;
    if (!cancel)
        return;
    // fetch_add gives the count before adding: with four waiting, the fifth sees 4, takes its own
    // count back and sends nothing. The caller's grace period still ends its wait.
    if (waiting.fetch_add(1) >= 4) {
        --waiting;
        PQfreeCancel(cancel);
        return;
    }
    std::thread([cancel] {
        char message[256];
        PQcancel(cancel, message, sizeof message);
        PQfreeCancel(cancel);
        --waiting;
    }).detach();
}

PgResult PgConnection::finish(const PgBounds& bounds) {
    using Clock = std::chrono::steady_clock;
    using std::chrono::milliseconds;
    // Start of the silence clock; it moves on when the request is fully sent, when a row arrives
    // or when the socket shows activity.
    auto lastMoved = Clock::now();
    std::optional<Clock::time_point> sentAt, cancelledAt;
    PgResult kept;
    qint64 bytes = 0;
    std::optional<PgError> failure;
    bool answered = false; // the answer was read to its end; the connection is ready for the next statement
    const auto refuse = [](const QString& what) { return PgError(PgError::Kind::overLimit, {}, what); };
    try {
        for (;;) {
            // sentAt stays empty until the last byte is out, and the answer's own time limit
            // starts only then.
            if (!sentAt) {
                const int flushed = PQflush(conn);
                if (flushed < 0)
                    throw PgError(PgError::Kind::connectionLost, {}, connectionMessage(conn));
                if (flushed == 0)
                    lastMoved = *(sentAt = Clock::now());
            }
            // Called while the request is still going out too: a server waiting for its output to
            // be taken might otherwise stop reading, and both sides would wait.
            if (!PQconsumeInput(conn))
                throw PgError(PgError::Kind::connectionLost, {}, connectionMessage(conn));
            while (!PQisBusy(conn)) {
                PGresult* r = PQgetResult(conn);
                if (!r) {
                    answered = true;
                    // Thrown only after the answer's end, so answered is true and the connection
                    // stays open. The ROLLBACK in PgSchema relies on this.
                    if (failure)
                        throw *failure;
                    return kept;
                }
                const auto status = PQresultStatus(r);
                // In single-row mode each statement's rows end with an empty PGRES_TUPLES_OK. The
                // second test takes in rows that come together in one result.
                if (status == PGRES_SINGLE_TUPLE || (status == PGRES_TUPLES_OK && PQntuples(r) > 0)) {
                    lastMoved = Clock::now();
                    const int first = kept.rows();
                    // Added before the checks, so kept already owns the result and frees it if one
                    // of them throws.
                    kept.append(r);
                    for (int row = first; row < kept.rows(); ++row) {
                        const qint64 size = kept.rowBytes(row);
                        bytes += size;
                        // With maxRows at 1,000, row index 1,000 is the 1,001st row and is
                        // refused.
                        if (row + 1 > bounds.maxRows)
                            throw refuse(QStringLiteral("more than %1 rows").arg(bounds.maxRows));
                        if (size > bounds.maxRowBytes)
                            throw refuse(QStringLiteral("a row of more than %1 bytes")
                                             .arg(bounds.maxRowBytes));
                        if (bytes > bounds.maxBytes)
                            throw refuse(
                                QStringLiteral("more than %1 bytes in all").arg(bounds.maxBytes));
                        if (bounds.check)
                            bounds.check(kept, row);
                    }
                    continue;
                }
                if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) {
                    PQclear(r);
                    continue;
                }
                // The first error is kept, and results after it are still read so that the
                // connection becomes ready again.
                if (!failure) {
                    const char* s = PQresultErrorField(r, PG_DIAG_SQLSTATE);
                    const QByteArray state = s ? QByteArray(s) : QByteArray();
                    PgError::Kind kind = PgError::Kind::server;
                    // Without a SQLSTATE the error is libpq's own and not the server's answer.
                    // 57014 also stands for statement_timeout, so it counts as our cancel only if
                    // one was requested.
                    if (PQstatus(conn) == CONNECTION_BAD || state.isEmpty())
                        kind = PgError::Kind::connectionLost;
                    else if (cancelledAt && state == "57014")
                        kind = PgError::Kind::cancelled;
                    failure = PgError(kind, state, primaryMessage(r));
                }
                PQclear(r);
                if (PQstatus(conn) == CONNECTION_BAD)
                    throw *failure;
            }

            const auto now = Clock::now();
            // The earliest limit wins. With the default limits, a request sent at 0 s, last
            // activity at 20 s and a cancel at 21 s give 50, 150 and 26, so the wait ends at 26 s.
            auto deadline = lastMoved + milliseconds(limits.silenceMs);
            if (sentAt)
                deadline = std::min(deadline, *sentAt + milliseconds(limits.answerMs));
            if (cancelledAt)
                deadline = std::min(deadline, *cancelledAt + milliseconds(limits.cancelGraceMs));
            const auto left = std::chrono::duration_cast<milliseconds>(deadline - now).count();
            if (left <= 0) {
                // Past the grace period the caller still hears of a cancel, not a timeout, though
                // the connection is closed.
                if (cancelledAt)
                    throw PgError(PgError::Kind::cancelled, {}, QStringLiteral("cancelled"));
                throw PgError(PgError::Kind::timedOut, {},
                              QStringLiteral("nothing came for %1 s")
                                  .arg(std::chrono::duration<double>(now - lastMoved).count(), 0, 'g', 2));
            }
            // Writability is asked for only while bytes remain to be sent, since an idle socket is
            // nearly always writable and poll() would spin. After a cancel the interrupt's
            // descriptor is left out for the same reason: it stays readable until reset().
            pollfd fds[2] = {{PQsocket(conn), short(POLLIN | (sentAt ? 0 : POLLOUT)), 0},
                             {interrupt.fd(), POLLIN, 0}};
            // SSL may hold bytes the socket no longer shows: never wait long before reading again.
            const int ready = ::poll(fds, cancelledAt ? 1 : 2, int(std::min<qint64>(left, 1000)));
            if (ready < 0 && errno != EINTR)
                throw PgError(PgError::Kind::connectionLost, {}, QStringLiteral("poll failed"));
            // Room to write counts as activity too, so a long upload is not taken for silence.
            if (ready > 0 && fds[0].revents != 0)
                lastMoved = Clock::now();
            if (!cancelledAt && interrupt.triggered()) {
                // The server's error for the cancelled statement then ends this wait.
                pgRequestCancel(conn);
                // The loop goes on reading: if the server's error and the end of the answer arrive
                // within the grace period, the connection survives the cancel.
                cancelledAt = Clock::now();
            }
        }
    } catch (...) {
        // A statement broken off mid-answer leaves nothing to take up on this connection: the server is asked to
        // end it (unless it is gone, or already asked) and the connection is closed.
        if (!answered) {
            // Must come before close(), because the cancel request is made from the open
            // connection.
            if (conn && !cancelledAt && PQstatus(conn) == CONNECTION_OK)
                pgRequestCancel(conn);
            close();
        }
        throw;
    }
}
