#include "services/sync/PgSession.h"

#include <QtEndian>
#include <chrono>
#include <libpq-fe.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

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
    for (const auto& v : values)
        items.push_back(v && v->size() == 16 ? v : std::nullopt);
    return arrayParam(oidUuidArray, oidUuid, items);
}

PgParam PgParam::byteaArray(const std::vector<std::optional<QByteArray>>& values) {
    return arrayParam(oidByteaArray, oidBytea, values);
}

PgError::PgError(Kind k, QByteArray state, QString text_)
    : kind(k), sqlstate(std::move(state)), message(std::move(text_)) {
    text = (sqlstate.isEmpty() ? message : QString::fromLatin1(sqlstate) + QStringLiteral(": ") + message)
               .toStdString();
}

PgResult::PgResult(pg_result* r) : result(r, PQclear) {}

int PgResult::rows() const {
    return result ? PQntuples(result.get()) : 0;
}

bool PgResult::isNull(int row, int column) const {
    return !result || PQgetisnull(result.get(), row, column);
}

QByteArray PgResult::bytes(int row, int column) const {
    if (isNull(row, column))
        return QByteArray();
    return QByteArray(PQgetvalue(result.get(), row, column), PQgetlength(result.get(), row, column));
}

QString PgResult::text(int row, int column) const {
    return QString::fromUtf8(bytes(row, column));
}

qint64 PgResult::int8(int row, int column) const {
    const QByteArray b = bytes(row, column);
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
    return int8(row, column) + postgresEpochMicros;
}

PgInterrupt::PgInterrupt() : eventFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

PgInterrupt::~PgInterrupt() {
    if (eventFd >= 0)
        ::close(eventFd);
}

void PgInterrupt::trigger() {
    fired = true;
    const quint64 one = 1;
    [[maybe_unused]] const auto n = ::write(eventFd, &one, sizeof one);
}

void PgInterrupt::reset() {
    quint64 count = 0;
    while (::read(eventFd, &count, sizeof count) > 0) {
    }
    fired = false;
}

std::unique_ptr<PgConnection> PgConnection::open(const Keywords& keywords, PgInterrupt& interrupt, int timeoutMs) {
    std::vector<const char*> keys, values;
    for (const auto& [k, v] : keywords) {
        keys.push_back(k.constData());
        values.push_back(v.constData());
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    PGconn* c = PQconnectStartParams(keys.data(), values.data(), 0);
    if (!c)
        throw PgError(PgError::Kind::unreachable, {}, QStringLiteral("out of memory"));
    std::unique_ptr<PGconn, void (*)(PGconn*)> guard(c, PQfinish);
    if (PQstatus(c) == CONNECTION_BAD)
        throw PgError(PgError::Kind::refused, {}, connectionMessage(c));

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    bool reachedServer = false;
    PostgresPollingStatusType state = PGRES_POLLING_WRITING;
    while (state != PGRES_POLLING_OK) {
        if (state == PGRES_POLLING_FAILED) {
            const QString message = connectionMessage(c);
            if (PQconnectionNeedsPassword(c))
                throw PgError(PgError::Kind::needsPassword, {}, message);
            // A socket of the wrong user is someone else's server, not a network failure.
            if (!reachedServer && !message.contains(QLatin1String("requirepeer")))
                throw PgError(PgError::Kind::unreachable, {}, message);
            // The server's own refusals before a session exists carry no SQLSTATE; these few matter.
            QByteArray state;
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
        pollfd fds[2] = {{PQsocket(c), short(state == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0},
                         {interrupt.fd(), POLLIN, 0}};
        const int ready = ::poll(fds, 2, int(std::min<qint64>(left, 1000)));
        if (interrupt.triggered())
            throw PgError(PgError::Kind::cancelled, {}, QStringLiteral("connect cancelled"));
        if (ready < 0 && errno != EINTR)
            throw PgError(PgError::Kind::unreachable, {}, QStringLiteral("poll failed"));
        if (ready <= 0)
            continue;
        state = PQconnectPoll(c);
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
    return std::unique_ptr<PgConnection>(new PgConnection(guard.release(), interrupt));
}

PgConnection::PgConnection(pg_conn* c, PgInterrupt& i) : conn(c), interrupt(i) {}

PgConnection::~PgConnection() {
    PQfinish(conn);
}

bool PgConnection::isOpen() const {
    return PQstatus(conn) == CONNECTION_OK;
}

bool PgConnection::usedPassword() const {
    return PQconnectionUsedPassword(conn);
}

PgResult PgConnection::exec(const PgStatement& statement, const std::vector<PgParam>& params) {
    if (interrupt.triggered())
        throw PgError(PgError::Kind::cancelled, {}, QStringLiteral("cancelled before sending"));
    std::vector<unsigned> types;
    std::vector<const char*> values;
    std::vector<int> lengths, formats;
    for (const auto& p : params) {
        types.push_back(p.oid);
        values.push_back(p.bytes ? p.bytes->constData() : nullptr);
        lengths.push_back(p.bytes ? int(p.bytes->size()) : 0);
        formats.push_back(1);
    }
    if (!PQsendQueryParams(conn, statement.sql(), int(params.size()), types.data(), values.data(), lengths.data(),
                           formats.data(), 1))
        throw PgError(PgError::Kind::connectionLost, {}, connectionMessage(conn));
    return finish(true);
}

void PgConnection::runScript(const QByteArray& script) {
    if (!PQsendQuery(conn, script.constData()))
        throw PgError(PgError::Kind::connectionLost, {}, connectionMessage(conn));
    finish(false);
}

PgResult PgConnection::finish(bool) {
    bool cancelSent = false;
    PgResult kept;
    std::optional<PgError> failure;
    for (;;) {
        int flushed;
        while ((flushed = PQflush(conn)) == 1) {
            pollfd fd{PQsocket(conn), POLLIN | POLLOUT, 0};
            ::poll(&fd, 1, 1000);
            if ((fd.revents & POLLIN) && !PQconsumeInput(conn))
                break;
        }
        if (flushed < 0 || !PQconsumeInput(conn))
            throw PgError(PgError::Kind::connectionLost, {}, connectionMessage(conn));
        while (!PQisBusy(conn)) {
            PGresult* r = PQgetResult(conn);
            if (!r) {
                if (failure)
                    throw *failure;
                return kept;
            }
            const auto status = PQresultStatus(r);
            if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) {
                kept = PgResult(r);
                continue;
            }
            if (!failure) {
                const char* s = PQresultErrorField(r, PG_DIAG_SQLSTATE);
                const QByteArray state = s ? QByteArray(s) : QByteArray();
                PgError::Kind kind = PgError::Kind::server;
                if (PQstatus(conn) == CONNECTION_BAD || state.isEmpty())
                    kind = PgError::Kind::connectionLost;
                else if (cancelSent && state == "57014")
                    kind = PgError::Kind::cancelled;
                failure = PgError(kind, state, primaryMessage(r));
            }
            PQclear(r);
            if (PQstatus(conn) == CONNECTION_BAD)
                throw *failure;
        }
        pollfd fds[2] = {{PQsocket(conn), POLLIN, 0}, {interrupt.fd(), POLLIN, 0}};
        const int ready = ::poll(fds, cancelSent ? 1 : 2, 1000);
        if (ready < 0 && errno != EINTR)
            throw PgError(PgError::Kind::connectionLost, {}, QStringLiteral("poll failed"));
        if (!cancelSent && interrupt.triggered()) {
            // Ask the server to end the statement; its error result then ends this wait.
            if (PGcancel* cancel = PQgetCancel(conn)) {
                char message[256];
                PQcancel(cancel, message, sizeof message);
                PQfreeCancel(cancel);
            }
            cancelSent = true;
        }
    }
}
