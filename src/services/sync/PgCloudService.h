#pragma once

#include "core/InputLimits.h"
#include "services/sync/CloudService.h"
#include "services/sync/PgSession.h"
#include "services/sync/SyncServerSettings.h"

#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class SyncPasswordStore;

// The cloud on a PostgreSQL server: every operation is one transaction that calls the server's
// functions (schema sorvanta_cloud), with every value bound as a binary parameter. Keeps one
// connection, dropped after any connection failure and whenever resetConnection() is called.
class PgCloudService : public CloudService {
public:
    struct Options {
        QString stagingFolder;           // downloaded assets go into a folder of their own below it
        int connectTimeoutMs = 10'000;
        int lockTimeoutMs = 5'000;       // waiting for another computer's write to the same zone
        int statementTimeoutMs = 120'000;
        // The longest this client waits on a server that sends nothing, whatever the server's own timeouts;
        // the statement then fails and the connection is closed.
        int silenceTimeoutMs = 30'000;
    };
    // A downloaded record's name, type and fields together; the other columns of its row come on top.
    static constexpr qint64 recordRowBytes = InputLimits::maxSyncRecordBytes + 4096;
    static constexpr qint64 assetSliceBytes = 4 * 1024 * 1024;

    // The limits a server states about itself. They are taken only within InputLimits' sync bounds, so a server
    // cannot make this client hold more than those in memory or on disk.
    struct ServerLimits {
        int maxRecordsPerRequest = 400;
        qint64 maxRequestBytes = 0, maxRecordBytes = 0, maxAssetBytes = 0;
        int maxPageRecords = 200;
        qint64 maxPageBytes = 0;
        ServerLimits clamped() const;
        bool operator==(const ServerLimits&) const = default;
    };

    PgCloudService(std::function<SyncServerSettings()> settings, std::shared_ptr<SyncPasswordStore> passwords,
                   Options options);
    ~PgCloudService() override;

    // Any thread: the connection is closed (at once, or when the operation in flight ends) and the next
    // operation connects afresh. Every operation also compares the settings with those it connected with.
    void resetConnection();

    AccountStatus accountStatus() override;
    QString userRecordName() override;
    void ensureZone(const CloudZoneId& zone) override;
    ModifyResult modifyRecords(const CloudZoneId& zone, std::span<const CloudRecord> saves,
                               std::span<const CloudRecordId> deletes) override;
    std::optional<CloudError> fetchZoneChanges(const CloudZoneId& zone, const std::optional<QByteArray>& token,
                                               int resultsLimit, ZoneChangeSink& sink) override;
    void cancel() override;

private:
    struct ServerInfo {
        QByteArray serverId, identityId;
        int schemaVersion = 0;
        ServerLimits limits;
    };
    // Asset bytes one fetched page may still download.
    struct PageBudget {
        qint64 left = 0;
    };
    class PasswordUnavailable {};
    class Op;

    // The connection for the server set now; with `checkPassword` a kept one is also closed when the password
    // store holds another password than the one it was opened with.
    PgConnection& connection(bool checkPassword = false);
    QByteArray passwordDigest(const QString& password) const;
    ServerInfo readServerInfo(PgConnection& c);
    void dropConnection();
    void rollback();
    CloudError failure(const PgError& error);
    std::optional<CloudAsset> download(const CloudZoneId& zone, const QByteArray& digest, qint64 size);
    std::optional<CloudRecord> materialise(const CloudZoneId& zone, const QString& name, const QString& type,
                                           const QByteArray& tag, const QByteArray& incarnation,
                                           const QByteArray& fields, qint64 created, qint64 modified, bool& assetsOk,
                                           PageBudget* budget = nullptr);

    const std::function<SyncServerSettings()> settings;
    const std::shared_ptr<SyncPasswordStore> passwords;
    const Options options;
    const QString assetFolder;
    PgInterrupt interrupt;
    std::unique_ptr<PgConnection> conn;
    ServerInfo info;
    SyncServerSettings connectedTo;
    QByteArray connectedPassword; // a salted digest of the password the connection was opened with
    const QByteArray salt;
    std::mutex opLock; // held by the operation in flight
    std::atomic<bool> dropRequested{false};
    std::atomic<bool> inOp{false};
};
