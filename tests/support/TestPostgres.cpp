/*
 * Sets up and runs a private PostgreSQL server by calling the command-line tools. The constructor
 * finds the programs, makes a folder, certificates and a password, creates the cluster and then
 * tries to start it. `run` is the one place where processes are launched, and `runAsServer` puts a
 * change of user in front of it when needed. Failures leave their reason in `failure` and `pid` at
 * 0, which is what `running` looks at. `start` and `stop` work on the same folder and port, so a
 * restart keeps the data.
 */
#include "support/TestPostgres.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

namespace {

// The newest installed server's programs (Debian keeps them out of PATH).
QString findServerBin() {
    const QDir root(QStringLiteral("/usr/lib/postgresql"));
    QStringList versions = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Compared as numbers, so 16 comes before 9, which text order would reverse. A name that is
    // not a number counts as 0 and goes last.
    std::sort(versions.begin(), versions.end(), [](const QString& a, const QString& b) { return a.toInt() > b.toInt(); });
    for (const QString& v : versions)
        if (QFile::exists(root.filePath(v + QStringLiteral("/bin/initdb"))))
            return root.filePath(v + QStringLiteral("/bin"));
    return QString();
}

// False when the user does not exist or the owner cannot be changed.
bool chownTo(const QString& path, const QString& user) {
    const passwd* pw = getpwnam(user.toLocal8Bit().constData());
    return pw && ::chown(QFile::encodeName(path).constData(), pw->pw_uid, pw->pw_gid) == 0;
}

} // namespace

// The steps depend on each other, so the first one that fails sets `failure` and returns, and the
// server is never started.
TestPostgres::TestPostgres() {
    binFolder = findServerBin();
    if (binFolder.isEmpty()) {
        failure = QStringLiteral("no PostgreSQL server programs under /usr/lib/postgresql (scripts/install-deps)");
        return;
    }
    // A short path: the server's socket path must stay under about 107 bytes.
    dir = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/sv-pg-XXXXXX"));
    if (!dir->isValid()) {
        failure = QStringLiteral("cannot make a temporary folder");
        return;
    }
    // initdb refuses to run as root.
    if (geteuid() == 0)
        serverUser = getpwnam("postgres") ? QStringLiteral("postgres") : QStringLiteral("nobody");
    const QString t = dir->path();
    // A random 64-bit number in hexadecimal, so up to 16 digits with nothing to quote in the
    // connection string.
    password = QString::number(QRandomGenerator::system()->generate64(), 16);

    auto openssl = [&](const QStringList& args) { return run(QStringList{QStringLiteral("openssl")} + args); };
    // Clients connect by IP address with `verify-full`, so the certificate has to name that
    // address.
    QFile san(t + QStringLiteral("/san.ext"));
    if (!san.open(QIODevice::WriteOnly) || san.write("subjectAltName=IP:127.0.0.1\n") < 0) {
        failure = QStringLiteral("cannot write the certificate extension file");
        return;
    }
    san.close();
    const QStringList ec{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                         QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    // Four calls, in an order that matters: the CA's key and certificate, the unrelated CA, the
    // server's key and signing request, and last the server certificate, which the first CA signs.
    // The chain stops at the first failure, so `failure` holds that command's output.
    const bool certificates =
        openssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec +
                QStringList{QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                            QStringLiteral("/CN=sorvanta-test-ca"), QStringLiteral("-keyout"), t + "/ca.key",
                            QStringLiteral("-out"), t + "/ca.crt"}) &&
        openssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec +
                QStringList{QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                            QStringLiteral("/CN=sorvanta-other-ca"), QStringLiteral("-keyout"), t + "/other.key",
                            QStringLiteral("-out"), t + "/other.crt"}) &&
        openssl(QStringList{QStringLiteral("req")} + ec +
                QStringList{QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-keyout"),
                            t + "/server.key", QStringLiteral("-out"), t + "/server.csr"}) &&
        openssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), t + "/server.csr",
                 QStringLiteral("-CA"), t + "/ca.crt", QStringLiteral("-CAkey"), t + "/ca.key",
                 QStringLiteral("-CAcreateserial"), QStringLiteral("-days"), QStringLiteral("2"),
                 QStringLiteral("-extfile"), t + "/san.ext", QStringLiteral("-out"), t + "/server.crt"});
    if (!certificates) {
        failure = QStringLiteral("openssl could not make the test certificates: ") + failure;
        return;
    }
    QFile pw(t + QStringLiteral("/pw"));
    if (!pw.open(QIODevice::WriteOnly) || pw.write(password.toUtf8() + '\n') < 0) {
        failure = QStringLiteral("cannot write the password file");
        return;
    }
    // Closing writes out the buffered password before initdb reads it.
    pw.close();
    // PostgreSQL refuses a private key that other users can read.
    QFile::setPermissions(t + "/server.key", QFile::ReadOwner | QFile::WriteOwner);
    if (!serverUser.isEmpty()) {
        // The folder itself is in the list because a QTemporaryDir is open to its owner only, and
        // the server has to create its data, log and socket there.
        for (const QString& f : {t, t + "/server.key", t + "/server.crt", t + "/pw"}) {
            if (!chownTo(f, serverUser)) {
                failure = QStringLiteral("cannot hand %1 to %2").arg(f, serverUser);
                return;
            }
        }
    }
    // The administrator gets the password from the file, and `scram-sha-256` makes connections
    // over the network and the socket ask for it.
    if (!runAsServer({binFolder + "/initdb", "-D", t + "/data", "-U", adminUser(), "--auth=scram-sha-256",
                      "--pwfile=" + t + "/pw", "-E", "UTF8", "--no-locale", "--no-sync"})) {
        failure = QStringLiteral("initdb failed: ") + failure;
        return;
    }
    // Only initdb needs the password file; the tests read the password from memory.
    QFile::remove(t + "/pw");
    // The random port may be taken, so up to five are tried, each from 20000 to 60999. If none
    // works, `failure` keeps the reason of the last attempt.
    for (int attempt = 0; attempt < 5 && !running(); ++attempt) {
        serverPort = int(QRandomGenerator::system()->bounded(20000, 61000));
        start();
    }
}

// `-w` makes pg_ctl wait until the server accepts connections, for at most 30 seconds. Syncing to
// disk is turned off for speed, since the cluster does not have to survive a crash.
bool TestPostgres::start() {
    const QString t = dir->path();
    const QString options = QStringLiteral("-c listen_addresses=127.0.0.1 -p %1 -c unix_socket_directories=%2 "
                                           "-c ssl=on -c ssl_cert_file=%2/server.crt -c ssl_key_file=%2/server.key "
                                           "-c fsync=off -c full_page_writes=off -c synchronous_commit=off")
                                .arg(serverPort)
                                .arg(t);
    if (!runAsServer({binFolder + "/pg_ctl", "-D", t + "/data", "-l", t + "/server.log", "-w", "-t", "30", "-o",
                      options, "start"})) {
        // pg_ctl says little about the cause, so the last 2000 bytes of the server's log are added
        // to its output.
        QFile log(t + "/server.log");
        if (log.open(QIODevice::ReadOnly))
            failure += QStringLiteral("\n") + QString::fromLocal8Bit(log.readAll().right(2000));
        return false;
    }
    QFile pidFile(t + "/data/postmaster.pid");
    if (!pidFile.open(QIODevice::ReadOnly)) {
        failure = QStringLiteral("the server started but left no postmaster.pid");
        return false;
    }
    // The first line of postmaster.pid is the server's process ID.
    pid = pidFile.readLine().trimmed().toLongLong();
    // Drops the message of an earlier attempt that failed.
    failure.clear();
    return pid > 0;
}

// Signal 0 only asks whether the process still exists. The loop checks up to 300 times, 100 ms
// apart, so the server has about 30 seconds before SIGKILL. Setting `pid` to 0 makes a second call
// do nothing.
void TestPostgres::stop() {
    if (pid <= 0)
        return;
    ::kill(pid_t(pid), SIGINT); // fast shutdown
    for (int i = 0; i < 300 && ::kill(pid_t(pid), 0) == 0; ++i)
        QThread::msleep(100);
    if (::kill(pid_t(pid), 0) == 0)
        ::kill(pid_t(pid), SIGKILL);
    pid = 0;
}

bool TestPostgres::restart() {
    stop();
    return start();
}

// Runs before the members are destroyed, so the server is down when `dir` removes its folder.
TestPostgres::~TestPostgres() {
    stop();
}

QString TestPostgres::caFile() const {
    return dir->path() + QStringLiteral("/ca.crt");
}

QString TestPostgres::otherCaFile() const {
    return dir->path() + QStringLiteral("/other.crt");
}

QString TestPostgres::socketFolder() const {
    return dir->path();
}

QString TestPostgres::serverAccount() const {
    if (!serverUser.isEmpty())
        return serverUser;
    const passwd* pw = getpwuid(geteuid());
    return pw ? QString::fromLocal8Bit(pw->pw_name) : QString();
}

QString TestPostgres::adminConnectionString(const QString& database) const {
    // The port is filled in first; the second `arg` replaces the other four in one pass, so a
    // percent sign in one value cannot disturb the next.
    return QStringLiteral("host=127.0.0.1 port=%1 dbname=%2 user=%3 password=%4 sslmode=verify-full sslrootcert=%5")
        .arg(serverPort)
        .arg(database, adminUser(), password, caFile());
}

// `command` must hold at least the program's name. Output and errors are merged, and on a bad exit
// their last 2000 characters become `failure`.
bool TestPostgres::run(const QStringList& command, QString* output) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(command.first(), command.mid(1));
    if (!p.waitForStarted(10'000)) {
        failure = command.first() + QStringLiteral(" did not start");
        return false;
    }
    p.waitForFinished(120'000);
    const QString out = QString::fromLocal8Bit(p.readAll());
    if (output)
        *output = out;
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        failure = out.right(2000);
        return false;
    }
    return true;
}

// Without a `serverUser` the command runs as is. Otherwise root switches user through runuser for
// "postgres" or setpriv for "nobody", where `--clear-groups` also drops root's extra groups.
bool TestPostgres::runAsServer(const QStringList& command, QString* output) {
    if (serverUser.isEmpty())
        return run(command, output);
    if (serverUser == QLatin1String("postgres"))
        return run(QStringList{QStringLiteral("runuser"), QStringLiteral("-u"), serverUser, QStringLiteral("--")} +
                       command,
                   output);
    return run(QStringList{QStringLiteral("setpriv"), QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                           QStringLiteral("--clear-groups")} +
                   command,
               output);
}
