// Runs under dbus-run-session: the real program's `--action` command line, started as a launcher or a script
// would, against the actions registered here over a store, with or without a notification server on the bus.
// What it prints, what the person is shown and what opens.
#include "services/interchange/ActionsBus.h"
#include "services/interchange/DesktopNotifier.h"
#include "services/interchange/IntentTestSupport.h"
#include "services/interchange/dbus/FakeNotificationServer.h"
#include "support/Wait.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <optional>
#include <pty.h>
#include <unistd.h>

namespace {

enum class Output { pipe, terminal };
enum class Notifications { none, running };

struct Finished {
    int exitCode = -1;
    QString out;
    QString err;
};

// Standard output is a pipe, or the slave side of a pseudo-terminal, as in a terminal window. No display:
// nothing can open a window of its own.
Finished runProgram(const QStringList& arguments, Output output, const QString& home) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    process.setProcessEnvironment(env);
    int master = -1;
    int slave = -1;
    if (output == Output::terminal) {
        EXPECT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        process.setChildProcessModifier([slave] { ::dup2(slave, STDOUT_FILENO); });
    }
    process.start(QStringLiteral(SORVANTA_BIN), arguments);
    // This thread answers the bus while the program calls.
    EXPECT_TRUE(waitUntil([&] { return process.state() == QProcess::NotRunning; }, 30000));
    Finished finished{process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                      QString::fromUtf8(process.readAllStandardOutput()),
                      QString::fromUtf8(process.readAllStandardError())};
    if (output == Output::terminal) {
        EXPECT_EQ(::isatty(slave), 1);
        ::close(slave);
        ::fcntl(master, F_SETFL, O_NONBLOCK);
        QByteArray bytes;
        char buffer[4096];
        for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;)
            bytes.append(buffer, n);
        ::close(master);
        EXPECT_TRUE(finished.out.isEmpty()) << "the pipe is not where the output went";
        finished.out = QString::fromUtf8(bytes).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    }
    return finished;
}

class ActionCommandLineTest : public IntentTest {
protected:
    void SetUp() override {
        IntentTest::SetUp();
        ASSERT_TRUE(home.isValid());
        bus = std::make_unique<ActionsBus>(*intents);
        bus->setNotifier(&notifier);
        ASSERT_TRUE(bus->registerOn()) << "needs a session bus: run under dbus-run-session";
    }
    void TearDown() override {
        QDBusConnection::sessionBus().unregisterObject(ActionsBus::objectPath);
        QDBusConnection::sessionBus().unregisterService(ActionsBus::serviceName);
    }
    QTemporaryDir home;
    DesktopNotifier notifier;
    std::unique_ptr<ActionsBus> bus;
};

TEST_F(ActionCommandLineTest, PrintsWhereverTheOutputGoesAndShowsOnlyForALauncher) {
    add(QStringLiteral("older words"), 1);
    add(QStringLiteral("newer words"), 2);
    const QString couldNotRun = QStringLiteral("Sorvanta could not run the action.");
    struct Case {
        QStringList arguments;
        Output output;
        Notifications notifications;
        int exitCode;
        QStringList printed;      // texts standard output holds; empty: it stays empty
        QString error;            // what standard error holds
        QStringList opened;       // what the running program was asked to show
        QStringList notified;     // summary and body of the one notification shown
    };
    const QStringList two = {QStringLiteral("\"newer words\""), QStringLiteral("\"older words\"")};
    const std::vector<Case> cases = {
        {{"--action", "get-recent-items", "--count", "2"}, Output::pipe, Notifications::none, 0, two, {}, {}, {}},
        {{"--action", "get-recent-items", "--count", "2"}, Output::terminal, Notifications::none, 0, two, {}, {}, {}},
        {{"--action", "get-recent-items", "--count", "2"}, Output::pipe, Notifications::running, 0, two, {}, {}, {}},
        {{"--action", "search-history", "--text", "older"}, Output::pipe, Notifications::none, 0,
         {QStringLiteral("\"older words\"")}, {}, {}, {}},
        {{"--action", "set-capture", "--capture", "pause"}, Output::pipe, Notifications::none, 0, {"true"}, {},
         {"pause"}, {}},
        // A launcher: the newest item as a notification, else the panel on it; a search opens the panel.
        {{"--action", "get-recent-items", "--from-launcher"}, Output::pipe, Notifications::running, 0, {}, {}, {},
         {"newer words", "newer words"}},
        {{"--action", "get-recent-items", "--from-launcher"}, Output::pipe, Notifications::none, 0, {}, {},
         {"panel on newer words"}, {}},
        {{"--action", "get-recent-items", "--from-launcher"}, Output::terminal, Notifications::none, 0, {}, {},
         {"panel on newer words"}, {}},
        {{"--action", "search-history", "--text", "older", "--from-launcher"}, Output::pipe, Notifications::none, 0,
         {}, {}, {"panel searching older"}, {}},
        {{"--action", "get-recent-items", "--from-launcher", "--json"}, Output::pipe, Notifications::running, 0,
         {QStringLiteral("\"newer words\"")}, {}, {}, {}},
        // Failures: on standard error, and for a launcher also shown (without a display, only as a notification).
        {{"--action", "add-text", "--text", "  "}, Output::pipe, Notifications::running, 1, {},
         AppIntents::noText, {}, {}},
        {{"--action", "add-text", "--text", "  ", "--from-launcher"}, Output::pipe, Notifications::running, 1, {},
         AppIntents::noText, {}, {couldNotRun, AppIntents::noText}},
        {{"--action", "add-text", "--text", "  ", "--from-launcher"}, Output::pipe, Notifications::none, 1, {},
         AppIntents::noText, {}, {}},
    };
    for (const Case& c : cases) {
        const std::string name = c.arguments.join(u' ').toStdString() +
                                 (c.output == Output::terminal ? " (terminal)" : " (pipe)") +
                                 (c.notifications == Notifications::running ? " (notifications)" : "");
        std::optional<FakeNotificationServer> server;
        if (c.notifications == Notifications::running) {
            server.emplace();
            ASSERT_TRUE(server->start()) << name;
        }
        host.calls.clear();
        const Finished finished = runProgram(c.arguments, c.output, home.path());
        EXPECT_EQ(finished.exitCode, c.exitCode) << name << "\n" << finished.err.toStdString();
        if (c.printed.isEmpty())
            EXPECT_TRUE(finished.out.isEmpty()) << name << "\n" << finished.out.toStdString();
        for (const QString& text : c.printed)
            EXPECT_TRUE(finished.out.contains(text)) << name << "\n" << finished.out.toStdString();
        if (c.error.isEmpty())
            EXPECT_TRUE(finished.err.isEmpty()) << name << "\n" << finished.err.toStdString();
        else
            EXPECT_TRUE(finished.err.contains(c.error)) << name << "\n" << finished.err.toStdString();
        // What the running program shows comes after the program's answer: waited for, then the rest is known.
        if (!c.opened.isEmpty())
            EXPECT_TRUE(waitUntil([&] { return host.calls.size() >= c.opened.size(); }, 10000)) << name;
        if (!c.notified.isEmpty())
            EXPECT_TRUE(waitUntil([&] { return !server->shown.isEmpty(); }, 10000)) << name;
        QCoreApplication::processEvents();
        EXPECT_EQ(host.calls, c.opened) << name;
        if (server) {
            QStringList shown;
            for (const FakeNotificationServer::Shown& s : server->shown)
                shown << s.summary << s.body;
            EXPECT_EQ(shown, c.notified) << name;
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
