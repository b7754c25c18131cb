#pragma once

#include <QString>
#include <QTemporaryDir>
#include <memory>

// A throwaway PostgreSQL server for one test program: a new cluster in a temporary folder, TLS with a
// certificate for 127.0.0.1 from a throwaway CA, a random port on the loopback interface only. Run as
// root (as CI is), the server runs as the "postgres" user, else "nobody". Stopped by its own PID, and
// its folder removed, when the object goes. When the server cannot start, error() says why: the
// tests that need it fail on that, they never skip.
class TestPostgres {
public:
    TestPostgres();
    ~TestPostgres();
    TestPostgres(const TestPostgres&) = delete;
    TestPostgres& operator=(const TestPostgres&) = delete;

    bool running() const { return pid > 0; }
    QString error() const { return failure; }

    QString host() const { return QStringLiteral("127.0.0.1"); }
    int port() const { return serverPort; }
    QString caFile() const;          // the CA that signed the server's certificate
    QString otherCaFile() const;     // a CA that signed nothing here
    QString socketFolder() const;
    QString serverAccount() const; // the operating-system user the server runs as
    QString adminUser() const { return QStringLiteral("sv_admin"); }
    QString adminPassword() const { return password; }
    // A libpq connection string for the administrator (for the tests' own set-up and checks).
    QString adminConnectionString(const QString& database) const;

    // Stops the server (fast shutdown) and starts it again on the same port.
    bool restart();
    void stop();

private:
    bool run(const QStringList& command, QString* output = nullptr);
    bool runAsServer(const QStringList& command, QString* output = nullptr);
    bool start();

    std::unique_ptr<QTemporaryDir> dir;
    QString binFolder;
    QString serverUser; // empty: this user
    QString password;
    QString failure;
    int serverPort = 0;
    qint64 pid = 0;
};
