#pragma once

#include "core/Clock.h"
#include "core/Date.h"
#include "core/Scheduler.h"
#include "core/store/Database.h"
#include "services/sync/SyncCloudClient.h"
#include "services/sync/SyncEngineEvents.h"
#include "services/sync/SyncRequests.h"

#include <QHash>
#include <QMetaObject>
#include <QObject>
#include <QPromise>
#include <QSet>
#include <QString>
#include <QThreadPool>
#include <QUuid>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class NotificationCenter;
class SyncPageBuffer;
class UserDefaults;

namespace SyncNotifications {
// Posted by the sync server settings whenever the server, the login or the password changes: the
// next run must find out which account it now talks to.
inline const QString accountChanged = QStringLiteral("SorvantaSyncAccountChanged");
} // namespace SyncNotifications

namespace SyncIdentity {
// container "/" environment "/" zone "/" lower-case hex SHA-256 of the account's user record name.
QString scope(const QString& account, const QString& container, const QString& environment, const QString& zone);
} // namespace SyncIdentity

// Owns cloud sync on the main thread: whether it is on and possible, when the next run happens, which
// run is current, and what the settings show about it. A run (account, ownership, push, fetch) is a
// chain of steps on the main thread; its cloud calls run on the client's worker and its store work on
// the engine's own pool, and every step checks that its run is still the current one.
class SyncEngine : public SyncEngineEvents, public SyncRequests {
public:
    struct State {
        enum class Kind { idle, syncing, synced, partial, unavailable, failed, confirmationRequired };
        Kind kind = Kind::idle;
        Date date;       // synced
        QString message; // partial, unavailable, failed
        bool operator==(const State&) const = default;

        static State idle() { return {}; }
        static State syncing() { return {Kind::syncing, {}, {}}; }
        static State synced(Date d) { return {Kind::synced, d, {}}; }
        static State partial(QString m) { return {Kind::partial, {}, std::move(m)}; }
        static State unavailable(QString m) { return {Kind::unavailable, {}, std::move(m)}; }
        static State failed(QString m) { return {Kind::failed, {}, std::move(m)}; }
        static State confirmationRequired() { return {Kind::confirmationRequired, {}, {}}; }
    };

    struct Services {
        Database* store = nullptr;
        UserDefaults* defaults = nullptr;
        std::shared_ptr<SyncCloudClient> client;
        Scheduler* scheduler = nullptr; // a timer scheduler of its own when none
        const Clock* clock = nullptr;
        // Hears of captures and account changes; told of the changes a fetch applied.
        NotificationCenter* notifications = nullptr;
        // Whether a sync server is set up; asked at every use, as the settings may change.
        std::function<bool()> serverConfigured;
        std::optional<bool> entitlementOverride;
        std::optional<QString> environmentOverride;
    };

    static inline const QString containerID = QStringLiteral("com.sorvanta.sync");
    static inline const QString zoneName = QStringLiteral("SorvantaZone");
    static inline const QString buildEnvironment = QStringLiteral("Production");
    static constexpr double timerInterval = 90;
    static constexpr double requestDelay = 5;
    static constexpr double startDelay = 0.2;
    static constexpr int payloadLimit = 900'000;
    static constexpr int batchRecords = 50;
    static constexpr qint64 batchAssetBytes = 20'971'520;
    static constexpr qint64 batchInlineBytes = 1'500'000;
    // A downloaded record that fails its page in this many runs in a row (the back-off has then
    // reached its ceiling) is passed over, so that the records behind it arrive.
    static constexpr int poisonRecordRuns = 8;

    explicit SyncEngine(Services services, QObject* parent = nullptr);
    ~SyncEngine() override;

    void start();
    void scheduleSync(double delaySeconds) override;
    void setEnabled(bool on);
    void syncNow();
    void confirmAccountChange(const std::optional<QString>& expectedScope);

    State state() const { return current; }
    bool isSyncing() const { return syncing; }
    std::optional<QString> pendingScope() const { return waitingScope; }
    std::optional<Date> retryNotBefore() const { return retryAt; }
    QString statusText() const;
    bool isEnabled() const;
    bool isEntitled() const;

    // Tests: the failed runs in a row, and whether the repeating timer is set.
    int failureCount() const { return failures; }
    bool hasTimer() const { return timerTicket != 0; }

    // Back-off after `failures` failed runs in a row: 4, 8, ... 256 s, then 300 s.
    static double backOff(int failures);
    // The status line's relative time in the interface language (numeric style).
    static QString relativeTime(Date date, Date now);

    // The state of one run, its push and its fetch (SyncEngineRun.h).
    struct Run;
    struct Push;
    struct Fetch;

private:
    using RunPtr = std::shared_ptr<Run>;
    using Failure = std::exception_ptr;

    std::optional<QString> environment() const;
    void configureTimer();
    void timerTick();
    void accountChanged();
    void cancelRun();
    void beginSync(const std::optional<QString>& approvedScope);

    void setState(State s);
    void setSyncing(bool value);
    void setPendingScope(std::optional<QString> scope);
    void setRetryNotBefore(std::optional<Date> at);

    // The run (SyncRun.cpp).
    bool guard(const RunPtr& run) const;
    void runAccountStatus(const RunPtr& run);
    void runOwnership(const RunPtr& run);
    void runZone(const RunPtr& run, bool hasCheckpoint);
    void runFinish(const RunPtr& run);
    void runFailed(const RunPtr& run, Failure error);
    void cleanUp(const RunPtr& run);

    // The push (SyncPush.cpp); `done` continues the run.
    void pushPending(const RunPtr& run, std::function<void()> done);
    void pushNextBatch(const RunPtr& run);
    void pushSettle(const RunPtr& run, std::map<QString, SaveOutcome> outcomes, bool isRetry);
    void pushConflicts(const RunPtr& run);
    void recordPushFailure(const RunPtr& run, const QString& recordName, const QString& error);

    // The fetch (SyncFetch.cpp).
    void fetchChanges(const RunPtr& run, std::function<void()> done);
    void fetchOpenPage(const RunPtr& run);
    void fetchPage(const RunPtr& run);
    void fetchPageFailed(const RunPtr& run, Failure error);

    // Runs `body` on the engine's pool; `next` gets its result (or its error) back on the main thread,
    // and only while `run` is current and sync is on (else the run ends quietly).
    // Errors go to `onError`, or else end the run through the failure path.
    template <typename T>
    void offMain(const RunPtr& run, std::function<T()> body, std::function<void(T)> next,
                 std::function<void(Failure)> onError = {});
    void offMainVoid(const RunPtr& run, std::function<void()> body, std::function<void()> next,
                     std::function<void(Failure)> onError = {});
    // Waits for a client call on the main thread under the same rule.
    template <typename T>
    void awaitCall(const RunPtr& run, QFuture<T> call, std::function<void(T)> next,
                   std::function<void(Failure)> onError = {});
    void awaitVoidCall(const RunPtr& run, QFuture<void> call, std::function<void()> next,
                       std::function<void(Failure)> onError = {});

    Services services;
    TimerScheduler ownScheduler;
    State current;
    bool syncing = false;
    std::optional<QString> waitingScope;
    std::optional<Date> retryAt;
    quint64 timerTicket = 0;
    bool started = false;
    std::vector<QMetaObject::Connection> observers;
    quint64 pendingWork = 0;
    QUuid generation = QUuid::createUuid();
    int failures = 0;
    RunPtr runningTask;
    QThreadPool pool;
    // Downloaded records whose page failed, with the runs in a row it failed in.
    QHash<QString, int> poisonCounts;
    QSet<QString> poisonSkipped;
};
