#pragma once

#include "services/sync/CloudService.h"

#include <QString>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// The cloud in memory, with the server's semantics: zones with an incarnation, a change sequence
// and a tombstone horizon; a head and a few retained versions per record; change tags compared on
// save; assets kept once per content in a scratch folder; a storage quota per account. Each account
// has its own zones, and setAccount() switches between them as signing in as another user would.
// Faults can be scripted in the shapes the platform's record cloud produces. Deterministic: tags
// "t1", "t2", ...; the clock is injected.
class MemoryCloud : public CloudService {
public:
    struct Limits {
        int maxRecordsPerRequest = 400;
        qint64 maxRequestBytes = 96 * 1024 * 1024;
        qint64 maxRecordBytes = 1024 * 1024;
        qint64 maxAssetBytes = 64 * 1024 * 1024;
        int maxPageRecords = 200;
        qint64 maxPageBytes = 64 * 1024 * 1024;
        int versionsKept = 8;
    };

    enum class Op { accountStatus, userRecordName, ensureZone, modifyRecords, fetchZoneChanges };
    enum class Channel { perRecord, partialOnly, both };

    // One scripted fault. It matches an operation by kind and, optionally, by the index of the call
    // among calls of that kind (0-based) or by a record name the call carries; it fires `times` times.
    struct Fault {
        enum class Effect { throwBefore, failAfter, recordError, noOutcome, zoneError, dropZoneResult, corruptAsset };
        Op op = Op::modifyRecords;
        Effect effect = Effect::throwBefore;
        std::optional<int> callIndex;
        std::optional<QString> recordName;
        int times = 1;
        CloudError error;
        int applied = 0; // failAfter: records applied and reported before the error
        Channel channel = Channel::perRecord;
        bool wrapInPartial = false;

        static Fault throwBefore(Op op, CloudError e);
        static Fault failAfter(int k, CloudError e);
        static Fault recordError(QString name, CloudError e, Channel channel = Channel::perRecord);
        static Fault noOutcome(QString name);
        static Fault zoneError(CloudError e, bool wrapInPartial);
        static Fault dropZoneResult();
        static Fault corruptAsset(QString name);
    };

    struct Call {
        Op op;
        QStringList names; // saved, then deleted record names
        qint64 assetBytes = 0;
        std::thread::id thread;
    };

private:
    struct Zone;
    struct Account;
    struct State;

public:
    // Everything the server holds, as a backup would keep it (asset contents included).
    class Snapshot {
        friend class MemoryCloud;
        std::shared_ptr<const State> state;
        std::map<QString, QByteArray> assets;
    };

    explicit MemoryCloud(QString scratchFolder);
    ~MemoryCloud() override;

    // Signs in as `userRecordName`: its zones are the ones every later call sees. The zones of the
    // account signed in before are kept for when it signs in again.
    void setAccount(AccountStatus status, QString userRecordName);
    // Bytes the signed-in account may store (fields and assets of live records); nullopt = no limit.
    void setQuota(std::optional<qint64> bytes);
    void setLimits(const Limits& limits);
    void setClock(std::function<qint64()> micros);
    void fault(Fault f);
    void beforeOp(std::function<void(Op)> hook);
    std::vector<Call> calls() const;
    void clearCalls();

    // Another device.
    CloudRecord externalSave(const CloudRecord& record);
    void externalDelete(const CloudRecordId& id);
    // The user deleted the zone (saves and fetches meet userDeletedZone), or it never was (zoneNotFound).
    void deleteZone(const CloudZoneId& zone);
    void dropZone(const CloudZoneId& zone);
    void purgeTombstones(const CloudZoneId& zone);
    std::optional<CloudRecord> head(const CloudRecordId& id) const;
    int storedAssetCount() const;
    // A restore from an older backup keeps every zone's incarnation, so tokens taken since lie ahead.
    Snapshot snapshot() const;
    void restore(const Snapshot& snapshot);

    AccountStatus accountStatus() override;
    QString userRecordName() override;
    void ensureZone(const CloudZoneId& zone) override;
    ModifyResult modifyRecords(const CloudZoneId& zone, std::span<const CloudRecord> saves,
                               std::span<const CloudRecordId> deletes) override;
    std::optional<CloudError> fetchZoneChanges(const CloudZoneId& zone, const std::optional<QByteArray>& token,
                                               int resultsLimit, ZoneChangeSink& sink) override;
    void cancel() override;

private:
    struct Version {
        QString tag;
        std::map<QString, CloudFieldValue> fields;
        qint64 modified = 0;
    };
    struct Head {
        QString type;
        std::map<QString, CloudFieldValue> fields;
        QString tag;
        quint64 seq = 0;
        bool deleted = false;
        qint64 created = 0, modified = 0;
        qint64 bytes = 0;              // fields and assets, counted against the quota
        std::vector<Version> versions; // oldest first, the head's own included
    };
    struct Zone {
        QByteArray incarnation;
        quint64 lastSeq = 0;
        quint64 horizon = 0;
        bool deleted = false;
        qint64 usedBytes = 0;
        std::map<QString, Head> records;
    };
    struct Account {
        std::map<CloudZoneId, Zone> zones;
        std::optional<qint64> quotaBytes;
    };
    struct State {
        std::map<QString, Account> accounts; // by user record name
    };

    std::vector<Fault> takeFaults(Op op, int callIndex, const QStringList& names);
    void begin(Op op, const QStringList& names, qint64 assetBytes);
    bool endCancelled();
    std::map<CloudZoneId, Zone>& zones() { return state.accounts[userName].zones; }
    const Zone* findZone(const CloudZoneId& id) const;
    static CloudRecord materialise(const Zone& zone, const CloudZoneId& zid, const QString& name, const Head& head,
                            const std::map<QString, CloudFieldValue>& fields, const QString& tag,
                            qint64 modified);
    std::map<QString, CloudFieldValue> storeAssets(const std::map<QString, CloudFieldValue>& fields,
                                                   std::optional<CloudError>& error);
    void writeHead(Zone& zone, const QString& name, const QString& type, std::map<QString, CloudFieldValue> fields,
                   qint64 bytes);
    static void tombstone(Zone& zone, Head& head, QString tag);
    QString nextTag();
    QByteArray nextIncarnation();
    void collectAssets();

    mutable std::mutex lock;
    const QString scratch;
    AccountStatus status = AccountStatus::available;
    QString userName = QStringLiteral("memory:user");
    Limits limits;
    std::function<qint64()> clock;
    State state;
    std::vector<Fault> faults;
    std::function<void(Op)> hook;
    std::vector<Call> log;
    std::map<Op, int> callCounts;
    quint64 tagCounter = 0;
    quint64 incarnationCounter = 0;
    std::atomic<bool> inOp{false};
    std::atomic<bool> cancelled{false};
};
