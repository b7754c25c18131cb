// The desktop entry's actions as a launcher runs them, on a private X server and a private session bus where
// no notification server runs: Recent Items opens the panel on the newest item, and a failed action shows a
// small message window that the person closes. Waits poll with generous time-outs; nothing here measures time.
#include "EndToEndSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using EndToEnd::waitUntil;

// An exit code of -1 means the process did not end by itself in time, or crashed. The actions
// below are expected to return 0 or 1, so -1 fails either check.
struct Finished {
    int exitCode = -1;
    QString out;
    QString err;
};

// Waits for the process to end by itself and kills it on time-out, so a hung action fails its
// checks without blocking the test. Reading the output empties the process's buffers, so this is
// called once per process.
Finished finish(QProcess& process) {
    const bool ended = waitUntil([&] { return process.state() == QProcess::NotRunning; });
    if (!ended) {
        process.kill();
        process.waitForFinished(5000);
    }
    // After a crash or a kill exitCode() means nothing, so it is used only for a normal exit
    // within the time allowed.
    return {ended && process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
}

TEST(LauncherEndToEnd, WithoutNotificationsResultsOpenThePanelAndFailuresAWindow) {
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    ASSERT_NE(bus, nullptr) << "run under dbus-run-session";
    ASSERT_FALSE(bus->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications")).value())
        << "this bus must have no notification server";

    QTemporaryDir root;
    const QString dataHome = root.filePath(QStringLiteral("data"));
    const QString configHome = root.filePath(QStringLiteral("config"));
    EndToEnd::writeFile(configHome + QStringLiteral("/Sorvanta/settings.json"), "{\"hasCompletedOnboarding\": true}");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), EndToEnd::privateFolder(root.filePath(QStringLiteral("runtime"))));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    const QString reportPath = root.filePath(QStringLiteral("report"));
    // Only the long-running program gets the report path. The short-lived actions run with `env`,
    // so they are not pointed at the file that `report` reads.
    QProcessEnvironment programEnv = env;
    programEnv.insert(QStringLiteral("SORVANTA_WIDGET_REPORT"), reportPath);
    const EndToEnd::WidgetReport report(reportPath);

    // Declared after `root`, so the processes are destroyed before the temporary folder is
    // removed.
    std::vector<std::unique_ptr<QProcess>> processes;
    QProcess* app = EndToEnd::startProcess(processes, programEnv, QStringLiteral(SORVANTA_BIN), {});
    ASSERT_NE(app, nullptr);
    // Owning the bus name shows that the program is up; no action is launched before that.
    ASSERT_TRUE(waitUntil([&] { return bus->isServiceRegistered(QStringLiteral("com.sorvanta.Sorvanta")).value(); }))
        << qPrintable(EndToEnd::logText(dataHome));

    // For example, {"add-text", "--text", "x"} runs as: --action add-text --text x
    // --from-launcher. The caller owns the process, and destroying a QProcess that still runs
    // kills it. The check is an EXPECT because ASSERT cannot be used in a lambda that returns a
    // value.
    const auto launch = [&](const QStringList& arguments) {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(env);
        process->start(QStringLiteral(SORVANTA_BIN), QStringList{QStringLiteral("--action")} + arguments +
                                                         QStringList{QStringLiteral("--from-launcher")});
        EXPECT_TRUE(process->waitForStarted(10'000));
        return process;
    };
    bool failed = false;

    auto add = launch({QStringLiteral("add-text"), QStringLiteral("--text"), QStringLiteral("words from a launcher")});
    const Finished added = finish(*add);
    EXPECT_EQ(added.exitCode, 0) << qPrintable(added.err);
    failed = failed || added.exitCode != 0;

    // Recent Items: no notification can show it, so the panel opens with the newest item chosen.
    auto recent = launch({QStringLiteral("get-recent-items")});
    const Finished listed = finish(*recent);
    EXPECT_EQ(listed.exitCode, 0) << qPrintable(listed.err);
    // The text ties the card to the clip added above, and "checked" requires it to be the selected
    // one, not merely listed.
    const auto card = report.waitFor([](const EndToEnd::Shown& s) {
        return s.kind == QStringLiteral("row") && s.is(QStringLiteral("card")) &&
               s.text == QStringLiteral("words from a launcher") && s.has(QStringLiteral("checked"));
    });
    EXPECT_TRUE(card.has_value()) << qPrintable(report.text()) << qPrintable(EndToEnd::logText(dataHome));
    failed = failed || !card;

    // A blank text is refused by the program: a window says so, and the action ends once it is closed.
    auto blank = launch({QStringLiteral("add-text"), QStringLiteral("--text"), QStringLiteral("   ")});
    // Read while the process runs, since processId() is 0 once it has ended. Searching by pid
    // keeps the main program's own windows out of the result.
    const QString pid = QString::number(blank->processId());
    QString window;
    // An early exit ends the wait too, leaving `window` empty for the check below. If several
    // windows match, section() keeps the first line: "12\n34" gives "12".
    EXPECT_TRUE(waitUntil([&] {
        window = EndToEnd::xdotoolOutput({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                          QStringLiteral("--pid"), pid})
                     .section(QLatin1Char('\n'), 0, 0);
        return !window.isEmpty() || blank->state() == QProcess::NotRunning;
    })) << "the failure's window";
    EXPECT_FALSE(window.isEmpty()) << qPrintable(QString::fromUtf8(blank->readAllStandardError()));
    if (!window.isEmpty()) {
        EXPECT_EQ(EndToEnd::xdotoolOutput({QStringLiteral("getwindowname"), window}), QStringLiteral("Sorvanta"));
        EXPECT_EQ(blank->state(), QProcess::Running) << "it waits for the person";
        // Return presses its one button once the window holds the keyboard.
        QDeadlineTimer nextRequest(0);
        EXPECT_TRUE(waitUntil([&] {
            if (EndToEnd::hasKeyboard(window.toUInt()))
                return true;
            // The deadline starts expired, so activation is requested on the first pass and then
            // at most every two seconds while polling goes on.
            if (nextRequest.hasExpired()) {
                EndToEnd::xdotool({QStringLiteral("windowactivate"), window});
                nextRequest.setRemainingTime(2000);
            }
            return false;
        }));
        // The key goes to whichever window has the keyboard, hence the wait before it.
        EndToEnd::xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    }
    const Finished refused = finish(*blank);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.err.contains(QStringLiteral("There is no text to add."))) << qPrintable(refused.err);
    failed = failed || window.isEmpty() || refused.exitCode != 1;

    // HasFailure() adds the failed EXPECTs that `failed` does not track, such as the window's
    // title.
    EndToEnd::endProgram(*app, failed || ::testing::Test::HasFailure());
}

} // namespace

int main(int argc, char** argv) {
    return EndToEnd::runTests(argc, argv);
}
