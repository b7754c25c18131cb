/*
 * Drives a SyncEngine on one simulated computer against MemoryCloud and checks its schedule, its
 * state, and what ends up in the local store and on the cloud. Delays and back-off follow a manual
 * clock that moves when a test advances it, while a started run works in real time and is waited
 * for with finish(). The usual path is to prepare store or cloud, start a run, wait, then compare
 * state, pending records and server copies. The diagnostics log and the language are shared by all
 * tests, so log counts are compared before and after and the language is put back.
 */
#include "SyncEngineFixture.h"
#include "SyncTwoComputersScenario.h"

#include "core/Diagnostics.h"
#include "core/L10n.h"
#include "core/Settings.h"
#include "services/sync/SyncPageBuffer.h"

#include <QBuffer>
#include <QDir>
#include <QImage>

namespace {

using Op = MemoryCloud::Op;
using Fault = MemoryCloud::Fault;
using Kind = SyncEngine::State::Kind;
const CloudZoneId zone{SyncEngine::zoneName};

class SyncTestEnvironment : public PrivateHomeEnvironment {
public:
    void SetUp() override {
        PrivateHomeEnvironment::SetUp();
        makeTestApplication("services_sync_tests");
        // Static because a plain pointer to it is installed as the standard defaults and stays in
        // use after this function returns.
        static UserDefaults standard;
        UserDefaults::setStandard(&standard);
    }
};
// Registered while globals are initialised, so it is in place before the tests start. The test
// framework takes ownership and deletes it.
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new SyncTestEnvironment);

// Looks at the last 2000 lines of a log that other tests write to as well. Callers therefore note
// the count before an action and expect it to grow by one.
int diagnosticsLinesContaining(const QString& text) {
    int n = 0;
    for (const QString& line : Diagnostics::shared().recentLines(2000))
        n += line.contains(text);
    return n;
}

class SyncEngineTest : public ::testing::Test {
protected:
    // The order matters: the cloud needs its folder, the computer needs the cloud, and the two
    // references point into that computer. Replacing the computer in a test would leave them
    // dangling.
    QTemporaryDir cloudFolder;
    std::shared_ptr<MemoryCloud> cloud = std::make_shared<MemoryCloud>(cloudFolder.filePath("cloud"));
    std::unique_ptr<SyncComputer> computer = std::make_unique<SyncComputer>(cloud);
    SyncEngine& engine = *computer->engine;
    Database& store = *computer->store;

    int modifyCalls() const {
        int n = 0;
        for (const auto& call : cloud->calls())
            n += call.op == Op::modifyRecords;
        return n;
    }
    std::vector<int> saveSizes() const {
        std::vector<int> sizes;
        for (const auto& call : cloud->calls())
            if (call.op == Op::modifyRecords)
                sizes.push_back(int(call.names.size()));
        return sizes;
    }
    std::optional<CloudRecord> serverCopy(const QString& name) const { return cloud->head(CloudRecordId{name, zone}); }
    QStringList pendingNames() {
        QStringList names;
        for (const auto& r : store.pendingRecords())
            names << r.recordName;
        return names;
    }
    // A run that the engine starts itself when the retry time has come.
    void runAfterBackOff() {
        // 400 seconds is more than the back-off ceiling of 300, so the retry is due whatever the
        // number of failures so far.
        computer->timers.advance(400);
        ASSERT_TRUE(computer->finish());
    }
};

// --- Scheduling -----------------------------------------------------------------------------------

TEST_F(SyncEngineTest, RequestsFoldIntoOneRunAfterTheLastDelay) {
    // The last request is made at 0.9 s and is due at 5.9 s. The loop ends at 1.0 s, so 4.8 s more
    // gives 5.8 s with no run, and another 0.2 s passes the due time.
    for (int i = 0; i < 10; ++i) {
        engine.scheduleSync(5);
        computer->timers.advance(0.1);
    }
    EXPECT_EQ(computer->timers.pendingCount(), 1);
    computer->timers.advance(4.8);
    EXPECT_FALSE(engine.isSyncing());
    computer->timers.advance(0.2);
    EXPECT_TRUE(engine.isSyncing());
    ASSERT_TRUE(computer->finish());
    EXPECT_EQ(engine.state().kind, Kind::synced);
    // A run asks for the account status once, so the number of these calls is the number of runs.
    int accountCalls = 0;
    for (const auto& call : cloud->calls())
        accountCalls += call.op == Op::accountStatus;
    EXPECT_EQ(accountCalls, 1);
}

TEST_F(SyncEngineTest, ARequestWaitsForTheRetryTime) {
    cloud->fault(Fault::throwBefore(Op::accountStatus, CloudError(CloudError::networkFailure, "offline")));
    ASSERT_TRUE(computer->sync());
    ASSERT_EQ(engine.state().kind, Kind::failed);
    ASSERT_TRUE(engine.retryNotBefore());
    EXPECT_NEAR(engine.retryNotBefore()->secondsSince(computer->clock.now()), 4, 1e-3);

    struct Case {
        double delay;
        double expected;
    };
    // The later of the two times wins. With 4 s of back-off left, a delay of 5 stays 5, while 1
    // and -3 are both raised to 4. A new request replaces the one before it.
    for (const Case c : {Case{5, 5}, Case{1, 4}, Case{-3, 4}}) {
        engine.scheduleSync(c.delay);
        EXPECT_NEAR(computer->timers.nextDueIn(), c.expected, 1e-3) << c.delay;
    }
    // "Sync Now" during the back-off does not run early and leaves the state alone.
    engine.syncNow();
    EXPECT_FALSE(engine.isSyncing());
    EXPECT_EQ(engine.state().kind, Kind::failed);
    EXPECT_NEAR(computer->timers.nextDueIn(), 4, 1e-3);
}

TEST_F(SyncEngineTest, ANegativeDelayWithoutRetryTimeRunsAtOnce) {
    engine.scheduleSync(-3);
    EXPECT_NEAR(computer->timers.nextDueIn(), 0, 1e-3);
}

TEST_F(SyncEngineTest, BackOffDoublesUpToItsCeilingAndHonoursRetryAfter) {
    // The wait is 4 s doubled for each further failure: the seventh gives 256, and the eighth
    // would give 512 but is held at 300.
    const double expected[] = {4, 8, 16, 32, 64, 128, 256, 300, 300, 300};
    for (int failures = 1; failures <= 10; ++failures)
        EXPECT_DOUBLE_EQ(SyncEngine::backOff(failures), expected[failures - 1]) << failures;

    CloudError slowDown(CloudError::requestRateLimited, "slow down");
    // A first failure would wait 4 s on its own; the 120 s asked for by the server take its place.
    slowDown.retryAfter = 120;
    cloud->fault(Fault::throwBefore(Op::accountStatus, slowDown));
    const int failedLines = diagnosticsLinesContaining("Sync failed: ");
    ASSERT_TRUE(computer->sync());
    EXPECT_NEAR(engine.retryNotBefore()->secondsSince(computer->clock.now()), 120, 1e-3);
    EXPECT_EQ(engine.failureCount(), 1);
    EXPECT_EQ(diagnosticsLinesContaining("Sync failed: "), failedLines + 1);
    // The scheduled retry runs and resets the count.
    computer->timers.advance(120);
    ASSERT_TRUE(computer->finish());
    EXPECT_EQ(engine.state().kind, Kind::synced);
    EXPECT_EQ(engine.failureCount(), 0);
    EXPECT_FALSE(engine.retryNotBefore());
}

TEST_F(SyncEngineTest, StartSetsTheTimerAndTheFirstRun) {
    // Two sources of runs are set up here: a first run after startDelay, and a repeating timer.
    // The timer does not sync directly but requests a run with a 5 s delay, so its requests fold
    // with others.
    engine.start();
    EXPECT_TRUE(engine.hasTimer());
    EXPECT_NEAR(computer->timers.nextDueIn(), SyncEngine::startDelay, 1e-3);
    computer->timers.advance(1);
    ASSERT_TRUE(computer->finish());
    EXPECT_EQ(engine.state().kind, Kind::synced);
    // The timer asks for a run 5 s after each tick.
    computer->timers.advance(SyncEngine::timerInterval);
    EXPECT_FALSE(engine.isSyncing());
    computer->timers.advance(5);
    EXPECT_TRUE(engine.isSyncing());
    ASSERT_TRUE(computer->finish());
    // A captured clip asks for a run as well.
    NotificationCenter::defaultCenter().post(Notifications::clipboardDidCapture, 1);
    EXPECT_NEAR(computer->timers.nextDueIn(), 5, 1e-3);
}

TEST_F(SyncEngineTest, WithoutAServerSyncIsUnavailableAndNothingIsScheduled) {
    computer->configured = false;
    engine.start();
    EXPECT_EQ(engine.state(), SyncEngine::State::unavailable("No sync server is set up."));
    EXPECT_EQ(engine.statusText(), "No sync server is set up.");
    EXPECT_FALSE(engine.hasTimer());
    // A request must be dropped here, not kept for later, because no run could reach a server.
    engine.scheduleSync(5);
    EXPECT_EQ(computer->timers.pendingCount(), 0);
}

TEST_F(SyncEngineTest, WhileOffRequestsAreDroppedAndARunAttemptIsIdle) {
    computer->defaults.set(Settings::Keys::cloudSync, false);
    engine.start();
    EXPECT_FALSE(engine.hasTimer());
    engine.scheduleSync(5);
    EXPECT_EQ(computer->timers.pendingCount(), 0);
    // An explicit request is refused as well while the setting is off. It leaves the state at
    // idle, not at failed, so no retry follows from it.
    engine.syncNow();
    EXPECT_FALSE(engine.isSyncing());
    EXPECT_EQ(engine.state().kind, Kind::idle);
}

TEST_F(SyncEngineTest, ARunInProgressRefusesASecondOne) {
    engine.syncNow();
    ASSERT_TRUE(engine.isSyncing());
    engine.syncNow();
    // The second request is dropped, not queued: no timer is waiting, and the account was asked
    // once.
    EXPECT_EQ(computer->timers.pendingCount(), 0);
    ASSERT_TRUE(computer->finish());
    int accountCalls = 0;
    for (const auto& call : cloud->calls())
        accountCalls += call.op == Op::accountStatus;
    EXPECT_EQ(accountCalls, 1);
}

TEST_F(SyncEngineTest, TurningSyncOffDuringARunCancelsIt) {
    computer->addText("kept local");
    engine.start();
    computer->timers.advance(1);
    ASSERT_TRUE(engine.isSyncing());
    // The run counts as ended at once, without waiting for the worker. Its remaining results can
    // still arrive afterwards and must then be recognised as stale.
    engine.setEnabled(false);
    EXPECT_FALSE(engine.isSyncing());
    EXPECT_FALSE(engine.hasTimer());
    EXPECT_EQ(engine.state().kind, Kind::idle);
    // The superseded run's late results change nothing.
    QTest::qWait(200);
    EXPECT_EQ(engine.state().kind, Kind::idle);
    EXPECT_EQ(engine.failureCount(), 0);
}

TEST_F(SyncEngineTest, AnAccountChangeDuringARunSupersedesIt) {
    engine.start();
    computer->timers.advance(1);
    ASSERT_TRUE(engine.isSyncing());
    NotificationCenter::defaultCenter().post(SyncNotifications::accountChanged);
    EXPECT_FALSE(engine.isSyncing());
    EXPECT_EQ(engine.state().kind, Kind::idle);
    EXPECT_NEAR(computer->timers.nextDueIn(), SyncEngine::startDelay, 1e-3);
    // Gives the abandoned run real time to deliver its results. The manual clock stands still
    // meanwhile, so the new run that is already scheduled does not start yet.
    QTest::qWait(200);
    EXPECT_EQ(engine.state().kind, Kind::idle);
    computer->timers.advance(SyncEngine::startDelay);
    ASSERT_TRUE(computer->finish());
    EXPECT_EQ(engine.state().kind, Kind::synced);
}

TEST_F(SyncEngineTest, StatusLines) {
    EXPECT_EQ(engine.statusText(), "Keeps your history and pinboards the same on all your computers.");
    engine.syncNow();
    EXPECT_EQ(engine.statusText(), QStringLiteral("Syncing\u2026"));
    ASSERT_TRUE(computer->finish());
    computer->clock.advance(120);
    EXPECT_EQ(engine.statusText(), "Synced 2 minutes ago");
    // The manual clock does not move during the run, so the stored time of the sync is exactly the
    // 120 s that were added afterwards before now.
    EXPECT_DOUBLE_EQ(Settings::numberValue(computer->defaults, Settings::Keys::lastSync),
                     computer->clock.now().secondsSince1970 - 120);
    // The status line is put together when asked for, so the new language applies without another
    // run. It is set back below because the language is global and later tests compare English
    // texts.
    L10n::shared().setLanguage(AppLanguage::german);
    EXPECT_EQ(engine.statusText(), "Synchronisiert vor 2 Minuten");
    L10n::shared().setLanguage(AppLanguage::system);
}

// --- The run: account and ownership ---------------------------------------------------------------

TEST_F(SyncEngineTest, AFreshStoreBindsSilentlyAndUploadsWhatIsPending) {
    const ClipItem clip = computer->addText("hello");
    ASSERT_TRUE(computer->sync());
    EXPECT_EQ(engine.state().kind, Kind::synced) << engine.statusText().toStdString();
    EXPECT_TRUE(serverCopy(clip.uuid));
    EXPECT_TRUE(store.pendingRecords().isEmpty());
    // The store records whom its data belongs to as one string that starts with container,
    // environment and zone. A later run compares it with the current account to notice a change.
    EXPECT_TRUE(store.syncOwnerScope()->startsWith(SyncEngine::containerID + "/Production/SorvantaZone/"));
}

TEST_F(SyncEngineTest, SigningOutIsUnavailableWithoutBackOff) {
    cloud->setAccount(AccountStatus::noAccount, "memory:user");
    ASSERT_TRUE(computer->sync());
    // Being signed out is a condition, not a failure, so the failure count stays at 0 and no retry
    // time is set.
    EXPECT_EQ(engine.state(), SyncEngine::State::unavailable("Not signed in to the sync server"));
    EXPECT_EQ(engine.failureCount(), 0);
    EXPECT_FALSE(engine.retryNotBefore());
}

TEST_F(SyncEngineTest, ARestoredHistoryWaitsForConfirmationThenUploadsEverything) {
    const ClipItem a = computer->addText("one");
    const Pinboard board = *store.createPinboard("Work", 2);
    // Marks the store as restored, so it belongs to no known account. The next run must then stop
    // before the push and ask, which is why no modify request is expected.
    store.bindSyncOwner(Database::restoredHistoryScope, false);
    ASSERT_TRUE(computer->sync());
    EXPECT_EQ(engine.state().kind, Kind::confirmationRequired);
    ASSERT_TRUE(engine.pendingScope());
    EXPECT_EQ(modifyCalls(), 0);
    // While the scope waits, requests do nothing.
    engine.scheduleSync(5);
    EXPECT_EQ(computer->timers.pendingCount(), 0);

    // An answer counts if it names the very scope that is waiting. A different scope or none at
    // all is ignored and starts no run.
    engine.confirmAccountChange(QStringLiteral("some other scope"));
    engine.confirmAccountChange(std::nullopt);
    EXPECT_FALSE(engine.isSyncing());
    engine.confirmAccountChange(engine.pendingScope());
    ASSERT_TRUE(computer->finish());
    EXPECT_EQ(engine.state().kind, Kind::synced);
    EXPECT_TRUE(serverCopy(a.uuid));
    EXPECT_TRUE(serverCopy(board.uuid));
}

TEST_F(SyncEngineTest, AnotherAccountAsksFirst) {
    computer->addText("mine");
    engine.start();
    computer->timers.advance(1);
    ASSERT_TRUE(computer->finish());
    ASSERT_EQ(engine.state().kind, Kind::synced);
    cloud->setAccount(AccountStatus::available, "someone else");
    // Creates the zone for the second account, so the run meets an existing zone that belongs to
    // someone else and not a missing one.
    cloud->ensureZone(zone);
    NotificationCenter::defaultCenter().post(SyncNotifications::accountChanged);
    EXPECT_EQ(engine.state().kind, Kind::idle);
    computer->timers.advance(1);
    ASSERT_TRUE(computer->finish());
    EXPECT_EQ(engine.state().kind, Kind::confirmationRequired);
    EXPECT_EQ(engine.statusText(),
              "The sync server account or its data changed. Confirm before uploading local history.");
}

TEST_F(SyncEngineTest, ALegacyTokenAsksFirstAndStaysUntilOwnershipIsReady) {
    computer->defaults.set(Settings::Retired::cloudChangeToken, QByteArray("old"));
    ASSERT_TRUE(computer->sync());
    EXPECT_EQ(engine.state().kind, Kind::confirmationRequired);
    // The old token is the sign that this store was synced before ownership was recorded. If it
    // were removed before the confirmation, a restart would bind the store without asking.
    EXPECT_TRUE(computer->defaults.dataValue(Settings::Retired::cloudChangeToken));
    engine.confirmAccountChange(engine.pendingScope());
    ASSERT_TRUE(computer->finish());
    EXPECT_EQ(engine.state().kind, Kind::synced);
    EXPECT_FALSE(computer->defaults.dataValue(Settings::Retired::cloudChangeToken));
}

TEST_F(SyncEngineTest, AnApprovalForAnEarlierAccountAsksAgain) {
    store.bindSyncOwner(Database::restoredHistoryScope, false);
    ASSERT_TRUE(computer->sync());
    const QString first = *engine.pendingScope();
    // The account changes between the question and the answer, so the approval is for a scope that
    // no longer applies. The run has to find the new scope, ask again and leave the stored owner
    // as it was.
    cloud->setAccount(AccountStatus::available, "switched meanwhile");
    engine.confirmAccountChange(first);
    ASSERT_TRUE(computer->finish());
    EXPECT_EQ(engine.state().kind, Kind::confirmationRequired);
    EXPECT_NE(*engine.pendingScope(), first);
    EXPECT_EQ(store.syncOwnerScope(), Database::restoredHistoryScope);
}

TEST_F(SyncEngineTest, TheZoneDeletedDuringThePushAsksFirstWithoutCountingAFailure) {
    computer->addText("first");
    ASSERT_TRUE(computer->sync());
    // The store has a checkpoint by now, so the next run does not create the zone again and the
    // push meets its absence. Creating it silently would upload the history again after the user's
    // data was deleted.
    cloud->deleteZone(zone);
    computer->addText("second");
    ASSERT_TRUE(computer->sync());
    EXPECT_EQ(engine.state().kind, Kind::confirmationRequired);
    EXPECT_EQ(engine.failureCount(), 0);
    EXPECT_FALSE(engine.retryNotBefore());
}

TEST_F(SyncEngineTest, AStoreWithACheckpointSkipsTheZoneCreation) {
    ASSERT_TRUE(computer->sync());
    // Drops the calls of the first run, which is the one that creates the zone and stores the
    // checkpoint.
    cloud->clearCalls();
    ASSERT_TRUE(computer->sync());
    for (const auto& call : cloud->calls())
        EXPECT_NE(call.op, Op::ensureZone);
}

// --- The push ---------------------------------------------------------------------------------------

TEST_F(SyncEngineTest, PendingSavesTravelInBatchesOfFifty) {
    for (int i = 0; i < 120; ++i)
        computer->addText(QStringLiteral("clip %1").arg(i));
    ASSERT_TRUE(computer->sync());
    EXPECT_EQ(saveSizes(), (std::vector<int>{50, 50, 20}));
    EXPECT_TRUE(store.pendingRecords().isEmpty());
}

TEST_F(SyncEngineTest, RecordsThatCanNeverGoUpAreSkippedWithTheirReason) {
    // These two texts sit on either side of the limit: with 64 bytes left under payloadLimit the
    // record goes up, with 63 it does not. The letters are ASCII, so characters and bytes are the
    // same count.
    const ClipItem atLimit = computer->addText(QString(SyncEngine::payloadLimit - 64, 'a'));
    const ClipItem overLimit = computer->addText(QString(SyncEngine::payloadLimit - 63, 'b'));
    const ClipItem image = computer->addBlobClip(ClipKind::image, "gone.png", "png bytes");
    const ClipItem rich = computer->addBlobClip(ClipKind::richText, "gone.rtf", "{\\rtf1 x}");
    // The rows stay while their files go. An image has nothing to send without its file and is
    // left out; rich text still has its text and goes up without the blob field.
    QFile::remove(store.blobsPath() + "/gone.png");
    QFile::remove(store.blobsPath() + "/gone.rtf");
    const ClipItem concealed = [&] {
        ClipItem c;
        c.text = "secret";
        c.fingerprint = Fingerprint::text(c.text);
        c.createdAt = computer->clock.now();
        c.uuid = Database::newUUIDString();
        // Inserted directly because addText passes false as the last argument; with true the clip
        // is concealed and must not leave this computer.
        return *store.fetchClip(store.insertClip(c, true, true).id);
    }();

    ASSERT_TRUE(computer->sync());
    EXPECT_TRUE(serverCopy(atLimit.uuid));
    EXPECT_FALSE(serverCopy(overLimit.uuid));
    EXPECT_FALSE(serverCopy(image.uuid));
    EXPECT_FALSE(serverCopy(concealed.uuid));
    ASSERT_TRUE(serverCopy(rich.uuid));
    EXPECT_FALSE(serverCopy(rich.uuid)->value("blob"));
    EXPECT_TRUE(store.pendingRecords().isEmpty());
    // Just the oversized text counts as skipped. The lost image and the concealed clip are settled
    // without being counted, so the user is told of 1 item and not of 3.
    EXPECT_EQ(store.skippedSyncCount(), 1);
    EXPECT_EQ(engine.state(), SyncEngine::State::partial("1 items are too large to sync."));
}

TEST_F(SyncEngineTest, ADeletionTravelsAndSettlesItsRow) {
    const ClipItem clip = computer->addText("short-lived");
    ASSERT_TRUE(computer->sync());
    ASSERT_TRUE(serverCopy(clip.uuid));
    // Deleting leaves a pending row under the clip's name, which carries the deletion to the
    // server and is removed once that is confirmed.
    store.deleteClips({clip.id});
    ASSERT_TRUE(computer->sync());
    EXPECT_TRUE(store.pendingRecords().isEmpty());
    EXPECT_FALSE(serverCopy(clip.uuid));
}

TEST_F(SyncEngineTest, AnUnconfirmedDeletionStaysPendingAndIsNamed) {
    const ClipItem clip = computer->addText("to delete");
    ASSERT_TRUE(computer->sync());
    store.deleteClips({clip.id});
    cloud->fault(Fault::recordError(clip.uuid, CloudError(CloudError::invalidArguments, "refused")));
    ASSERT_TRUE(computer->sync());
    // The client leaves the refused name out of its result without an error, so the engine learns
    // that by comparing. The row stays for the next run, and there is no error text to log per
    // record.
    EXPECT_EQ(pendingNames(), QStringList{clip.uuid});
    EXPECT_EQ(engine.state(), SyncEngine::State::partial("1 items could not be uploaded and will be retried."));
    EXPECT_EQ(diagnosticsLinesContaining("Sync push failed for " + clip.uuid), 0);
}

TEST_F(SyncEngineTest, PerRecordOutcomesAreSorted) {
    struct Case {
        const char* name;
        int code;
        bool staysPending;
        bool skippedTooLarge;
        Kind state;
        const char* logLine;
    };
    // The flags say what happens to the bad record: it stays pending to be tried again, or it is
    // settled as too large. The state says what the whole run becomes.
    const Case cases[] = {
        {"ordinary failure", CloudError::invalidArguments, true, false, Kind::partial, "Sync push failed for "},
        {"too large", CloudError::limitExceeded, false, true, Kind::partial, "Sync skipped oversized record "},
        {"zone deleted", CloudError::userDeletedZone, true, false, Kind::confirmationRequired, nullptr},
        {"fatal", CloudError::networkFailure, true, false, Kind::failed, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A cloud and a computer of its own for each row, so pending records, back-off and skipped
        // counts from one row cannot affect the next.
        QTemporaryDir folder;
        auto fresh = std::make_shared<MemoryCloud>(folder.filePath("cloud"));
        SyncComputer one(fresh);
        const ClipItem good = one.addText("good");
        const ClipItem bad = one.addText("bad");
        fresh->fault(Fault::recordError(bad.uuid, CloudError(c.code, c.name)));
        // The good record travels in the same batch, so a per-record error must not hold it back.
        // The log is counted before the run, as other tests write to it too.
        const int logged = c.logLine ? diagnosticsLinesContaining(c.logLine + bad.uuid) : 0;
        ASSERT_TRUE(one.sync());
        EXPECT_EQ(one.engine->state().kind, c.state);
        QStringList pending;
        for (const auto& r : one.store->pendingRecords())
            pending << r.recordName;
        // A zone-deleted answer acknowledges nothing of its batch; the others settle the good record.
        if (c.code == CloudError::userDeletedZone)
            EXPECT_TRUE(pending.contains(good.uuid));
        else
            EXPECT_FALSE(pending.contains(good.uuid));
        EXPECT_EQ(pending.contains(bad.uuid), c.staysPending);
        EXPECT_EQ(one.store->skippedSyncCount(), c.skippedTooLarge ? 1 : 0);
        if (c.logLine)
            EXPECT_EQ(diagnosticsLinesContaining(c.logLine + bad.uuid), logged + 1);
    }
}

TEST_F(SyncEngineTest, AConflictIsMergedAndSentOnceMore) {
    const ClipItem clip = computer->addText("shared", QStringLiteral("old title"));
    ASSERT_TRUE(computer->sync());
    // Another computer changes the text; this one changes the title.
    CloudRecord theirs = *serverCopy(clip.uuid);
    theirs.set("meta", QStringLiteral("from the other side"));
    cloud->externalSave(theirs);
    // This edit is based on the version before the other side's save, so the upload meets a
    // conflict. The merge compares both with their common ancestor and keeps the field each side
    // changed: title from here, meta from there.
    store.updateClipTitle(clip.id, QStringLiteral("new title"));
    ASSERT_TRUE(computer->sync());
    EXPECT_EQ(engine.state().kind, Kind::synced);
    const CloudRecord merged = *serverCopy(clip.uuid);
    EXPECT_EQ(merged.string("title"), QStringLiteral("new title"));
    EXPECT_EQ(merged.string("meta"), QStringLiteral("from the other side"));
    // The merged record comes back in the fetch and brings the other side's field here.
    EXPECT_EQ(store.clipByUUID(clip.uuid)->meta, QStringLiteral("from the other side"));
    EXPECT_EQ(store.clipByUUID(clip.uuid)->title, QStringLiteral("new title"));
}

TEST_F(SyncEngineTest, ASecondConflictIsAnOrdinaryFailure) {
    const ClipItem clip = computer->addText("contested");
    ASSERT_TRUE(computer->sync());
    // Saving the server's copy unchanged is enough to cause the first conflict, because the
    // server's version moves on even if the content does not.
    cloud->externalSave(*serverCopy(clip.uuid));
    store.updateClipTitle(clip.id, QStringLiteral("mine"));
    // Counts modify requests within the run: the first meets the conflict, the second is the
    // merged retry. A conflict on that one is not merged again, which keeps a run from going on
    // for ever against a busy other side.
    int saves = 0;
    cloud->beforeOp([&](Op op) {
        // Before the merged retry, the other side writes again.
        if (op == Op::modifyRecords && ++saves == 2)
            cloud->externalSave(*cloud->head(CloudRecordId{clip.uuid, zone}));
    });
    ASSERT_TRUE(computer->sync());
    cloud->beforeOp({});
    EXPECT_EQ(engine.state(), SyncEngine::State::partial("1 items could not be uploaded and will be retried."));
    EXPECT_EQ(pendingNames(), QStringList{clip.uuid});
}

TEST_F(SyncEngineTest, ARecordEditedDuringItsUploadStaysPending) {
    const ClipItem clip = computer->addText("moving target");
    // The edit lands after the record was read for upload and before the answer is handled.
    // Settling the row by name alone would lose the new title, so the row must stay pending until
    // the newer version has gone up.
    cloud->beforeOp([&](Op op) {
        if (op == Op::modifyRecords)
            store.updateClipTitle(clip.id, QStringLiteral("edited meanwhile"));
    });
    ASSERT_TRUE(computer->sync());
    cloud->beforeOp({});
    EXPECT_EQ(pendingNames(), QStringList{clip.uuid});
}

TEST_F(SyncEngineTest, SyncSwitchedOffBetweenBatchesStopsThePush) {
    for (int i = 0; i < 60; ++i)
        computer->addText(QStringLiteral("clip %1").arg(i));
    // Atomic because the hook runs on the client's worker thread, not on the test's.
    std::atomic<int> saves = 0;
    cloud->beforeOp([&](Op op) {
        if (op == Op::modifyRecords && ++saves == 2)
            computer->defaults.set(Settings::Keys::cloudSync, false);
    });
    ASSERT_TRUE(computer->sync());
    cloud->beforeOp({});
    EXPECT_EQ(modifyCalls(), 2);
    // 60 clips make batches of 50 and 10. The setting goes off as the second request begins, so
    // the first 50 are settled and the 10 stay pending for when sync is on again. Stopping this
    // way is not a failure.
    EXPECT_EQ(store.pendingRecords().size(), 10);
    EXPECT_EQ(engine.failureCount(), 0);
}

TEST_F(SyncEngineTest, PartialNamesFailedUploadsFirstThenTooLarge) {
    for (int i = 0; i < 3; ++i) {
        const ClipItem c = computer->addText(QStringLiteral("refused %1").arg(i));
        // A fault fires once, so these three go up in the second run, and the message then names
        // the two large texts alone.
        cloud->fault(Fault::recordError(c.uuid, CloudError(CloudError::quotaExceeded, "full")));
    }
    computer->addText(QString(SyncEngine::payloadLimit, 'x'));
    computer->addText(QString(SyncEngine::payloadLimit, 'y'));
    ASSERT_TRUE(computer->sync());
    EXPECT_EQ(engine.state(), SyncEngine::State::partial("3 items could not be uploaded and will be retried. 2 items "
                                                         "are too large to sync."));
    // The skipped ones keep later runs partial.
    ASSERT_TRUE(computer->sync());
    EXPECT_EQ(engine.state(), SyncEngine::State::partial("2 items are too large to sync."));
}

// --- The fetch --------------------------------------------------------------------------------------

CloudRecord clipRecord(const QString& uuid, const QString& text, const QString& kind = QStringLiteral("text")) {
    // Builds a clip as another computer would have uploaded it. The fingerprint is derived from
    // the text, so clips with different texts are not taken for duplicates.
    CloudRecord r(SyncRecords::clipType, CloudRecordId{uuid, zone});
    r.set("uuid", uuid);
    r.set("kind", kind);
    r.set("text", text);
    r.set("createdAt", CloudTimestamp{1'700'000'000'000'000});
    r.set("fingerprint", Fingerprint::text(text));
    return r;
}

TEST_F(SyncEngineTest, AFirstFetchReadsTheZonePageByPage) {
    cloud->ensureZone(zone);
    for (int i = 0; i < 5; ++i)
        cloud->externalSave(clipRecord(QStringLiteral("REMOTE-%1").arg(i), QStringLiteral("remote %1").arg(i)));
    MemoryCloud::Limits limits;
    // Five records at two per page arrive as 2, 2 and 1. Pages are committed one at a time, hence
    // three fetch calls and three change notifications instead of one at the end.
    limits.maxPageRecords = 2;
    cloud->setLimits(limits);
    int changes = 0;
    const auto observer = NotificationCenter::defaultCenter().observe(Notifications::clipboardDidChange, &engine,
                                                                      [&](const QVariant&) { ++changes; });
    ASSERT_TRUE(computer->sync());
    QObject::disconnect(observer);
    EXPECT_EQ(engine.state().kind, Kind::synced);
    EXPECT_EQ(store.totalClipCount(), 5);
    EXPECT_EQ(changes, 3);
    int fetches = 0;
    for (const auto& call : cloud->calls())
        fetches += call.op == Op::fetchZoneChanges;
    EXPECT_EQ(fetches, 3);
    // Nothing new: one fetch, no notification.
    changes = 0;
    ASSERT_TRUE(computer->sync());
    EXPECT_EQ(changes, 0);
}

TEST_F(SyncEngineTest, AnExpiredTokenStartsOverOnce) {
    cloud->ensureZone(zone);
    cloud->externalSave(clipRecord("KEPT", "kept"));
    ASSERT_TRUE(computer->sync());
    cloud->externalSave(clipRecord("LATER", "later"));
    // With the tombstone purged, the server can no longer tell what changed since the stored token
    // and declares it expired. The engine then fetches the zone from the beginning within the same
    // run.
    cloud->externalDelete(CloudRecordId{"KEPT", zone});
    cloud->purgeTombstones(zone);
    ASSERT_TRUE(computer->sync());
    EXPECT_EQ(engine.state().kind, Kind::synced);
    EXPECT_TRUE(store.clipByUUID("LATER"));
    // The full fetch's reconciliation removes what the purged tombstone no longer tells.
    EXPECT_FALSE(store.clipByUUID("KEPT"));
    EXPECT_TRUE(QDir(store.rootPath() + "/sync-staging").isEmpty());
}

TEST_F(SyncEngineTest, APageWithAnUnreadableAssetCommitsNothing) {
    cloud->ensureZone(zone);
    cloud->externalSave(clipRecord("PLAIN", "plain"));
    ASSERT_TRUE(computer->sync());
    CloudRecord image = clipRecord("PICTURE", "picture", "image");
    const QString file = cloudFolder.filePath("picture.png");
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("png");
    out.close();
    image.set("blob", CloudAsset{file, {}, {}});
    image.set("blobPath", QStringLiteral("picture.png"));
    cloud->externalSave(image);
    cloud->externalSave(clipRecord("NEIGHBOUR", "neighbour"));
    // The neighbour arrives in the same page and is readable, yet it must not be stored either. If
    // it were committed together with the page's token, the picture would not be offered again.
    cloud->fault(Fault::corruptAsset("PICTURE"));
    ASSERT_TRUE(computer->sync());
    EXPECT_EQ(engine.state().kind, Kind::failed);
    EXPECT_FALSE(store.clipByUUID("NEIGHBOUR"));
    EXPECT_TRUE(QDir(store.rootPath() + "/sync-staging").isEmpty());
}

TEST_F(SyncEngineTest, DownloadedImagesGetThumbnails) {
    cloud->ensureZone(zone);
    const QByteArray png = [] {
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(Qt::red);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    }();
    // Both records point to this same PNG, so if one gets a thumbnail and the other does not, the
    // kind of the clip must be the reason.
    const QString file = cloudFolder.filePath("shot.png");
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(png);
    out.close();
    CloudRecord image = clipRecord("SHOT", "shot", "image");
    image.set("fingerprint", Fingerprint::data(png));
    image.set("blob", CloudAsset{file, {}, {}});
    image.set("blobPath", QStringLiteral("shot.png"));
    cloud->externalSave(image);
    CloudRecord rich = clipRecord("RICH", "rich", "richText");
    rich.set("blob", CloudAsset{file, {}, {}});
    rich.set("blobPath", QStringLiteral("doc.rtf"));
    cloud->externalSave(rich);
    ASSERT_TRUE(computer->sync());
    const QString imageBlob = *store.clipByUUID("SHOT")->blobPath;
    const QString richBlob = *store.clipByUUID("RICH")->blobPath;
    // A downloaded blob is stored under a new local name that keeps the extension, so it cannot
    // overwrite a local file that happens to have the name from the record.
    EXPECT_TRUE(imageBlob.startsWith("sync-") && imageBlob.endsWith(".png"));
    // Waits because the thumbnail may appear after the run has ended. The check for the rich text
    // comes after it, when there has been time for a wrong thumbnail to show up.
    EXPECT_TRUE(waitUntil([&] { return QFile::exists(store.thumbsPath() + "/" + imageBlob); }));
    EXPECT_FALSE(QFile::exists(store.thumbsPath() + "/" + richBlob));
}

// --- Mends ------------------------------------------------------------------------------------------

TEST_F(SyncEngineTest, OurOwnUploadComingBackIsNotAppliedAgain) {
    const ClipItem image = computer->addBlobClip(ClipKind::image, "own.png", "image bytes");
    // The recognised words belong to this blob file. Applying the own record again would store the
    // image under a new sync- name and could lose them, so name, words and the list of files are
    // compared below.
    ASSERT_TRUE(store.saveOCR(image.id, "recognised words", std::nullopt, image.blobPath));
    // The push uploads it and the fetch of the same run downloads it again; a second run fetches nothing new.
    ASSERT_TRUE(computer->sync());
    ASSERT_TRUE(computer->sync());
    const ClipItem after = *store.clipByUUID(image.uuid);
    EXPECT_EQ(after.blobPath, QStringLiteral("own.png"));
    ASSERT_TRUE(store.ocrResult(image.id));
    EXPECT_EQ(store.ocrResult(image.id)->text, "recognised words");
    EXPECT_EQ(QDir(store.blobsPath()).entryList(QDir::Files), QStringList{"own.png"});
    // After a forgotten checkpoint the full fetch still counts it as present rather than deleting it.
    store.resetSyncCheckpoint(*store.syncOwnerScope());
    ASSERT_TRUE(computer->sync());
    EXPECT_EQ(store.clipByUUID(image.uuid)->blobPath, QStringLiteral("own.png"));
}

TEST_F(SyncEngineTest, ARecordThatNeverAppliesIsPassedOverAfterTheRetries) {
    cloud->ensureZone(zone);
    // A kind this program does not know makes the record fail to apply each time. As its page is
    // then not committed, the clip behind it is held up too.
    cloud->externalSave(clipRecord("POISON", "from a newer version", "hologram"));
    cloud->externalSave(clipRecord("BEHIND", "behind it"));
    const int skippedLines = diagnosticsLinesContaining("Sync skipped record POISON: ");
    // The first run is started by hand; after a failure syncNow() would be held back, so the later
    // ones wait for the retry time. One run fewer than poisonRecordRuns must fail here.
    for (int run = 1; run < SyncEngine::poisonRecordRuns; ++run) {
        if (run == 1)
            ASSERT_TRUE(computer->sync());
        else
            runAfterBackOff();
        EXPECT_EQ(engine.state().kind, Kind::failed) << run;
        EXPECT_FALSE(store.clipByUUID("BEHIND")) << run;
    }
    // This is run number poisonRecordRuns. It leaves the bad record out, commits the rest of the
    // page with its token and writes one log line, so later runs start behind it.
    runAfterBackOff();
    EXPECT_EQ(engine.state().kind, Kind::synced);
    EXPECT_TRUE(store.clipByUUID("BEHIND"));
    EXPECT_FALSE(store.clipByUUID("POISON"));
    EXPECT_EQ(diagnosticsLinesContaining("Sync skipped record POISON: "), skippedLines + 1);
    // Later runs are not held up by it either.
    ASSERT_TRUE(computer->sync());
    EXPECT_EQ(engine.state().kind, Kind::synced);
}

// The same scenario the real server runs, on the in-memory cloud.
TEST_F(SyncEngineTest, TwoComputersOnTheInMemoryCloud) {
    // Has its own store and settings and shares just the cloud, so what it learns of the first
    // computer comes through sync.
    SyncComputer other(cloud);
    two_computers::scenario(*computer, other);
}

} // namespace
