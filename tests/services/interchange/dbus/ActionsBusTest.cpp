// Runs under dbus-run-session: the actions are registered on a private session bus and every one is called from
// outside with gdbus, as another program would.
#include "services/interchange/ActionsBus.h"
#include "services/interchange/DesktopNotifier.h"
#include "services/interchange/IntentTestSupport.h"
#include "services/interchange/dbus/FakeNotificationServer.h"
#include "support/Wait.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>
#include <QProcess>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

// What gdbus left behind: the returned value on its output, or the text of a D-Bus error on its
// error stream with an exit code other than 0.
struct Reply {
    int exitCode = -1;
    QString out;
    QString err;
};

// gdbus runs as a separate process while this thread keeps answering the bus.
Reply gdbus(const QString& method, const QStringList& arguments) {
    QProcess process;
    QStringList args = {QStringLiteral("call"),        QStringLiteral("--session"),
                        QStringLiteral("--dest"),      ActionsBus::serviceName,
                        QStringLiteral("--object-path"), ActionsBus::objectPath,
                        QStringLiteral("--method"),    ActionsBus::interfaceName + QLatin1Char('.') + method};
    // The arguments of the method come last; gdbus reads each one as a value in its own text
    // notation.
    process.start(QStringLiteral("gdbus"), args + arguments);
    // Waiting with waitForFinished() would block this thread, and with it the handlers whose
    // answer gdbus is waiting for.
    EXPECT_TRUE(waitUntil([&] { return process.state() == QProcess::NotRunning; }, 20000)) << method.toStdString();
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()).trimmed(),
            QString::fromUtf8(process.readAllStandardError()).trimmed()};
}

// gdbus prints a returned string as ('...',) with its own quoting; the JSON inside has no single quotes here.
nlohmann::json jsonOf(const Reply& reply) {
    QString text = reply.out;
    // Two characters go at the front and three at the end, hence the 5: ('[]',) has seven
    // characters, and the two left are [].
    if (text.startsWith(QStringLiteral("('")) && text.endsWith(QStringLiteral("',)")))
        text = text.mid(2, text.size() - 5);
    // With exceptions turned off, text that is not JSON gives a discarded value instead of ending
    // the test with an exception.
    return nlohmann::json::parse(text.toStdString(), nullptr, false);
}

// Writes a string the way gdbus expects one. Nothing is escaped, so the text must not contain a
// single quote or a backslash.
QString quoted(const QString& text) {
    return QLatin1Char('\'') + text + QLatin1Char('\'');
}

class ActionsBusTest : public IntentTest {
protected:
    // The base has to run first, because the bus object is built on the actions it creates.
    void SetUp() override {
        IntentTest::SetUp();
        bus = std::make_unique<ActionsBus>(*intents);
        ASSERT_TRUE(bus->registerOn()) << "needs a session bus: run under dbus-run-session";
    }
    // The session connection outlives the test, and the next test registers the same name and
    // path. This runs before the members are destroyed, so no call can reach an object that is
    // already gone.
    void TearDown() override {
        QDBusConnection::sessionBus().unregisterObject(ActionsBus::objectPath);
        QDBusConnection::sessionBus().unregisterService(ActionsBus::serviceName);
    }
    // A member of the derived class, so it is destroyed before the actions, the host and the store
    // beneath it.
    std::unique_ptr<ActionsBus> bus;
};

TEST_F(ActionsBusTest, EveryActionAnswersOverTheBus) {
    const Pinboard board = *store().createPinboard(QStringLiteral("Board"), 0);
    const ClipItem older = add(QStringLiteral("older words"), 1);
    add(QStringLiteral("newer words"), 2);

    // The empty string stands for no particular kind.
    Reply reply = gdbus(QStringLiteral("GetRecentItems"), {QStringLiteral("2"), quoted(QString())});
    ASSERT_EQ(reply.exitCode, 0) << reply.err.toStdString();
    nlohmann::json json = jsonOf(reply);
    ASSERT_EQ(json.size(), 2u) << reply.out.toStdString();
    EXPECT_EQ(json[0]["text"], "newer words");
    EXPECT_EQ(json[0]["kind"], "text");
    // Outside the program a clip is known by its uuid, not by its row number in the store; the
    // calls below pass the same value back.
    EXPECT_EQ(json[1]["id"], older.uuid.toStdString());

    reply = gdbus(QStringLiteral("SearchHistory"), {quoted(QStringLiteral("older")), quoted(QString()), QStringLiteral("10")});
    EXPECT_EQ(jsonOf(reply).size(), 1u) << reply.out.toStdString();

    reply = gdbus(QStringLiteral("AddText"), {quoted(QStringLiteral("from the bus")), quoted(board.uuid)});
    ASSERT_EQ(reply.exitCode, 0) << reply.err.toStdString();
    EXPECT_EQ(jsonOf(reply)["pinboard"], "Board");

    reply = gdbus(QStringLiteral("AddToPinboard"), {quoted(older.uuid), quoted(board.uuid)});
    EXPECT_EQ(jsonOf(reply)["pinboard"], "Board") << reply.out.toStdString();

    EXPECT_EQ(gdbus(QStringLiteral("CopyItem"), {quoted(older.uuid), QStringLiteral("true")}).exitCode, 0);
    // The answer is the paused state after the call: "pause" gives true, and "toggle" from there
    // gives false, which the host records as "resume".
    EXPECT_EQ(gdbus(QStringLiteral("SetCapture"), {quoted(QStringLiteral("pause"))}).out, QStringLiteral("(true,)"));
    EXPECT_EQ(gdbus(QStringLiteral("SetCapture"), {quoted(QStringLiteral("toggle"))}).out, QStringLiteral("(false,)"));
    EXPECT_EQ(gdbus(QStringLiteral("OpenPanel"), {}).exitCode, 0);
    // An unknown id beside a known one is skipped, not an error: the stack recorded below holds
    // the known clip alone.
    EXPECT_EQ(gdbus(QStringLiteral("StartPasteStack"), {QStringLiteral("['%1', 'unknown']").arg(older.uuid)}).exitCode, 0);
    EXPECT_EQ(gdbus(QStringLiteral("EndPasteStack"), {}).exitCode, 0);
    // The whole record is compared. Reading, searching and adding are absent from it, since they
    // work on the store and ask nothing of the host.
    EXPECT_EQ(host.calls, QStringList({"copy older words plain", "pause", "resume", "panel", "stack [older words]",
                                       "end stack"}));

    // Part of the name in small letters is enough to find "Board".
    reply = gdbus(QStringLiteral("Pinboards"), {quoted(QStringLiteral("boa"))});
    EXPECT_EQ(jsonOf(reply)[0]["id"], board.uuid.toStdString()) << reply.out.toStdString();
    // The two clips stored at the start and the one added over the bus make three.
    EXPECT_EQ(jsonOf(gdbus(QStringLiteral("SuggestedItems"), {})).size(), 3u);
}

TEST_F(ActionsBusTest, FailuresArriveAsErrorsWithTheirText) {
    QStringList manyIDs;
    // The loop makes 1'001 ids. None of them exists, but the error has to be about their number.
    for (int i = 0; i <= 1'000; ++i)
        manyIDs << QStringLiteral("'id-%1'").arg(i);
    struct Row {
        const char* method;
        QStringList arguments;
        QString text;
    };
    // Text made of blanks counts as no text. In the AddToPinboard row neither the item nor the
    // pinboard exists, and the missing item is the one reported.
    const std::vector<Row> rows = {
        {"AddText", {quoted(QStringLiteral("  ")), quoted(QString())}, AppIntents::noText},
        {"AddText", {quoted(QStringLiteral("x")), quoted(QStringLiteral("no-board"))}, AppIntents::pinboardGone},
        {"CopyItem", {quoted(QStringLiteral("no-item")), QStringLiteral("false")}, AppIntents::clipGone},
        {"AddToPinboard", {quoted(QStringLiteral("no-item")), quoted(QStringLiteral("b"))}, AppIntents::clipGone},
        {"GetRecentItems", {QStringLiteral("51"), quoted(QString())}, AppIntents::countOutOfRange},
        {"GetRecentItems", {QStringLiteral("1"), quoted(QStringLiteral("video"))}, QStringLiteral("Unknown kind.")},
        {"SetCapture", {quoted(QStringLiteral("stop"))}, QStringLiteral("Unknown action.")},
        {"StartPasteStack", {QLatin1Char('[') + manyIDs.join(QStringLiteral(", ")) + QLatin1Char(']')},
         AppIntents::tooManyItems},
    };
    for (const Row& row : rows) {
        const Reply reply = gdbus(QString::fromLatin1(row.method), row.arguments);
        EXPECT_NE(reply.exitCode, 0) << row.method;
        // The error's name shows that the action itself refused; a wrong method name or argument
        // type would also give an exit code other than 0.
        EXPECT_TRUE(reply.err.contains(ActionsBus::failedError)) << reply.err.toStdString();
        EXPECT_TRUE(reply.err.contains(row.text)) << reply.err.toStdString();
    }
    // A refused action must stop before it asks anything of the host.
    EXPECT_TRUE(host.calls.isEmpty());
}

// Started from a launcher, the actions have nowhere to print: the newest visible item comes as a desktop
// notification whose click opens the panel on it, and a search opens the panel searching.
TEST_F(ActionsBusTest, LauncherActionsShowTheirResultsWhereThePersonIs) {
    FakeNotificationServer server;
    ASSERT_TRUE(server.start());
    DesktopNotifier notifier;
    bus->setNotifier(&notifier);
    // The newest two of the three clips must stay hidden, one by its concealed flag and one by the
    // policy. So a request for one item has to pass over both and return the oldest.
    add(QStringLiteral("older <b>words</b> & more"), 1);
    add(QStringLiteral("concealed newest"), 3, ClipKind::text, true);
    add(QStringLiteral("SECRET by the rules"), 4);

    const Reply reply = gdbus(QStringLiteral("ShowRecentItems"), {QStringLiteral("1"), quoted(QString())});
    ASSERT_EQ(reply.exitCode, 0) << reply.err.toStdString();
    // The call can be answered before the notification has reached the server, so its arrival is
    // waited for separately.
    ASSERT_TRUE(waitUntil([&] { return !server.shown.isEmpty(); }, 10000));
    ASSERT_EQ(server.shown.size(), 1);
    const FakeNotificationServer::Shown& shown = server.shown.first();
    EXPECT_EQ(shown.appName, QStringLiteral("Sorvanta"));
    EXPECT_EQ(shown.body, QStringLiteral("older &lt;b&gt;words&lt;/b&gt; &amp; more"))
        << "the newest item the actions may hand out, never taken for markup";
    EXPECT_TRUE(shown.actions.contains(QStringLiteral("default")));
    EXPECT_TRUE(host.calls.isEmpty()) << "nothing opens before the click";

    server.click(1);
    ASSERT_TRUE(waitUntil([&] { return !host.calls.isEmpty(); }, 10000));
    // The host gets the clip with its original text; the escaping belongs to the notification
    // alone.
    EXPECT_EQ(host.calls, QStringList{QStringLiteral("panel on older <b>words</b> & more")});
    server.click(1);
    // Gives the second click a chance to arrive. Without it the count could be checked before a
    // surplus panel request was handled.
    QCoreApplication::processEvents();
    EXPECT_EQ(host.calls.size(), 1) << "one click, one panel";

    EXPECT_EQ(gdbus(QStringLiteral("SearchInPanel"), {quoted(QStringLiteral("@text words"))}).exitCode, 0);
    // The search text arrives whole, with its "@text" prefix still in place.
    EXPECT_EQ(host.calls.last(), QStringLiteral("panel searching @text words"));

    // A mistake still answers as an error; nothing is shown for it.
    const Reply wrong = gdbus(QStringLiteral("ShowRecentItems"), {QStringLiteral("1"), quoted(QStringLiteral("video"))});
    EXPECT_NE(wrong.exitCode, 0);
    EXPECT_EQ(server.shown.size(), 1);
    // The notifier is local to this test while the bus object lives on until the fixture is
    // destroyed, so the pointer must not be left behind.
    bus->setNotifier(nullptr);
}

// Where no notification server answers (or no notifier is set), the newest item would go unseen: the panel opens
// on it, or empty. A server that answers gets the notification and nothing opens.
TEST_F(ActionsBusTest, WithoutANotificationServerRecentItemsOpenThePanelOnTheNewest) {
    DesktopNotifier notifier;
    // Both cases have to end the same way: a notifier without a server and no notifier at all. The
    // cast gives the list a single element type, which a bare nullptr would not allow.
    for (DesktopNotifier* used : {&notifier, static_cast<DesktopNotifier*>(nullptr)}) {
        bus->setNotifier(used);
        // Otherwise the record of the round before would satisfy the wait at once.
        host.calls.clear();
        ASSERT_EQ(gdbus(QStringLiteral("ShowRecentItems"), {QStringLiteral("1"), quoted(QString())}).exitCode, 0);
        ASSERT_TRUE(waitUntil([&] { return !host.calls.isEmpty(); }, 10000)) << (used ? "no server" : "no notifier");
        EXPECT_EQ(host.calls, QStringList{QStringLiteral("panel")}) << "empty history: the panel, empty";
    }
    add(QStringLiteral("older"), 1);
    add(QStringLiteral("newest"), 2);
    for (DesktopNotifier* used : {&notifier, static_cast<DesktopNotifier*>(nullptr)}) {
        bus->setNotifier(used);
        host.calls.clear();
        ASSERT_EQ(gdbus(QStringLiteral("ShowRecentItems"), {QStringLiteral("1"), quoted(QString())}).exitCode, 0);
        ASSERT_TRUE(waitUntil([&] { return !host.calls.isEmpty(); }, 10000));
        EXPECT_EQ(host.calls, QStringList{QStringLiteral("panel on newest")});
    }
    // With no server on the bus the call must report that nothing was shown, so that its caller
    // can choose another way.
    EXPECT_FALSE(DesktopNotifier::showAndWait(QStringLiteral("Failed"), QStringLiteral("why")));

    FakeNotificationServer server;
    ASSERT_TRUE(server.start());
    // The same notifier has already failed to find a server in the rounds above. It must notice
    // the one that has started since and not hold on to the earlier result.
    bus->setNotifier(&notifier);
    host.calls.clear();
    ASSERT_EQ(gdbus(QStringLiteral("ShowRecentItems"), {QStringLiteral("1"), quoted(QString())}).exitCode, 0);
    ASSERT_TRUE(waitUntil([&] { return !server.shown.isEmpty(); }, 10000));
    EXPECT_EQ(server.shown.first().body, QStringLiteral("newest"));
    // Lets a late panel request arrive before the record is checked for being empty.
    QCoreApplication::processEvents();
    EXPECT_TRUE(host.calls.isEmpty()) << "shown, so nothing opens";
    bus->setNotifier(nullptr);
}

// A program that never takes the bus name fails with its reason, as the program's own failures do.
TEST_F(ActionsBusTest, AProgramThatDoesNotStartInTimeIsAFailureWithItsReason) {
    // SetUp() has taken the name in this process. While it is owned, the request would find a
    // running program and have nothing to wait for.
    QDBusConnection::sessionBus().unregisterService(ActionsBus::serviceName);
    ActionCommand::Request request;
    request.method = QStringLiteral("OpenPanel");
    // This program starts and exits without taking the name, so the wait has to run out.
    const ActionCommand::Outcome late = ActionCommand::call(request, QStringLiteral("/bin/true"), 300);
    EXPECT_EQ(late.exitCode, 1);
    EXPECT_EQ(late.failure, QStringLiteral("Sorvanta did not start in time."));
    EXPECT_TRUE(late.result.isEmpty());
    // Here the start itself fails, which has a reason of its own, distinct from running out of
    // time.
    const ActionCommand::Outcome missing =
        ActionCommand::call(request, QStringLiteral("/nonexistent/sorvanta"), 300);
    EXPECT_EQ(missing.failure, QStringLiteral("Sorvanta could not be started."));
    EXPECT_TRUE(host.calls.isEmpty());
}

// From a launcher the command line asks for the launcher's forms; other actions stay as they are. Only
// --from-launcher shows instead of printing, and --json prints even then.
TEST(ActionCommandForLauncher, RecentItemsAndSearchChangeForm) {
    struct Case {
        QStringList arguments;
        QString method;
        QVariantList launched;
    };
    // The first row shows that a kind left out becomes an empty string. In the second the limit is
    // dropped, because the panel's search takes the text alone. The last two pass through
    // unchanged.
    const std::vector<Case> cases = {
        {{"--action", "get-recent-items", "--count", "2"}, "ShowRecentItems", {2, QString()}},
        {{"--action", "search-history", "--text", "@link x", "--limit", "5"}, "SearchInPanel", {"@link x"}},
        {{"--action", "add-text", "--text", "hi"}, "AddText", {"hi", QString()}},
        {{"--action", "open-panel"}, "OpenPanel", {}},
    };
    for (const Case& c : cases) {
        const auto parsed = ActionCommand::parse(c.arguments);
        // parse() may return something other than a request, and std::get would then throw; the
        // assertion names the arguments instead.
        ASSERT_TRUE(std::holds_alternative<ActionCommand::Request>(parsed)) << c.arguments.join(u' ').toStdString();
        const ActionCommand::Request launched = ActionCommand::forLauncher(std::get<ActionCommand::Request>(parsed));
        EXPECT_EQ(launched.method, c.method);
        EXPECT_EQ(launched.arguments, c.launched) << c.method.toStdString();
    }
    const struct {
        QStringList arguments;
        bool shows;
    } forms[] = {
        {{"--action", "get-recent-items"}, false},
        {{"--action", "get-recent-items", "--json"}, false},
        {{"--action", "get-recent-items", "--from-launcher"}, true},
        {{"--action", "add-text", "--from-launcher", "--json"}, false},
    };
    // Goes through parse() as well, so the test covers reading the two options along with the
    // decision they lead to.
    for (const auto& form : forms) {
        const auto parsed = ActionCommand::parse(form.arguments);
        ASSERT_TRUE(std::holds_alternative<ActionCommand::Request>(parsed)) << form.arguments.join(u' ').toStdString();
        const ActionCommand::Request& request = std::get<ActionCommand::Request>(parsed);
        EXPECT_EQ(ActionCommand::showsResult(request), form.shows) << form.arguments.join(u' ').toStdString();
        EXPECT_EQ(request.json, form.arguments.contains(QStringLiteral("--json")));
    }
}

} // namespace

// The tests need their own main: the bus connection, the child processes and the waiting all
// depend on an application object, which has to exist before the first test and outlive the last.
// InitGoogleTest() then takes its own options out of the arguments.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
