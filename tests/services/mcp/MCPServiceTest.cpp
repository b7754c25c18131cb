/*
 * Checks how the MCP service turns settings and the client list into decisions: which port it
 * uses, whose key is accepted with which rights, and when the server runs. A hash plays the
 * keychain and counts its reads, so a test can tell when keys are fetched. Settings, client store,
 * log and service live in one fixture and share the same defaults, so a changed setting reaches
 * the service without a direct call. Updates of the last use and the log arrive later and are
 * waited for.
 */
#include "MCPTestSupport.h"

#include "core/NotificationCenter.h"
#include "core/UserDefaults.h"
#include "services/mcp/MCPService.h"
#include "support/TestApplication.h"
#include "support/Wait.h"

#include <QTcpServer>

class MCPServiceTest : public MCPStoreTest {
protected:
    void SetUp() override { makeTestApplication("services_mcp_tests"); }

    // Counts before looking at the lock, so a read that fails counts as an attempt too. The
    // callback refers to the fixture, so locking the keychain later affects stores already built
    // with it.
    MCPClientStore::ReadSecret reader() {
        return [this](const QString& account) -> std::optional<QString> {
            ++reads;
            if (keychainLocked || !secrets.contains(account))
                return std::nullopt;
            return secrets.value(account);
        };
    }

    // The order of these members matters: they are built from top to bottom, and the client store,
    // the log and the service take references to those above them.
    UserDefaults defaults;
    QHash<QString, QString> secrets;
    int reads = 0;
    bool keychainLocked = false;
    MCPClientStore clients{defaults, reader(),
                           [this](const QString& v, const QString& a) {
                               secrets.insert(a, v);
                               return true;
                           },
                           [this](const QString& a) { return secrets.remove(a) > 0; }};
    MCPAccessLog log{defaults};
    QStringList copied;
    MCPService service{defaults,
                       store(),
                       NotificationCenter::defaultCenter(),
                       clients,
                       log,
                       "1.0",
                       "/usr/bin/sorvanta-mcp",
                       [this](const QString& text) {
                           copied << text;
                           return true;
                       }};
};

TEST_F(MCPServiceTest, PortSetting) {
    // Ports from 1024 to 65535 are used as stored. The values just outside, 1023 and 65536, as
    // well as zero, a text and a missing setting fall back to 47321.
    const std::vector<std::pair<QVariant, quint16>> rows{
        {QVariant(), 47321}, {qint64(1023), 47321}, {qint64(0), 47321},    {qint64(1024), 1024},
        {qint64(65535), 65535}, {qint64(65536), 47321}, {QStringLiteral("8080"), 47321},
    };
    for (const auto& [stored, port] : rows) {
        // An invalid QVariant stands for no stored value, so the key is removed rather than set.
        if (stored.isValid())
            defaults.set("mcpPort", stored);
        else
            defaults.remove("mcpPort");
        EXPECT_EQ(service.port(), port) << stored.toString().toStdString();
    }
    defaults.remove("mcpPort");
    EXPECT_EQ(service.endpointURL(), "http://127.0.0.1:47321/mcp");
}

TEST_F(MCPServiceTest, AuthorizationFollowsTheSettingsAndTheClientList) {
    defaults.set("mcpEnabled", true);
    // add returns an optional pair of the client's id and its key; the test has no use for a
    // failure and unpacks it directly.
    const auto [client, key] = *clients.add(MCPClientKind::cursor);
    const auto other = clients.add(MCPClientKind::codex);
    service.reload();
    const Date now = Date::fromSeconds(5000);
    ASSERT_TRUE(service.authorize(key, now));
    EXPECT_EQ(service.authorize(key, now)->clientName, "Cursor");
    EXPECT_FALSE(service.authorize("", now));
    EXPECT_FALSE(service.authorize(key + "x", now));
    // A newly added client may only read, until the setting below allows writes.
    EXPECT_FALSE(service.authorize(key, now)->policy.canWrite);

    defaults.set("mcpAllowWrites", true); // the settings change reloads by itself
    EXPECT_TRUE(service.authorize(key, now)->policy.canWrite);
    defaults.set("mcpLimitPinboards", true);
    defaults.set("mcpPinboards", QVariantList{"P"});
    EXPECT_EQ(service.authorize(key, now)->policy.pinboardScope, QSet<QString>{"P"});

    // Takes effect at once, without a reload here, and leaves the other client's key valid.
    clients.revoke(client);
    EXPECT_FALSE(service.authorize(key, now));
    EXPECT_TRUE(service.authorize(other->second, now));
    defaults.set("mcpEnabled", false);
    EXPECT_FALSE(service.authorize(other->second, now));
}

// Turning the server on takes the digests the client store made; only a key the store could not read is asked for.
TEST_F(MCPServiceTest, TurningOnReadsOnlyTheKeysTheStoreLacks) {
    const auto [client, key] = *clients.add(MCPClientKind::cursor);
    // Set back to zero so that reads made while adding the client do not count.
    reads = 0;
    defaults.set("mcpEnabled", true);
    EXPECT_TRUE(service.authorize(key, Date::fromSeconds(1)));
    EXPECT_EQ(reads, 0);

    keychainLocked = true; // at the next start the keychain did not answer
    // Built while the keychain is locked, so it knows the client from the settings but has no
    // digest for its key. The callbacks for saving and deleting stay empty, as this store neither
    // adds nor revokes anything.
    MCPClientStore later(defaults, reader(), {}, {});
    EXPECT_TRUE(later.tokenHashes().isEmpty());
    MCPService laterService{
        defaults, store(), NotificationCenter::defaultCenter(), later, log, "1.0", "/usr/bin/sorvanta-mcp", {}};
    reads = 0;
    laterService.reload();
    // One client without a digest means one attempt, and as it failed the key is still unknown.
    EXPECT_EQ(reads, 1);
    EXPECT_FALSE(laterService.authorize(key, Date::fromSeconds(1)));
    // Every tool call writes the settings; the locked keychain is not asked again on each of them.
    keychainLocked = false;
    // Stands in for the log entry a tool call would write. The keychain is open again by now, so
    // the unchanged count shows that the service did not ask, not that asking failed.
    defaults.set("mcpAccessLog", QByteArray("[]"));
    EXPECT_EQ(reads, 1);
    EXPECT_FALSE(laterService.authorize(key, Date::fromSeconds(1)));

    // Turning the server off and on again asks once more.
    defaults.set("mcpEnabled", false);
    defaults.set("mcpEnabled", true);
    // The second attempt succeeds, because the keychain has been open since before the log entry
    // was written.
    EXPECT_EQ(reads, 2);
    ASSERT_TRUE(laterService.authorize(key, Date::fromSeconds(1)));
    EXPECT_EQ(laterService.authorize(key, Date::fromSeconds(1))->clientName, "Cursor");
}

TEST_F(MCPServiceTest, UsesAndCallsReachTheStoreAndTheLog) {
    defaults.set("mcpEnabled", true);
    const auto [client, key] = *clients.add(MCPClientKind::vsCode);
    service.reload();
    // Uses are stored at most once a minute. The ones at 1030 and 1059 come less than 60 seconds
    // after 1000 and are dropped, while 1060 is exactly 60 later and is stored.
    const auto context = service.authorize(key, Date::fromSeconds(1000));
    service.authorize(key, Date::fromSeconds(1030));
    service.authorize(key, Date::fromSeconds(1059));
    ASSERT_TRUE(waitUntil([&] { return clients.clients().first().lastUsedAt.has_value(); }));
    // Lets updates still in the queue arrive, so a wrongly stored 1030 or 1059 would be seen by
    // the next check.
    QCoreApplication::processEvents();
    EXPECT_EQ(clients.clients().first().lastUsedAt, Date::fromSeconds(1000));
    service.authorize(key, Date::fromSeconds(1060));
    ASSERT_TRUE(waitUntil([&] { return clients.clients().first().lastUsedAt == Date::fromSeconds(1060); }));

    context->onCall({"search_clips", true});
    context->onCall({"create_pinboard", false});
    ASSERT_TRUE(waitUntil([&] { return log.entries().size() == 2; }));
    // The log lists the newest call first. The client appears under its display name, taken from
    // the context the key was authorized with.
    EXPECT_EQ(log.entries().first().tool, "create_pinboard");
    EXPECT_FALSE(log.entries().first().succeeded);
    EXPECT_EQ(log.entries().first().client, "VS Code");
}

TEST_F(MCPServiceTest, CopyConfigurationNeedsTheKey) {
    const auto [client, key] = *clients.add(MCPClientKind::other);
    ASSERT_TRUE(service.copyConfiguration(client));
    ASSERT_EQ(copied.size(), 1);
    EXPECT_TRUE(copied.first().startsWith("URL: http://127.0.0.1:47321/mcp\nHeader: Authorization: Bearer " + key));
    EXPECT_TRUE(copied.first().contains("stdio: /usr/bin/sorvanta-mcp (env"));
    // With the secret gone there is nothing complete to copy: the call reports failure and the
    // clipboard callback is not reached, so the count stays at one.
    secrets.clear();
    EXPECT_FALSE(service.copyConfiguration(client));
    EXPECT_EQ(copied.size(), 1);
}

TEST_F(MCPServiceTest, StartsAndStopsTheServerAsTheSettingsSay) {
    // Binds to port 0 to learn a free port and releases it at once, so that the service can be
    // given a definite number.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();
    defaults.set("mcpPort", qint64(port));
    defaults.set("mcpEnabled", true);
    service.applySettings();
    // Starting finishes later, so the test waits until the state is no longer stopped. A failed
    // start also ends the wait, and the comparison after it then shows the failure.
    ASSERT_TRUE(waitUntil([&] { return service.state().kind != MCPHTTPServer::State::Kind::stopped; }));
    EXPECT_EQ(service.state(), MCPHTTPServer::State::running(port));
    defaults.set("mcpEnabled", false);
    service.applySettings();
    // Stopping needs no wait: the state has already changed when applySettings returns.
    EXPECT_EQ(service.state(), MCPHTTPServer::State::stopped());
}
