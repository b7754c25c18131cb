/*
 * Checks the update code from the inside out: parsing and version rules on plain data, then the
 * choice of feed address, then whole checks by UpdateManager against a local TLS server. In the
 * whole checks the network is real but time is not: a fake clock and a manual scheduler stand in
 * for waiting. Each outcome is seen from two sides, the checkFinished signal collected in results
 * and the calls recorded by the presenter. The two can differ, since an automatic check may finish
 * without telling the person anything.
 */
#include "FeedServer.h"

#include "core/Diagnostics.h"
#include "core/Settings.h"
#include "core/UserDefaults.h"
#include "core/testing/ManualScheduler.h"
#include "services/update/Appcast.h"
#include "services/update/UpdateFeed.h"
#include "services/update/UpdateManager.h"
#include "support/TestApplication.h"
#include "support/Wait.h"

#include <QNetworkAccessManager>
#include <gtest/gtest.h>

namespace {

// Keeps the order of the list, so a comparison also checks that parsing does not sort.
QStringList versions(const QList<AppcastItem>& items) {
    QStringList list;
    for (const AppcastItem& item : items)
        list << item.version;
    return list;
}

} // namespace

TEST(Appcast, ReadsItemsVersionsChannelsAndSafePages) {
    const Appcast::Parsed parsed = Appcast::parse(FeedServer::fixture("appcast.xml"));
    ASSERT_FALSE(parsed.error) << parsed.error->toStdString();
    // This is the order of the feed, not of the versions: 1.1.0 comes after 1.3.0b1. The indexes
    // below rely on it.
    EXPECT_EQ(versions(parsed.items), (QStringList{"0.9", "1.2.0", "1.3.0b1", "1.1.0", "1.4.0"}));
    const AppcastItem& stable = parsed.items[1];
    EXPECT_EQ(stable.displayVersion, "1.2");
    EXPECT_FALSE(stable.channel);
    EXPECT_EQ(stable.page, QUrl("https://sorvanta.example/releases/1.2"));
    EXPECT_EQ(parsed.items[0].page, QUrl("https://sorvanta.example/")) << "without a link: the feed's page";
    EXPECT_EQ(parsed.items[2].channel, QStringLiteral("beta"));
    const AppcastItem& fromEnclosure = parsed.items[3];
    EXPECT_EQ(fromEnclosure.displayVersion, "1.1") << "versions may sit on the enclosure";
    EXPECT_EQ(fromEnclosure.page, QUrl("https://sorvanta.example/notes/1.1"))
        << "a link that is not https is never offered; the release notes stand in";
}

TEST(Appcast, RefusesWhatIsNotAFeed) {
    // The two oversized documents sit just past their limits. The first holds maxFeedBytes spaces,
    // so its tags alone push it over; the second holds one item more than maxItems.
    const struct {
        const char* what;
        QByteArray document;
    } cases[] = {
        {"empty", ""},
        {"HTML", "<html><body>Not found</body></html>"},
        {"broken XML", "<rss><channel><item><title>x</channel></rss>"},
        {"no channel", "<rss version=\"2.0\"></rss>"},
        {"too large", "<rss><channel>" + QByteArray(Appcast::maxFeedBytes, ' ') + "</channel></rss>"},
        {"too many items", "<rss><channel>" + QByteArray("<item/>").repeated(Appcast::maxItems + 1) + "</channel></rss>"},
    };
    // The table's label is printed on failure, since the documents themselves are empty or too
    // long to be useful there.
    for (const auto& c : cases)
        EXPECT_TRUE(Appcast::parse(c.document).error) << c.what;
    EXPECT_FALSE(Appcast::parse("<rss><channel></channel></rss>").error) << "an empty feed is a feed";
}

TEST(Appcast, ComparesVersions) {
    // Parts compare as numbers, so 1.2 is below 1.10 because 2 < 10, and leading zeros do not
    // count, so 0010 is above 9. A letter suffix ranks before the bare version: 1.0b1 < 1.0b2 <
    // 1.0rc1, and 1.0b1 < 1.0. A further numeric part ranks higher, even a zero: 1.0.0 is above
    // 1.0. The twenty-digit pair does not fit in 64 bits, so a comparison through a built-in
    // integer would fail here.
    const struct {
        const char* a;
        const char* b;
        int expected;
    } cases[] = {
        {"1.2", "1.10", -1},         {"1.10", "1.9", 1},      {"2.0", "2.0", 0},
        {"2.0", "2.0.1", -1},        {"1.0b1", "1.0", -1},    {"1.0", "1.0b2", 1},
        {"1.0b1", "1.0b2", -1},      {"1.0b2", "1.0rc1", -1}, {"0010", "9", 1},
        {"99999999999999999999", "99999999999999999998", 1}, {"1.0.0", "1.0", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Appcast::compareVersions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
        // Swapping the sides must flip the sign, and 0 must stay 0. An ordering that fails this
        // could choose a different update depending on the order of the items.
        EXPECT_EQ(Appcast::compareVersions(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
    }
}

// An item without a channel is open to all, one with a channel only to those who chose it. From
// 1.0 with no channels, 1.2.0 wins although the feed also holds 1.3.0b1 and 1.4.0. With beta
// chosen, 1.3.0 gets nothing, because 1.3.0b1 ranks below the finished 1.3.0.
TEST(Appcast, ChoosesTheNewestAllowedUpdate) {
    const QList<AppcastItem> items = Appcast::parse(FeedServer::fixture("appcast.xml")).items;
    const struct {
        const char* current;
        QSet<QString> channels;
        std::optional<QString> expected;
    } cases[] = {
        {"1.0", {}, QStringLiteral("1.2.0")},
        {"1.0", {QStringLiteral("beta")}, QStringLiteral("1.3.0b1")},
        {"1.2.0", {}, std::nullopt},
        {"1.3.0", {QStringLiteral("beta")}, std::nullopt},
        {"1.0", {QStringLiteral("nightly")}, QStringLiteral("1.4.0")},
    };
    for (const auto& c : cases) {
        const std::optional<AppcastItem> found = Appcast::newestUpdate(items, c.current, c.channels);
        // Both sides are reduced to an optional version, so finding nothing compares equal to
        // nullopt and a mismatch prints plainly.
        EXPECT_EQ(found ? std::optional<QString>(found->version) : std::nullopt, c.expected) << c.current;
    }
}

TEST(UpdateFeed, BetaFeedBesideTheBaseFeed) {
    const QString builtIn = QStringLiteral("https://sorvanta.example/appcast.xml");
    // The last segment of the path is replaced by appcast-beta.xml, while the host, port, query
    // and fragment stay. A path ending in a slash gains the name instead: /updates/ becomes
    // /updates/appcast-beta.xml. A base that is blank, relative or absent falls back to the
    // built-in address, and the same replacement is applied to that.
    const struct {
        std::optional<QString> base;
        std::optional<QString> expected;
    } cases[] = {
        {QStringLiteral("https://a.example/appcast.xml"), QStringLiteral("https://a.example/appcast-beta.xml")},
        {QStringLiteral("https://a.example/updates/stable.xml"), QStringLiteral("https://a.example/updates/appcast-beta.xml")},
        {QStringLiteral("https://a.example/updates/"), QStringLiteral("https://a.example/updates/appcast-beta.xml")},
        {QStringLiteral("https://a.example"), QStringLiteral("https://a.example/appcast-beta.xml")},
        {QStringLiteral("https://a.example/"), QStringLiteral("https://a.example/appcast-beta.xml")},
        {QStringLiteral("https://a.example:8443/f/feed.xml?token=1#top"),
         QStringLiteral("https://a.example:8443/f/appcast-beta.xml?token=1#top")},
        {QStringLiteral("   "), QStringLiteral("https://sorvanta.example/appcast-beta.xml")},
        {QStringLiteral("updates/appcast.xml"), QStringLiteral("https://sorvanta.example/appcast-beta.xml")},
        {std::nullopt, QStringLiteral("https://sorvanta.example/appcast-beta.xml")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UpdateFeed::betaFeedURL(true, c.base, builtIn), c.expected) << c.base.value_or("(none)").toStdString();
    // With the first argument false there is no beta feed, even beside a usable base.
    EXPECT_EQ(UpdateFeed::betaFeedURL(false, QStringLiteral("https://a.example/appcast.xml"), builtIn), std::nullopt);
    EXPECT_EQ(UpdateFeed::betaFeedURL(true, QStringLiteral(" "), QString()), std::nullopt)
        << "nothing configured anywhere: no feed";
}

TEST(UpdateFeed, OnlyHttpsIsAsked) {
    // A refusal is an optional reason, so no value means the address may be asked.
    EXPECT_FALSE(UpdateFeed::refusal(QStringLiteral("https://a.example/appcast.xml")));
    for (const char* address : {"", "  ", "http://a.example/appcast.xml", "ftp://a.example/appcast.xml",
                                "file:///tmp/appcast.xml", "https:///appcast.xml", "appcast.xml"})
        EXPECT_TRUE(UpdateFeed::refusal(QString::fromLatin1(address))) << address;
}

// Keeps each kind of call apart, so a test can tell a failed check from one that was unavailable,
// and silence from both.
class RecordingPresenter : public UpdatePresenter {
public:
    void updateAvailable(const AppcastItem& item, const QString& current) override { found.push_back(item); }
    void upToDate(const QString&) override { ++upToDateCount; }
    void checkFailed(const QString& reason) override { failures << reason; }
    void checkUnavailable() override { ++unavailableCount; }
    std::vector<AppcastItem> found;
    int upToDateCount = 0;
    int unavailableCount = 0;
    QStringList failures;
};

// Managers are locals of the test bodies or temporaries, so they are destroyed before the members
// whose addresses make() hands them. A manager kept longer than the fixture would hold dangling
// pointers.
class UpdateManagerTest : public ::testing::Test {
protected:
    // The server and network objects are members: the application must exist before the fixture.
    static void SetUpTestSuite() { makeTestApplication("update_tests"); }
    void SetUp() override {
        // The default TLS configuration belongs to the whole process. It has to trust the fixture
        // certificate before the first request, and the change outlasts the test.
        QSslConfiguration trusted = QSslConfiguration::defaultConfiguration();
        trusted.addCaCertificate(FeedServer::certificate());
        QSslConfiguration::setDefaultConfiguration(trusted);
        ASSERT_TRUE(server.isListening());
        server.answers.insert("/updates/appcast.xml", {200, FeedServer::fixture("appcast.xml")});
        server.answers.insert("/updates/appcast-beta.xml", {200, FeedServer::fixture("appcast-beta.xml")});
    }

    // Builds a manager on the fixture's shared services. Several managers made in one test see the
    // same settings, clock and presenter, which is how a restart or a changed version is played
    // out. The connection goes away with the manager.
    std::unique_ptr<UpdateManager> make(const QString& feed, const QString& current = QStringLiteral("1.0")) {
        UpdateManager::Services s;
        s.defaults = &defaults;
        s.clock = &clock;
        s.presenter = &presenter;
        // Delayed work lands in the manual scheduler, so it runs when a test advances time and not
        // by itself.
        s.schedule = [this](double seconds, std::function<void()> task) { return scheduler.schedule(seconds, task); };
        s.cancel = [this](quint64 ticket) { scheduler.cancel(ticket); };
        s.network = &network;
        auto manager = std::make_unique<UpdateManager>(UpdateManager::Configuration{feed, QString(), current}, s);
        QObject::connect(manager.get(), &UpdateManager::checkFinished,
                         [this](UpdateManager::Result r) { results.push_back(r); });
        return manager;
    }
    // The count is the total since the test began, not the number of new results, because results
    // is never cleared.
    void waitForResults(size_t count) { ASSERT_TRUE(waitUntil([&] { return results.size() >= count; })); }

    FeedServer server{true};
    QNetworkAccessManager network;
    UserDefaults defaults;
    FakeClock clock;
    // Built from the clock, so the clock must be declared before it.
    ManualScheduler scheduler{clock};
    RecordingPresenter presenter;
    std::vector<UpdateManager::Result> results;
};

TEST_F(UpdateManagerTest, FindsTheNewestVersionOfTheChosenChannel) {
    auto manager = make(server.url("/updates/appcast.xml"));
    manager->checkForUpdates();
    waitForResults(1);
    EXPECT_EQ(results.back(), UpdateManager::Result::updateFound);
    ASSERT_EQ(presenter.found.size(), 1u);
    EXPECT_EQ(presenter.found[0].version, "1.2.0") << "the beta and nightly items are not offered";
    EXPECT_EQ(presenter.found[0].page, QUrl("https://sorvanta.example/releases/1.2"));
    // The success is stamped with the fake clock's time, which no one has moved, so exact equality
    // holds.
    EXPECT_EQ(defaults.doubleValue(Settings::Keys::lastUpdateCheck), clock.now().secondsSince1970);

    // The same manager is used again: the setting is read for each check, not once when the
    // manager is made.
    defaults.set(Settings::Keys::betaUpdates, true);
    manager->checkForUpdates();
    waitForResults(2);
    // The beta check asks the beta feed in place of the base feed, not in addition to it;
    // otherwise a third path would be listed.
    EXPECT_EQ(server.requests, (QStringList{"/updates/appcast.xml", "/updates/appcast-beta.xml"}));
    ASSERT_EQ(presenter.found.size(), 2u);
    EXPECT_EQ(presenter.found[1].displayVersion, "1.3 beta 2");

    // Beta is still switched on here, so this manager also reads the beta feed. A beta of 1.3
    // ranks below 1.3.0 and is not offered.
    auto current = make(server.url("/updates/appcast.xml"), QStringLiteral("1.3.0"));
    current->checkForUpdates();
    waitForResults(3);
    EXPECT_EQ(results.back(), UpdateManager::Result::upToDate);
    EXPECT_EQ(presenter.upToDateCount, 1);
}

TEST_F(UpdateManagerTest, FailedChecksSayWhyAndKeepTheLastCheckTime) {
    server.answers.insert("/broken.xml", {200, "<rss><channel><item>"});
    server.answers.insert("/huge.xml", {200, QByteArray(Appcast::maxFeedBytes + 10, 'x')});
    server.answers.insert("/gone.xml", {500, "oops"});
    for (const char* path : {"/missing.xml", "/broken.xml", "/huge.xml", "/gone.xml"}) {
        auto manager = make(server.url(QString::fromLatin1(path)));
        const size_t before = results.size();
        manager->checkForUpdates();
        waitForResults(before + 1);
        EXPECT_EQ(results.back(), UpdateManager::Result::failed) << path;
        // The results so far in this test are all failures, so both lists grow in step: one reason
        // for each failed check.
        EXPECT_EQ(presenter.failures.size(), qsizetype(before + 1)) << path;
    }
    // The time stays absent after failures, so they do not pass for a completed check when the
    // next one is planned.
    EXPECT_FALSE(defaults.contains(Settings::Keys::lastUpdateCheck));
    EXPECT_TRUE(presenter.found.empty());
}

// A build that names no feed, or one not over https, checks nothing; a check the person asks for there says
// so (the automatic schedule, which never runs, says nothing).
TEST_F(UpdateManagerTest, AFeedNotOverHttpsIsNeverAsked) {
    // The plain server offers a valid feed, so the scheme is the one thing that can stop the
    // check.
    FeedServer plain(false);
    plain.answers.insert("/updates/appcast.xml", {200, FeedServer::fixture("appcast.xml")});
    for (const QString& feed : {plain.url("/updates/appcast.xml"), QString()}) {
        for (const bool beta : {false, true}) {
            // Beta is tried both ways, because the beta address is derived from the base and must
            // not open a way around the refusal.
            defaults.set(Settings::Keys::betaUpdates, beta);
            auto manager = make(feed);
            EXPECT_FALSE(manager->canCheck()) << feed.toStdString() << " beta " << beta;
            manager->start();
            EXPECT_EQ(scheduler.pendingCount(), 0) << "no automatic checks without a usable feed";
            const size_t before = results.size();
            const int told = presenter.unavailableCount;
            manager->checkForUpdates();
            waitForResults(before + 1);
            EXPECT_EQ(results.back(), UpdateManager::Result::refused);
            EXPECT_EQ(presenter.unavailableCount, told + 1) << "asked for, so said";
        }
    }
    // A connection begun by mistake would reach the server through the event loop, so pending
    // events are run before the count is read.
    QCoreApplication::processEvents();
    EXPECT_EQ(plain.connections, 0);
    EXPECT_TRUE(presenter.found.empty());
    EXPECT_TRUE(presenter.failures.isEmpty()) << "not a failed check: there is none";
    defaults.set(Settings::Keys::betaUpdates, true);
    // The counterpart: with beta on, an https feed is usable, so the refusals above do not come
    // from the setting.
    EXPECT_TRUE(make(server.url("/updates/appcast.xml"))->canCheck());
    // Two feeds times two beta settings make four notices. Asking canCheck() adds none.
    EXPECT_EQ(presenter.unavailableCount, 4);
}

TEST_F(UpdateManagerTest, ChecksAutomaticallyEverySixHoursWhileOn) {
    auto manager = make(server.url("/updates/appcast.xml"), QStringLiteral("1.2.0"));
    manager->start();
    ASSERT_EQ(scheduler.pendingCount(), 1);
    EXPECT_DOUBLE_EQ(scheduler.nextDueIn(), UpdateManager::shortDelaySeconds) << "never checked: soon after start";
    // Moves the fake time to the due moment, which starts the check; its answer still comes over
    // the real network.
    scheduler.advance(UpdateManager::shortDelaySeconds);
    waitForResults(1);
    EXPECT_EQ(results.back(), UpdateManager::Result::upToDate);
    EXPECT_EQ(presenter.upToDateCount, 0) << "an automatic check that finds nothing says nothing";
    // The next check is planned from the one just finished, a full interval ahead.
    EXPECT_DOUBLE_EQ(scheduler.nextDueIn(), UpdateManager::checkIntervalSeconds);

    // A restart two hours later waits for the rest of the interval.
    manager.reset();
    // The clock is moved directly, not through the scheduler, as time passes while the program is
    // closed.
    clock.advance(2 * 3600);
    manager = make(server.url("/updates/appcast.xml"), QStringLiteral("1.2.0"));
    manager->start();
    // The rest is counted from the stored time of the last check. With a six-hour interval that
    // leaves 21600 - 7200 = 14400 seconds.
    EXPECT_DOUBLE_EQ(scheduler.nextDueIn(), UpdateManager::checkIntervalSeconds - 2 * 3600);

    defaults.set(Settings::Keys::checkForUpdates, false);
    manager->syncSettings();
    // Zero also shows that the destroyed manager left no task of its own behind.
    EXPECT_EQ(scheduler.pendingCount(), 0) << "automatic checks off";
    manager->checkForUpdates();
    waitForResults(2);
    EXPECT_EQ(presenter.upToDateCount, 1) << "the person's own check still runs";
    // A check by hand must not bring the schedule back while automatic checks are off.
    EXPECT_EQ(scheduler.pendingCount(), 0);
    // One automatic check and one by hand. Neither the restart nor the changed setting asked the
    // server.
    EXPECT_EQ(server.requests.size(), 2);
}
