// Another Unix user of the same computer, reaching for the key or the history over loopback: as a listener
// the bridge might talk to, and as a client of the server over [::ffff:127.0.0.1]. The same peer of our own user
// comes first, so that a refusal is seen to be about the owner. Making the other user takes root (CI runs the
// tests as root); without root that half is skipped and says why.

#include "MCPTestSupport.h"

#include "services/mcp/MCPHTTPServer.h"
#include "support/TestApplication.h"
#include "support/Wait.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <unistd.h>

namespace {

QByteArray run(const QString& program, const QStringList& arguments, int* exitCode = nullptr) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    process.waitForFinished(30000);
    if (exitCode)
        *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return process.readAll();
}

// The peer helper, copied where every user may run it, and a system user made for one test and removed after it.
class Peers {
public:
    Peers() {
        EXPECT_TRUE(folder.isValid());
        QFile::setPermissions(folder.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                                 QFileDevice::ReadGroup | QFileDevice::ExeGroup |
                                                 QFileDevice::ReadOther | QFileDevice::ExeOther);
        helper = folder.filePath(QStringLiteral("peer_helper"));
        EXPECT_TRUE(QFile::copy(QStringLiteral(SORVANTA_PEER_HELPER), helper));
        makeStranger();
    }

    ~Peers() {
        if (name.isEmpty())
            return;
        int code = -1;
        for (int attempt = 0; attempt < 50 && code != 0; ++attempt) {
            if (attempt > 0)
                QThread::msleep(100);
            run(QStringLiteral("userdel"), {name}, &code);
        }
    }

    // Whether the other user exists; when not, `whyNoStranger` says why.
    bool hasStranger() const { return uid != 0; }
    const std::string& whyNoStranger() const { return why; }

    void startAsStranger(QProcess& process, const QStringList& arguments) const {
        process.start(QStringLiteral("setpriv"),
                      QStringList{QStringLiteral("--reuid=%1").arg(uid), QStringLiteral("--regid=%1").arg(gid),
                                  QStringLiteral("--clear-groups"), QStringLiteral("--"), helper} +
                          arguments);
    }
    void startAsOurs(QProcess& process, const QStringList& arguments) const { process.start(helper, arguments); }

private:
    void makeStranger() {
        if (::getuid() != 0) {
            why = "making a second Unix user takes root (CI runs as root); the other-user case is not checked here";
            return;
        }
        for (const char* tool : {"useradd", "userdel", "setpriv"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
                why = std::string(tool) + " is not installed; the other-user case is not checked here";
                return;
            }
        }
        const QString wanted = QStringLiteral("svpeer%1").arg(::getpid());
        // Tests running side by side may hold the user database's lock for a moment.
        int code = -1;
        QByteArray output;
        for (int attempt = 0; attempt < 50 && code != 0; ++attempt) {
            if (attempt > 0)
                QThread::msleep(100);
            output = run(QStringLiteral("useradd"),
                         {QStringLiteral("--system"), QStringLiteral("--no-create-home"), QStringLiteral("--shell"),
                          QStringLiteral("/usr/sbin/nologin"), wanted},
                         &code);
        }
        ASSERT_EQ(code, 0) << output.toStdString();
        name = wanted;
        bool uidRead = false;
        bool gidRead = false;
        const uint userID = run(QStringLiteral("id"), {QStringLiteral("-u"), name}).trimmed().toUInt(&uidRead);
        gid = run(QStringLiteral("id"), {QStringLiteral("-g"), name}).trimmed().toUInt(&gidRead);
        ASSERT_TRUE(uidRead && gidRead && userID != 0);
        uid = userID;
    }

    QTemporaryDir folder{QStringLiteral("/tmp/sorvanta-peer-XXXXXX")};
    QString helper;
    QString name; // once made
    uint uid = 0;
    uint gid = 0;
    std::string why;
};

// The helper's "listen" mode: the port it reports, read from its first line.
quint16 listening(QProcess& helper) {
    QByteArray line;
    while (!line.contains('\n') && helper.waitForReadyRead(10000))
        line += helper.readAllStandardOutput();
    const QList<QByteArray> words = line.trimmed().split(' ');
    return words.size() == 2 && words.at(0) == "port" ? quint16(words.at(1).toUInt()) : 0;
}

// Everything a helper wrote once it ended.
QByteArray finish(QProcess& helper) {
    helper.closeWriteChannel();
    if (!helper.waitForFinished(30000))
        helper.kill();
    return helper.readAllStandardOutput();
}

struct BridgeRun {
    QByteArray output;
    QByteArray errors;
};

BridgeRun runBridge(quint16 port, const QByteArray& input) {
    QProcess bridge;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SORVANTA_MCP_TOKEN"), QStringLiteral("sv_secret_key"));
    env.insert(QStringLiteral("SORVANTA_MCP_PORT"), QString::number(port));
    bridge.setProcessEnvironment(env);
    bridge.start(QStringLiteral(SORVANTA_MCP_BIN), {});
    bridge.write(input);
    bridge.closeWriteChannel();
    if (!bridge.waitForFinished(60000))
        bridge.kill();
    return {bridge.readAllStandardOutput(), bridge.readAllStandardError()};
}

} // namespace

class AnotherUserTest : public MCPStoreTest {};

// A listener on [::]:port, where the bridge's IPv4 connection to 127.0.0.1 lands, owned by another user gets no
// key; the same listener of our own user gets it, so the refusal is about the owner and not the address.
TEST_F(AnotherUserTest, BridgeSendsNoKeyToItsListener) {
    const Peers peers;
    const QByteArray request = R"({"jsonrpc":"2.0","id":4,"method":"ping"})"
                               "\n";

    QProcess own;
    peers.startAsOurs(own, {QStringLiteral("listen")});
    const quint16 ownPort = listening(own);
    ASSERT_NE(ownPort, 0);
    const BridgeRun reached = runBridge(ownPort, request);
    EXPECT_EQ(reached.output, "{\"ok\":true}\n") << reached.errors.toStdString();
    EXPECT_TRUE(finish(own).contains("\r\nAuthorization: Bearer sv_secret_key\r\n"));

    if (!peers.hasStranger())
        GTEST_SKIP() << peers.whyNoStranger();
    QProcess theirs;
    peers.startAsStranger(theirs, {QStringLiteral("listen")});
    const quint16 port = listening(theirs);
    ASSERT_NE(port, 0);
    const BridgeRun refused = runBridge(port, request);
    const QByteArray reason =
        "the program listening on port " + QByteArray::number(port) + " belongs to another user; the key was not sent.";
    EXPECT_EQ(refused.errors, "sorvanta-mcp: " + reason + "\n");
    // The client hears of it as of any other failure to reach the server.
    const MCPJson reply = MCPJson::parse(refused.output.toStdString());
    EXPECT_EQ(reply.at("id"), 4);
    EXPECT_EQ(reply.at("error").at("code"), -32000);
    EXPECT_EQ(reply.at("error").at("message"), "T" + reason.mid(1).toStdString());
    EXPECT_FALSE(finish(theirs).contains("sv_secret_key"));
}

// A client of another user connecting over [::ffff:127.0.0.1] is cut off before its key is looked at, and gets
// no answer; a client of our own user on the same path is answered.
TEST_F(AnotherUserTest, ServerRefusesItsClientBeforeTheKeyCheck) {
    const Peers peers;
    makeTestApplication("services_mcp_tests");
    std::atomic<int> keyChecks = 0;
    MCPHTTPServer server(
        store(), QStringLiteral("9.9"),
        [&keyChecks](const QString& key) -> std::optional<MCPHTTPServer::Context> {
            ++keyChecks;
            if (key != QLatin1String("sv_good"))
                return std::nullopt;
            return MCPHTTPServer::Context{QStringLiteral("Tester"), MCPPolicy{}, {}};
        },
        [] {});
    std::atomic<quint16> port = 0;
    server.start(0, [&](const MCPHTTPServer::State& state) { port = state.port; });
    ASSERT_TRUE(waitUntil([&] { return port.load() != 0; }));
    const QByteArray body = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    const QByteArray request =
        "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port.load()) +
        "\r\nAuthorization: Bearer sv_good\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;

    QProcess own;
    peers.startAsOurs(own, {QStringLiteral("connect"), QString::number(port.load())});
    own.write(request);
    EXPECT_TRUE(finish(own).startsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_EQ(keyChecks.load(), 1);

    if (!peers.hasStranger())
        GTEST_SKIP() << peers.whyNoStranger();
    QProcess theirs;
    peers.startAsStranger(theirs, {QStringLiteral("connect"), QString::number(port.load())});
    theirs.write(request);
    EXPECT_EQ(finish(theirs), QByteArray());
    EXPECT_EQ(keyChecks.load(), 1);
    EXPECT_TRUE(waitUntil([&] { return server.openConnections() == 0; }));
}
