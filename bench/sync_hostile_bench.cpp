// The sync client against a hostile or hung server: a throwaway local PostgreSQL (started by the bench, TLS as in
// the product) whose page function is replaced. For each case, the time from the fetch's start to its failure and
// the process's peak memory (VmHWM), each case in a process of its own so that one case's peak hides no other's.
//
//   sync_hostile_bench [--rows N] [--field-mb M] [--cap-seconds S]
//     page:    a page of N rows (3,000,000) where 200 were asked for
//     fields:  three records of M MB (200) each
//     redefined: the same three records, on a login whose search_path puts first a schema of the server's own
//              where octet_length always says 1
//     sleeps:  a page function that sleeps (600 s)
//     stopped: the server's process for the session stopped (SIGSTOP), resumed after S seconds (90) at the latest
#include "support/BenchOptions.h"

#include "services/sync/PgCloudService.h"
#include "services/sync/postgres/PgTestServer.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
const CloudZoneId zone{QStringLiteral("SorvantaZone")};

qint64 statusKb(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

struct Sink : ZoneChangeSink {
    int records = 0;
    void changed(const std::variant<CloudRecord, CloudError>&) override { ++records; }
    void deleted(const QString&, const QString&) override {}
    void zoneResult(const CloudZoneId&, const std::variant<QByteArray, CloudError>&, bool) override {}
};

// One case, in this process: prints "name seconds peak-MB baseline-MB outcome".
int runCase(const QString& name, int rows, int fieldMb, int capSeconds) {
    PgTestServer& server = PgTestServer::shared();
    if (!server.problem().isEmpty()) {
        std::fprintf(stderr, "no server: %s\n", qPrintable(server.problem()));
        return 1;
    }
    QTemporaryDir staging;
    PgCloudService::Options options;
    options.stagingFolder = staging.path();
    const bool redefined = name == QLatin1String("redefined");
    if (redefined)
        server.admin().runScript(
            "CREATE SCHEMA evil; GRANT USAGE ON SCHEMA evil TO PUBLIC;"
            " CREATE FUNCTION evil.octet_length(bytea) RETURNS integer LANGUAGE sql IMMUTABLE AS 'SELECT 1';"
            " CREATE FUNCTION evil.octet_length(text) RETURNS integer LANGUAGE sql IMMUTABLE AS 'SELECT 1';"
            " ALTER ROLE alice SET search_path = evil, pg_catalog");
    PgCloudService service([&server] { return server.settingsFor(QStringLiteral("alice")); }, server.passwords(),
                           options);
    service.ensureZone(zone);
    QByteArray body;
    if (name == QLatin1String("page"))
        body = "SELECT 'r' || g, 'Clip', false, gen_random_uuid(), g::int8, '\\x'::bytea, now(), now(), false"
               " FROM generate_series(1, " +
               QByteArray::number(rows) + ") g";
    else if (name == QLatin1String("fields") || redefined)
        body = "SELECT 'r' || g, 'Clip', false, gen_random_uuid(), g::int8, convert_to(repeat('x', " +
               QByteArray::number(qint64(fieldMb) * 1000 * 1000) +
               "), 'UTF8'), now(), now(), false"
               " FROM generate_series(1, 3) g";
    else if (name == QLatin1String("sleeps"))
        body = "SELECT 'r'::text, 'Clip'::text, false, gen_random_uuid(), 1::int8, '\\x'::bytea, now(), now(), false"
               " FROM pg_sleep(600)";
    if (!body.isEmpty())
        server.admin().runScript(PgTestServer::pageFunction(body));

    std::atomic<bool> done{false};
    std::thread watchdog;
    const qint64 backend = server.syncBackend(QStringLiteral("alice"));
    if (name == QLatin1String("stopped")) {
        ::kill(pid_t(backend), SIGSTOP);
        watchdog = std::thread([&] {
            const auto until = Clock::now() + std::chrono::seconds(capSeconds);
            while (!done && Clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ::kill(pid_t(backend), SIGCONT);
        });
    }
    const qint64 baseline = statusKb("VmRSS:");
    Sink sink;
    const auto start = Clock::now();
    const std::optional<CloudError> error = service.fetchZoneChanges(zone, std::nullopt, 200, sink);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    done = true;
    if (watchdog.joinable())
        watchdog.join();
    const QString outcome = error ? QStringLiteral("error %1: %2").arg(error->code).arg(error->description.left(90))
                                  : QStringLiteral("%1 records delivered").arg(sink.records);
    std::printf("%-9s %9.2f s %9.1f MB %9.1f MB  %s\n", qPrintable(name), seconds, statusKb("VmHWM:") / 1024.0,
                baseline / 1024.0, qPrintable(outcome));
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rows = intOption(argc, argv, "--rows", 3'000'000);
    const int fieldMb = intOption(argc, argv, "--field-mb", 200);
    const int capSeconds = intOption(argc, argv, "--cap-seconds", 90);
    for (int i = 1; i + 1 < argc; ++i)
        if (qstrcmp(argv[i], "--case") == 0)
            return runCase(QString::fromLocal8Bit(argv[i + 1]), rows, fieldMb, capSeconds);

    std::printf("case        to failure   peak (VmHWM)  before fetch  outcome\n");
    std::fflush(stdout);
    for (const char* name : {"page", "fields", "redefined", "sleeps", "stopped"}) {
        QProcess one;
        one.setProcessChannelMode(QProcess::ForwardedChannels);
        one.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--case"), QString::fromLatin1(name), QStringLiteral("--rows"), QString::number(rows),
                   QStringLiteral("--field-mb"), QString::number(fieldMb), QStringLiteral("--cap-seconds"),
                   QString::number(capSeconds)});
        if (!one.waitForFinished(-1) || one.exitCode() != 0)
            return 1;
    }
    return 0;
}
