/*
 * Runs SyncServerFollower on real UserDefaults and NotificationCenter objects and counts its
 * reactions. Followed connects them: an observer records each account change with the settings
 * stored at that moment, and a callback counts restarts. Each test stores a starting server before
 * building Followed, then changes a key or the settings file and compares the counts.
 */
#include "services/sync/SyncServerFollower.h"
#include "core/NotificationCenter.h"
#include "core/Settings.h"
#include "core/UserDefaults.h"
#include "services/sync/SyncEngine.h"
#include "support/TestApplication.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// Whatever changes the server settings, another server or login is an account change: posted, and the engine
// asked to look again at whether it has a server; a write that changes nothing is none.
namespace {

namespace K = Settings::Keys;

struct Followed {
    UserDefaults& defaults;
    NotificationCenter notifications;
    QObject context;
    int posts = 0;
    int restarts = 0;
    // What the settings said when each account change was posted.
    std::vector<SyncServerSettings> seen;
    // Declared last so that it is destroyed first, while the notification center it was given
    // still exists.
    std::unique_ptr<SyncServerFollower> follower;

    explicit Followed(UserDefaults& d) : defaults(d) {
        // Observing starts before the follower is built, so a post made during its construction
        // would be counted as well.
        notifications.observe(SyncNotifications::accountChanged, &context, [this](const QVariant&) {
            ++posts;
            seen.push_back(SyncServerSettings::read(defaults));
        });
        follower = std::make_unique<SyncServerFollower>(defaults, notifications, [this] { ++restarts; });
    }
};

// The common starting point; the port's text, 5432, is also what the file edit below searches for.
SyncServerSettings aServer() {
    SyncServerSettings s;
    s.host = QStringLiteral("sync.example.org");
    s.port = 5432;
    s.database = QStringLiteral("sorvanta_sync");
    s.user = QStringLiteral("alice");
    return s;
}

TEST(SyncServerFollower, AnotherServerOrLoginIsAnAccountChangeAndNothingElseIs) {
    makeTestApplication("services_sync_tests");
    struct Case {
        const char* what;
        std::function<void(UserDefaults&)> change;
        bool accountChange;
    };
    const Case cases[] = {
        {"the port", [](UserDefaults& d) { d.set(K::syncServerPort, qint64(5433)); }, true},
        {"the host", [](UserDefaults& d) { d.set(K::syncServerHost, QStringLiteral("other.example.org")); }, true},
        {"the login", [](UserDefaults& d) { d.set(K::syncServerUser, QStringLiteral("bob")); }, true},
        {"the database", [](UserDefaults& d) { d.set(K::syncServerDatabase, QStringLiteral("elsewhere")); }, true},
        {"the encryption", [](UserDefaults& d) { d.set(K::syncServerTLS, SyncServerSettings::localUnencrypted); },
         true},
        {"the trusted roots", [](UserDefaults& d) { d.set(K::syncServerRootCert, QStringLiteral("/etc/ca.pem")); },
         true},
        {"the client certificate", [](UserDefaults& d) { d.set(K::syncServerClientCert, QStringLiteral("/c.pem")); },
         true},
        {"the server removed", [](UserDefaults& d) { d.remove(K::syncServerHost); }, true},
        {"the same values written again", [](UserDefaults& d) { aServer().write(d); }, false},
        {"another setting", [](UserDefaults& d) { d.set(K::cloudSync, true); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UserDefaults defaults;
        // Written before the follower exists, so this first write is not counted as a change.
        aServer().write(defaults);
        Followed followed(defaults);
        c.change(defaults);
        // Checked straight after the change with no event loop run, so the follower must react
        // within the write itself.
        EXPECT_EQ(followed.posts, c.accountChange ? 1 : 0);
        EXPECT_EQ(followed.restarts, followed.posts);
        // The expectations above do not stop the test, and back() on an empty vector is undefined.
        if (c.accountChange && !followed.seen.empty())
            EXPECT_EQ(followed.seen.back(), SyncServerSettings::read(defaults)) << "posted once the value was there";
    }
}

TEST(SyncServerFollower, AHandEditOfTheSettingsFileIsFollowedWhenTheFileIsRead) {
    makeTestApplication("services_sync_tests");
    QTemporaryDir folder;
    UserDefaults defaults(folder.filePath(QStringLiteral("settings.json")));
    aServer().write(defaults);
    Followed followed(defaults);

    QFile file(defaults.filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray json = file.readAll();
    file.close();
    // Without this text the replacement would do nothing, and the later counts would fail for a
    // misleading reason.
    ASSERT_TRUE(json.contains("5432"));
    json.replace("5432", "6543");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(json);
    // Closing flushes the new text to disk before reload reads it.
    file.close();
    defaults.reload();

    EXPECT_EQ(followed.posts, 1);
    EXPECT_EQ(followed.restarts, 1);
    // Fatal on a wrong size, because the next line indexes the first element.
    ASSERT_EQ(followed.seen.size(), 1u);
    EXPECT_EQ(followed.seen[0].port, 6543);
    // Read again with nothing changed: nothing more.
    defaults.reload();
    EXPECT_EQ(followed.posts, 1);
}

} // namespace
