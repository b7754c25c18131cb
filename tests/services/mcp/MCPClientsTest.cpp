/*
 * Covers the setup texts shown for each kind of client, the store of clients with their keys, and
 * the access log. The store splits its data: the list goes to the settings as JSON, the keys go to
 * a keychain reached through three callbacks, and a map from key hash to client id is held for
 * lookups. The tests replace the keychain with an in-memory one and read the settings directly, to
 * see what was really written. Several of them build a second store or log on the same settings,
 * which shows what survives a restart.
 */
#include "services/mcp/MCPClientKind.h"
#include "services/mcp/MCPClientStore.h"

#include "core/Diagnostics.h"
#include "core/UserDefaults.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

const QString url = QStringLiteral("http://127.0.0.1:47321/mcp");
// The blank in the path shows that each format keeps it inside its quotes, or prints it plainly
// where there are none.
const QString bridge = QStringLiteral("/opt/Sorvanta Tools/bin/sorvanta-mcp");

// An in-memory keychain.
struct Secrets {
    QHash<QString, QString> items;
    // While set, the writer reports failure and stores nothing, like a keychain that is locked.
    bool refuseWrites = false;
    // The callbacks hold a pointer to this object, so it must outlive the store; the tests declare
    // it first for that reason. A missing account gives `nullopt`, which differs from a stored
    // empty value.
    MCPClientStore::ReadSecret reader() {
        return [this](const QString& account) -> std::optional<QString> {
            if (!items.contains(account))
                return std::nullopt;
            return items.value(account);
        };
    }
    // The value comes before the account. Both are strings, so a swapped call would compile.
    MCPClientStore::WriteSecret writer() {
        return [this](const QString& value, const QString& account) {
            if (refuseWrites)
                return false;
            items.insert(account, value);
            return true;
        };
    }
    // Removing an absent account counts as success too.
    MCPClientStore::RemoveSecret remover() {
        return [this](const QString& account) {
            items.remove(account);
            return true;
        };
    }
};

} // namespace

TEST(MCPClientKinds, SnippetsByteForByte) {
    using K = MCPClientKind;
    // The "$" and the quote need different treatment in each format: JSON and TOML escape just the
    // quote, a double-quoted shell word escapes both, and the plain text for other programs
    // escapes neither.
    const QString key = QStringLiteral("sv_K$\"ey");
    // The JSON texts have sorted keys, blanks on both sides of the colon and no final line break.
    // The port is a string there, as environment values are text.
    const std::vector<std::pair<K, QString>> goldens{
        {K::claudeDesktop, "{\n"
                           "  \"mcpServers\" : {\n"
                           "    \"sorvanta\" : {\n"
                           "      \"command\" : \"/opt/Sorvanta Tools/bin/sorvanta-mcp\",\n"
                           "      \"env\" : {\n"
                           "        \"SORVANTA_MCP_PORT\" : \"47321\",\n"
                           "        \"SORVANTA_MCP_TOKEN\" : \"sv_K$\\\"ey\"\n"
                           "      }\n"
                           "    }\n"
                           "  }\n"
                           "}"},
        {K::claudeCode, "claude mcp add --transport http sorvanta \"http://127.0.0.1:47321/mcp\" --header "
                        "\"Authorization: Bearer sv_K\\$\\\"ey\""},
        {K::cursor, "{\n"
                    "  \"mcpServers\" : {\n"
                    "    \"sorvanta\" : {\n"
                    "      \"headers\" : {\n"
                    "        \"Authorization\" : \"Bearer sv_K$\\\"ey\"\n"
                    "      },\n"
                    "      \"url\" : \"http://127.0.0.1:47321/mcp\"\n"
                    "    }\n"
                    "  }\n"
                    "}"},
        {K::vsCode, "{\n"
                    "  \"servers\" : {\n"
                    "    \"sorvanta\" : {\n"
                    "      \"headers\" : {\n"
                    "        \"Authorization\" : \"Bearer sv_K$\\\"ey\"\n"
                    "      },\n"
                    "      \"type\" : \"http\",\n"
                    "      \"url\" : \"http://127.0.0.1:47321/mcp\"\n"
                    "    }\n"
                    "  }\n"
                    "}"},
        {K::codex, "[mcp_servers.sorvanta]\n"
                   "command = \"/opt/Sorvanta Tools/bin/sorvanta-mcp\"\n"
                   "env = { SORVANTA_MCP_TOKEN = \"sv_K$\\\"ey\", SORVANTA_MCP_PORT = \"47321\" }"},
        {K::windsurf, "{\n"
                      "  \"mcpServers\" : {\n"
                      "    \"sorvanta\" : {\n"
                      "      \"headers\" : {\n"
                      "        \"Authorization\" : \"Bearer sv_K$\\\"ey\"\n"
                      "      },\n"
                      "      \"serverUrl\" : \"http://127.0.0.1:47321/mcp\"\n"
                      "    }\n"
                      "  }\n"
                      "}"},
        {K::other, "URL: http://127.0.0.1:47321/mcp\n"
                   "Header: Authorization: Bearer sv_K$\"ey\n"
                   "stdio: /opt/Sorvanta Tools/bin/sorvanta-mcp (env SORVANTA_MCP_TOKEN=sv_K$\"ey SORVANTA_MCP_PORT=47321)"},
    };
    for (const auto& [kind, expected] : goldens)
        EXPECT_EQ(MCPClientKinds::configuration(kind, url, key, 47321, bridge), expected)
            << MCPClientKinds::rawValue(kind).toStdString();
    // TOML and shell quoting of the other special characters.
    EXPECT_EQ(MCPClientKinds::configuration(K::codex, url, "a\\b\nc\r", 1024, "p`$").split('\n').last(),
              "env = { SORVANTA_MCP_TOKEN = \"a\\\\b\\nc\\r\", SORVANTA_MCP_PORT = \"1024\" }");
    EXPECT_TRUE(MCPClientKinds::configuration(K::claudeCode, "u`x\\", "k", 1, "").contains("\"u\\`x\\\\\""));
}

// The raw value is what the settings store as a client's kind, so changing one would make saved
// entries unreadable. The order of `all()` is fixed here as well.
TEST(MCPClientKinds, NamesAndRawValues) {
    QStringList raws;
    for (MCPClientKind kind : MCPClientKinds::all()) {
        raws << MCPClientKinds::rawValue(kind);
        EXPECT_EQ(MCPClientKinds::fromRawValue(MCPClientKinds::rawValue(kind)), kind);
    }
    EXPECT_EQ(raws, QStringList({"claudeDesktop", "claudeCode", "cursor", "vsCode", "codex", "windsurf", "other"}));
    // Raw values are matched with their case; "Cursor" is the display name, not the raw value.
    EXPECT_EQ(MCPClientKinds::fromRawValue("Cursor"), std::nullopt);
    EXPECT_EQ(MCPClientKinds::displayName(MCPClientKind::vsCode), "VS Code");
    EXPECT_EQ(MCPClientKinds::displayName(MCPClientKind::other), "Other App");
}

TEST(MCPClientStore, KeysNamesAndRevocation) {
    UserDefaults defaults;
    Secrets secrets;
    MCPClientStore store(defaults, secrets.reader(), secrets.writer(), secrets.remover());
    const auto first = store.add(MCPClientKind::claudeCode, Date::fromSeconds(1'700'000'000));
    ASSERT_TRUE(first);
    const auto& [client, key] = *first;
    EXPECT_EQ(client.name, "Claude Code");
    // Three characters of "sv_" and 43 more, the length that 32 bytes take in base64url without
    // padding.
    EXPECT_EQ(key.size(), 46);
    EXPECT_TRUE(QRegularExpression("^sv_[A-Za-z0-9_-]{43}$").match(key).hasMatch()) << key.toStdString();
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
                    .match(client.id)
                    .hasMatch());
    EXPECT_EQ(secrets.items.value("mcp-client." + client.id), key);
    // A presented key is looked up by its hash, and the map answers with the client's id.
    EXPECT_EQ(store.tokenHashes().value(MCPClientStore::hash(key)), client.id);
    // Numbering runs separately for each kind: the second Claude Code gets a 2, while the first
    // Cursor after it gets none.
    EXPECT_EQ(store.add(MCPClientKind::claudeCode)->first.name, "Claude Code 2");
    EXPECT_EQ(store.add(MCPClientKind::claudeCode)->first.name, "Claude Code 3");
    EXPECT_EQ(store.add(MCPClientKind::cursor)->first.name, "Cursor");
    // The key never reaches the settings.
    EXPECT_EQ(defaults.dataValue("mcpClients")->indexOf(key.toUtf8()), -1);

    // Revoking has to clear three places: the hash, so the key stops working, the keychain item
    // and the list entry. Three of the four added clients remain.
    store.revoke(client);
    EXPECT_FALSE(store.tokenHashes().contains(MCPClientStore::hash(key)));
    EXPECT_FALSE(secrets.items.contains("mcp-client." + client.id));
    EXPECT_EQ(store.clients().size(), 3);

    // A fresh store reads the list back and hashes the keys it finds.
    MCPClientStore reread(defaults, secrets.reader(), secrets.writer(), secrets.remover());
    EXPECT_EQ(reread.clients(), store.clients());
    // Equal hashes show that the new store got the keys back through the reader, as the settings
    // do not contain them.
    EXPECT_EQ(reread.tokenHashes(), store.tokenHashes());

    secrets.refuseWrites = true;
    EXPECT_FALSE(store.add(MCPClientKind::codex));
    // Writing works again before the random source is made to fail, so the second refusal can have
    // no other cause.
    secrets.refuseWrites = false;
    store.setRandomBytes([](int) { return std::nullopt; });
    EXPECT_FALSE(store.add(MCPClientKind::codex));
    // Neither failed attempt may leave a client in the list, since it would have no usable key.
    EXPECT_EQ(store.clients().size(), 3);
}

TEST(MCPClientStore, UsesAreNotedOnceAMinute) {
    UserDefaults defaults;
    Secrets secrets;
    MCPClientStore store(defaults, secrets.reader(), secrets.writer(), secrets.remover());
    const MCPClient client = store.add(MCPClientKind::windsurf, Date::fromSeconds(1000))->first;
    store.noteUse(client.id, Date::fromSeconds(2000));
    // 59 seconds after the noted use, so it is dropped. At 2060 a full 60 seconds have passed and
    // the time is written again.
    store.noteUse(client.id, Date::fromSeconds(2059));
    EXPECT_EQ(store.clients().first().lastUsedAt, Date::fromSeconds(2000));
    store.noteUse(client.id, Date::fromSeconds(2060));
    EXPECT_EQ(store.clients().first().lastUsedAt, Date::fromSeconds(2060));
    // An id that is not in the list must leave the stored entry alone; the checks below still find
    // 2060.
    store.noteUse("unknown", Date::fromSeconds(9000));
    // Dates are stored as seconds since 2001.
    const QJsonObject stored = QJsonDocument::fromJson(*defaults.dataValue("mcpClients")).array().at(0).toObject();
    // 978307200 is the start of 2001 in Unix seconds, so this early date is stored as a negative
    // number.
    EXPECT_EQ(stored.value("lastUsedAt").toDouble(), 2060 - 978307200.0);
    EXPECT_EQ(stored.value("kind").toString(), "windsurf");
}

TEST(MCPClientStore, AnUnreadableEntryIsSkippedAndKept) {
    UserDefaults defaults;
    Secrets secrets;
    const QByteArray good = R"({"id":"A","kind":"cursor","name":"Cursor","createdAt":10})";
    // Valid JSON with the same fields as the good entry; just its kind is unknown.
    const QByteArray bad = R"({"id":"B","kind":"someNewKind","name":"Future","createdAt":11})";
    defaults.set("mcpClients", QByteArray("[" + good + "," + bad + "]"));
    secrets.items.insert("mcp-client.A", "sv_a");
    secrets.items.insert("mcp-client.B", "sv_b");
    // Removed first, so that a line left by an earlier run cannot satisfy the check below.
    QFile::remove(Diagnostics::shared().logPath());
    MCPClientStore store(defaults, secrets.reader(), secrets.writer(), secrets.remover());
    ASSERT_EQ(store.clients().size(), 1);
    EXPECT_EQ(store.clients().first().id, "A");
    QFile log(Diagnostics::shared().logPath());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    // Entries are counted from zero, so entry 1 is the second one.
    EXPECT_TRUE(log.readAll().contains("entry 1 cannot be read"));

    // Changes keep the entry that could not be read, and its key.
    store.add(MCPClientKind::codex);
    store.revoke(store.clients().first());
    const QJsonArray stored = QJsonDocument::fromJson(*defaults.dataValue("mcpClients")).array();
    // One readable client is left after the add and the revocation, and the kept entry is written
    // behind it, at index 1.
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored.at(1).toObject().value("kind").toString(), "someNewKind");
    EXPECT_TRUE(secrets.items.contains("mcp-client.B"));

    // A value that is no list at all is never overwritten, and no key is made that could not be recorded.
    defaults.set("mcpClients", QByteArray("not json"));
    MCPClientStore unreadable(defaults, secrets.reader(), secrets.writer(), secrets.remover());
    // The list looks empty here, yet adding is refused: an empty list alone does not mean that the
    // settings may be written.
    EXPECT_TRUE(unreadable.clients().isEmpty());
    EXPECT_FALSE(unreadable.add(MCPClientKind::cursor));
    EXPECT_EQ(*defaults.dataValue("mcpClients"), "not json");
}

// The settings file is the list: an entry added by hand while the program runs is taken (its key read where the
// store is told to read it), one removed there stops working, and the store never writes away what it did not read.
TEST(MCPClientStore, TheListFollowsEditsOfTheSettingsFile) {
    QTemporaryDir home;
    const QString file = home.filePath("settings.json");
    UserDefaults defaults(file);
    Secrets secrets;
    MCPClientStore store(defaults, secrets.reader(), secrets.writer(), secrets.remover());
    QStringList later;
    // With this set, the store hands over the id of a client whose key it needs and does not read
    // the key itself. The caller answers later through `acceptKey`.
    store.readKeyLater = [&](const QString& id) { later << id; };
    int changes = 0;
    store.onChange = [&] { ++changes; };
    const auto [first, firstKey] = *store.add(MCPClientKind::cursor, Date::fromSeconds(1'700'000'000));
    EXPECT_TRUE(later.isEmpty()) << "its own write is no edit";

    // Another program (an editor) adds a client to the file.
    QJsonArray edited = QJsonDocument::fromJson(*defaults.dataValue("mcpClients")).array();
    edited.append(QJsonObject{{"id", "HAND"}, {"kind", "other"}, {"name", "By Hand"}, {"createdAt", 12.0}});
    // The key is already in the keychain, so its missing hash further down shows that the store
    // did not fetch it on its own.
    secrets.items.insert("mcp-client.HAND", "sv_hand");
    {
        // A second settings object on the same file plays the other program. It is gone before the
        // reload below.
        UserDefaults editor(file);
        editor.set("mcpClients", QJsonDocument(edited).toJson(QJsonDocument::Compact));
    }
    // Reloading is enough: the store follows the change of the settings without being called.
    defaults.reload();
    ASSERT_EQ(store.clients().size(), 2);
    EXPECT_EQ(store.clients().last().name, "By Hand");
    // More than one, not an exact number, as the store's own add may be counted beside the edit.
    EXPECT_GT(changes, 1);
    EXPECT_EQ(later, QStringList{"HAND"});
    EXPECT_FALSE(store.tokenHashes().contains(MCPClientStore::hash("sv_hand"))) << "not until the key is read";
    store.acceptKey("HAND", "sv_hand");
    EXPECT_EQ(store.tokenHashes().value(MCPClientStore::hash("sv_hand")), "HAND");
    // A key may arrive after its client was removed, so a key for an id that is not listed must be
    // ignored.
    store.acceptKey("NOT-LISTED", "sv_other");
    EXPECT_FALSE(store.tokenHashes().contains(MCPClientStore::hash("sv_other")));

    // The store's next write keeps the hand-made entry.
    store.noteUse(first.id, Date::fromSeconds(1'700'000'100));
    EXPECT_EQ(QJsonDocument::fromJson(*defaults.dataValue("mcpClients")).array().size(), 2);

    // Removed from the file: its key stops working at once.
    QJsonArray trimmed;
    trimmed.append(QJsonDocument::fromJson(*defaults.dataValue("mcpClients")).array().at(1));
    // Set through the store's own settings object, so this change is noticed without a reload.
    defaults.set("mcpClients", QJsonDocument(trimmed).toJson(QJsonDocument::Compact));
    ASSERT_EQ(store.clients().size(), 1);
    EXPECT_FALSE(store.tokenHashes().contains(MCPClientStore::hash(firstKey)));
    // A key accepted earlier stays valid when another client leaves the list.
    EXPECT_TRUE(store.tokenHashes().contains(MCPClientStore::hash("sv_hand")));
}

TEST(MCPAccessLog, KeepsTheNewest200) {
    UserDefaults defaults;
    MCPAccessLog log(defaults);
    // 201 entries are one more than the log holds. The newest comes first, so "tool200" leads,
    // "tool1" ends the list and "tool0" has been dropped.
    for (int i = 0; i < 201; ++i)
        log.record("Cursor", QStringLiteral("tool%1").arg(i), i % 2 == 0, Date::fromSeconds(1000 + i));
    ASSERT_EQ(log.entries().size(), 200);
    EXPECT_EQ(log.entries().first().tool, "tool200");
    EXPECT_EQ(log.entries().last().tool, "tool1");
    MCPAccessLog reread(defaults);
    EXPECT_EQ(reread.entries(), log.entries());
    log.clear();
    // A new log on the same settings is empty, so clearing reached the stored copy and not just
    // the one in memory.
    EXPECT_TRUE(MCPAccessLog(defaults).entries().isEmpty());
}
