// The Sync Server dialog's source: what a save stores where, and in which order the
// engine hears of it, over the keychain-backed password store on a keychain in memory.
#include "core/NotificationCenter.h"
#include "core/Settings.h"
#include "core/UserDefaults.h"
#include "model/settings/SyncServerDialogSource.h"
#include "platform/fake/MemoryKeychainStore.h"
#include "services/sync/KeychainSyncPasswordStore.h"
#include "services/sync/SyncEngine.h"
#include "services/sync/SyncServerSettings.h"
#include "support/TestApplication.h"
#include "support/Wait.h"

#include <QTcpServer>
#include <mutex>

namespace {

namespace K = Settings::Keys;

// The keychain-backed store, noting when a password is stored or removed.
class NotingPasswords : public KeychainSyncPasswordStore {
public:
    // Both overrides below report through note after the real store has answered.
    NotingPasswords(KeychainStore& keychain, std::function<void(QString)> note)
        : KeychainSyncPasswordStore(keychain), note(std::move(note)) {}
    // Stores first and notes afterwards, so the event tells the result: a write the keychain turns
    // down shows up as "password refused".
    bool setPassword(const SyncServerSettings& server, const QString& password) override {
        const bool ok = KeychainSyncPasswordStore::setPassword(server, password);
        note(ok ? QStringLiteral("password stored") : QStringLiteral("password refused"));
        return ok;
    }
    // Notes the attempt whatever its result, which goes back to the caller unchanged.
    bool removePassword(const SyncServerSettings& server) override {
        const bool ok = KeychainSyncPasswordStore::removePassword(server);
        note(QStringLiteral("password removed"));
        return ok;
    }

private:
    std::function<void(QString)> note;
};

// A complete login with all but host, database and user left at the form's defaults.
SyncServerForm aliceAt(const QString& host) {
    SyncServerForm f;
    f.host = host;
    f.database = QStringLiteral("sorvanta_sync");
    f.user = QStringLiteral("alice");
    return f;
}

// Gathers what a save does into one list of events: the noting password store, the observers a
// test adds and the start callback all write to it, so a single comparison checks both what
// happened and in which order. The source gets the fixture's own notification centre but the
// process-wide settings.
class SyncServerDialogSourceTest : public ::testing::Test {
protected:
    void SetUp() override { makeTestApplication("model_sync_server_source_tests"); }
    void TearDown() override {
        // These settings are shared by the whole process, so a key left behind would be the next
        // test's starting state.
        for (const QString& key : QStringList{K::syncServerHost, K::syncServerDatabase, K::syncServerUser,
                                              K::syncServerPort, K::syncServerTLS, K::syncServerRootCert,
                                              K::syncServerPeerUser, K::syncServerClientCert,
                                              K::syncServerClientKey, K::cloudSync})
            defaults().remove(key);
    }
    static UserDefaults& defaults() { return UserDefaults::standard(); }

    void note(const QString& event) {
        // The same lock as in takeEvents, so that an event arriving from another thread cannot
        // collide with a read.
        std::lock_guard guard(mutex);
        events << event;
    }
    QStringList takeEvents() {
        std::lock_guard guard(mutex);
        // Hands over the list and leaves an empty one, so the next call returns just what came
        // later.
        return std::exchange(events, {});
    }
    std::unique_ptr<SyncServerDialogSource> makeSource() {
        // Each source gets its own store object over the one keychain, so a password saved through
        // one source is there for the next, and for storedPassword.
        auto passwords = std::make_shared<NotingPasswords>(keychain, [this](QString e) { note(e); });
        return std::make_unique<SyncServerDialogSource>(
            defaults(), passwords, notifications,
            [this] {
                // start() re-reads the server: by now it must be the saved one.
                note(QStringLiteral("start with ") + SyncServerSettings::read(defaults()).host);
            },
            SyncServerDialogSource::Options());
    }
    // Turns the callback-style save into a plain call by waiting up to 10 s. When no answer comes,
    // the failure is recorded and a default outcome returned, because an ASSERT macro cannot be
    // used in a function that returns a value.
    SyncServerSource::SaveOutcome save(SyncServerSource& source, const SyncServerForm& form,
                                       const std::optional<QString>& password) {
        std::optional<SyncServerSource::SaveOutcome> outcome;
        source.save(form, password, [&](SyncServerSource::SaveOutcome o) { outcome = o; });
        EXPECT_TRUE(waitUntil([&] { return outcome.has_value(); }, 10000));
        return outcome.value_or(SyncServerSource::SaveOutcome());
    }
    // Looks the login up in a plain store, so the check itself adds no event. Any answer but found
    // gives nullopt, so a missing password and an unreadable one look alike here.
    std::optional<QString> storedPassword(const SyncServerForm& form) {
        QString password;
        KeychainSyncPasswordStore store(keychain);
        if (store.password(SyncServerDialogSource::settingsOf(form), password) != SyncPasswordStore::Lookup::found)
            return std::nullopt;
        return password;
    }

    MemoryKeychainStore keychain{QStringLiteral("test"), false};
    NotificationCenter notifications;
    std::mutex mutex;
    QStringList events;
};

TEST_F(SyncServerDialogSourceTest, ASaveStoresThePasswordThenTheSettingsThenPostsTheChangeThenStartsSync) {
    auto source = makeSource();
    // The host is read back at the moment of the change, so the event proves that the new value
    // was stored by then.
    Settings::observe(defaults(), K::syncServerHost, &notifications,
                      [this] { note(QStringLiteral("settings ") + Settings::textValue(defaults(), K::syncServerHost)); });
    notifications.observe(SyncNotifications::accountChanged, &notifications,
                          [this](const QVariant&) { note(QStringLiteral("account changed")); });

    const SyncServerForm form = aliceAt(QStringLiteral("db.example.org"));
    EXPECT_TRUE(save(*source, form, QStringLiteral("s3cret")).saved);
    // Password before settings: whoever reacts to the new server finds its password already there.
    // The start comes last, when both are in place.
    EXPECT_EQ(takeEvents(), (QStringList{"password stored", "settings db.example.org", "account changed",
                                         "start with db.example.org"}));
    EXPECT_EQ(storedPassword(form), QStringLiteral("s3cret"));
    EXPECT_EQ(SyncServerSettings::read(defaults()), SyncServerDialogSource::settingsOf(form));

    // Read back as the dialog shows it.
    std::optional<SyncServerSource::Loaded> loaded;
    source->load([&](SyncServerSource::Loaded l) { loaded = l; });
    ASSERT_TRUE(waitUntil([&] { return loaded.has_value(); }, 10000));
    EXPECT_EQ(loaded->form, form);
    EXPECT_TRUE(loaded->passwordReadable);
    EXPECT_EQ(loaded->password, QStringLiteral("s3cret"));
}

// Each case starts from alice's saved login with the password pw, changes a copy of its form and
// saves that. The events show which steps ran; the stored settings and password show what was
// kept.
TEST_F(SyncServerDialogSourceTest, OnlyARealChangeRestartsSyncAndARefusingKeychainKeepsEverything) {
    struct Case {
        const char* name;
        std::function<void(SyncServerForm&)> change;
        // nullopt stands for a password that was not read and must stay; an empty string for one
        // the user emptied.
        std::optional<QString> password;
        bool keychainRefuses;
        bool saved;
        // No "settings" event is listed, as this test sets no observer on the host key.
        QStringList events;
        std::optional<QString> passwordAfter; // for the form as saved (or as it was, when refused)
    };
    // For another host, the new login's password is stored before the old one's is removed. The
    // refusing case shows why: its first write fails, the events end at "password refused", and
    // db.example.org still has pw.
    const Case cases[] = {
        {"nothing changed", [](SyncServerForm&) {}, QStringLiteral("pw"), false, true, {}, QStringLiteral("pw")},
        {"the password alone", [](SyncServerForm&) {}, QStringLiteral("pw2"), false, true,
         {"password stored", "account changed", "start with db.example.org"}, QStringLiteral("pw2")},
        {"an emptied password is removed, so ~/.pgpass may answer", [](SyncServerForm&) {}, QString(), false, true,
         {"password removed", "account changed", "start with db.example.org"}, std::nullopt},
        {"the encryption alone; an unread password is left as it is",
         [](SyncServerForm& f) { f.roots = SyncServerForm::Roots::system; }, std::nullopt, false, true,
         {"account changed", "start with db.example.org"}, QStringLiteral("pw")},
        {"another host: the old login's password goes",
         [](SyncServerForm& f) { f.host = QStringLiteral("other.example.org"); }, QStringLiteral("pw"), false, true,
         {"password stored", "password removed", "account changed", "start with other.example.org"},
         QStringLiteral("pw")},
        {"the keychain refuses", [](SyncServerForm& f) { f.host = QStringLiteral("other.example.org"); },
         QStringLiteral("pw2"), true, false, {"password refused"}, QStringLiteral("pw")},
        {"cleared: no server, sync says so", [](SyncServerForm& f) { f = SyncServerForm(); }, QString(), false, true,
         {"password removed", "account changed", "start with "}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A refusing case leaves this set, and the next case's starting save has to succeed.
        keychain.failWrites.reset();
        auto source = makeSource();
        const SyncServerForm before = aliceAt(QStringLiteral("db.example.org"));
        ASSERT_TRUE(save(*source, before, QStringLiteral("pw")).saved);
        // Drops the events of the starting save, which would otherwise precede the case's own.
        takeEvents();
        // Lives for one round and takes its observer with it; one that stayed would make the next
        // case note "account changed" twice.
        QObject listening;
        notifications.observe(SyncNotifications::accountChanged, &listening,
                              [this](const QVariant&) { note(QStringLiteral("account changed")); });

        // Changed as a copy, since before is still needed to check what a refused save keeps.
        SyncServerForm after = before;
        c.change(after);
        // Set after the starting save, so that just the save under test meets the refusal.
        if (c.keychainRefuses)
            keychain.failWrites = -25308;
        const SyncServerSource::SaveOutcome outcome = save(*source, after, c.password);
        EXPECT_EQ(outcome.saved, c.saved);
        EXPECT_EQ(outcome.failure.isEmpty(), c.saved);
        EXPECT_EQ(takeEvents(), c.events);
        const SyncServerForm kept = c.saved ? after : before;
        EXPECT_EQ(SyncServerSettings::read(defaults()), SyncServerDialogSource::settingsOf(kept));
        // An empty form names no login to look up, so the old login's password is checked to be
        // gone instead.
        if (kept.isEmpty())
            EXPECT_EQ(storedPassword(before), std::nullopt) << "no password is left behind for a server gone";
        else
            EXPECT_EQ(storedPassword(kept), c.passwordAfter);
    }
}

TEST_F(SyncServerDialogSourceTest, ATestOfAServerThatIsNotThereEndsWithLibpqsReason) {
    quint16 port = 0;
    {
        // Port 0 lets the system pick a free port. The probe closes at the end of this block,
        // which leaves the number without a listener, so a connection there is refused.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    auto source = makeSource();
    SyncServerForm form = aliceAt(QStringLiteral("127.0.0.1"));
    form.port = QString::number(port);
    form.unencrypted = true;
    std::optional<SyncServerSource::TestOutcome> outcome;
    source->test(form, QStringLiteral("secret"), [&](SyncServerSource::TestOutcome o) { outcome = o; });
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }, 30000));
    EXPECT_EQ(outcome->result, SyncServerSource::TestOutcome::Result::failed);
    // The wording of the reason can vary, so a mention of the connection will do as well.
    EXPECT_TRUE(outcome->message.contains(QStringLiteral("Connection refused")) ||
                outcome->message.contains(QStringLiteral("connection")))
        << outcome->message.toStdString();
    // The typed password must not be repeated in the text the user sees.
    EXPECT_FALSE(outcome->message.contains(QStringLiteral("secret")));
}

TEST_F(SyncServerDialogSourceTest, ATestThatOutlivesItsLimitIsCancelledAndSaysSo) {
    // Accepts the connection and never answers: libpq waits for the server's first word.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    auto passwords = std::make_shared<KeychainSyncPasswordStore>(keychain);
    SyncServerDialogSource::Options options;
    options.connectTimeoutMs = 120'000; // the test's own limit comes first
    options.limitMs = 1000;
    // The start callback is empty: nothing is saved here, so no start is expected.
    SyncServerDialogSource source(defaults(), passwords, notifications, {}, options);
    SyncServerForm form = aliceAt(QStringLiteral("127.0.0.1"));
    form.port = QString::number(silent.serverPort());
    form.unencrypted = true;
    std::optional<SyncServerSource::TestOutcome> outcome;
    source.test(form, QStringLiteral("pw"), [&](SyncServerSource::TestOutcome o) { outcome = o; });
    // Waits 60 s, half the connect timeout, so a source that ignored limitMs would fail here
    // rather than pass late.
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }, 60000));
    EXPECT_EQ(outcome->result, SyncServerSource::TestOutcome::Result::failed);
    // limitMs is 1000, told to the user in seconds as 1.
    EXPECT_EQ(outcome->message, QStringLiteral("The server did not answer within 1 s."));
}

} // namespace
