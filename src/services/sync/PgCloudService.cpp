#include "services/sync/PgCloudService.h"

#include "core/InputLimits.h"

#include "services/sync/PgErrorMap.h"
#include "services/sync/PgSchema.h"
#include "services/sync/SyncPasswordStore.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QUuid>
#include <algorithm>

namespace {

// Every statement the client sends; the identity is never a parameter (the server takes session_user).
const PgStatement setStatementTimeout{"SELECT set_config('statement_timeout', $1::text, false)"};
const PgStatement setLockTimeout{"SELECT set_config('lock_timeout', $1::text, false)"};
const PgStatement setIdleTimeout{"SELECT set_config('idle_in_transaction_session_timeout', '60s', false)"};
const PgStatement whoami{"SELECT server_id, identity_id, schema_version, max_records_per_request, max_request_bytes,"
                         " max_record_bytes, max_asset_bytes, max_page_records, max_page_bytes"
                         " FROM sorvanta_cloud.whoami()"};
const PgStatement ensureZoneSql{"SELECT incarnation, last_seq FROM sorvanta_cloud.ensure_zone($1::text)"};
const PgStatement beginWrite{"BEGIN ISOLATION LEVEL READ COMMITTED"};
const PgStatement beginRead{"BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"};
const PgStatement commit{"COMMIT"};
const PgStatement rollbackSql{"ROLLBACK"};
const PgStatement lockZone{"SELECT (sorvanta_cloud.lock_zone($1::text)).incarnation"};
const PgStatement assetsPresent{"SELECT d FROM sorvanta_cloud.assets_present($1::text, $2::bytea[]) AS d"};
const PgStatement modify{"SELECT record_name, is_delete, code, change_tag, created_at, modified_at, incarnation,"
                         " srv_type, srv_tag, srv_fields, srv_created, srv_modified,"
                         " anc_tag, anc_fields, anc_created, anc_modified"
                         " FROM sorvanta_cloud.modify_records($1::text, $2::uuid, $3::text[], $4::text[], $5::uuid[],"
                         " $6::uuid[], $7::bytea[], $8::bytea[], $9::bytea[], $10::text[])"};
const PgStatement zoneState{"SELECT incarnation, last_seq FROM sorvanta_cloud.zone_state($1::text, $2::uuid, $3::int8)"};
// A record bigger than $5 comes without its name, type and fields, only with its size: the server never sends
// what this client would refuse anyway. The size is pg_catalog's, not one the server's schemas define.
const PgStatement zonePage{
    "SELECT CASE WHEN p.n <= $5::int8 THEN p.record_name END, CASE WHEN p.n <= $5::int8 THEN p.record_type END,"
    " p.deleted, p.change_tag, p.change_seq, CASE WHEN p.n <= $5::int8 THEN p.fields END, p.created_at,"
    " p.modified_at, p.more_coming, p.n"
    " FROM (SELECT z.*, coalesce(pg_catalog.octet_length(z.record_name), 0)::int8"
    " + coalesce(pg_catalog.octet_length(z.record_type), 0) + coalesce(pg_catalog.octet_length(z.fields), 0) AS n"
    " FROM sorvanta_cloud.zone_page($1::text, $2::int8, $3::int4, $4::int8) z) p"};
// Likewise a slice longer than asked for comes as its length only.
const PgStatement readAsset{
    "SELECT CASE WHEN pg_catalog.octet_length(d) <= $4::int4 THEN d END, pg_catalog.octet_length(d)"
    " FROM sorvanta_cloud.read_asset($1::text, $2::bytea, $3::int8, $4::int4) AS d"};

// Sent when the session starts, where they outrank the login's and the database's own settings.
// - Names the client's statements leave bare (operators, types) resolve in pg_catalog only: a schema the server
//   puts first cannot redefine the size guards above. The client's own objects are all named with their schema.
// - The server checks every few seconds that this side is still there while a statement runs, so a statement
//   left behind by a client that is gone (quit, killed, a cancel request lost or not acted on) ends there too.
PgConnection::Keywords withSessionOptions(PgConnection::Keywords keywords) {
    keywords.emplace_back("options", "-c search_path=pg_catalog,pg_temp -c client_connection_check_interval=2000");
    return keywords;
}

QString tagText(const QByteArray& uuid) {
    return uuid.size() == 16 ? QUuid::fromRfc4122(uuid).toString(QUuid::WithoutBraces) : QString();
}

std::optional<QByteArray> tagBytes(const QString& tag) {
    const QUuid uuid(tag);
    if (tag.isEmpty() || uuid.isNull())
        return std::nullopt;
    return uuid.toRfc4122();
}

QString ms(int millis) {
    return QString::number(millis) + QStringLiteral("ms");
}

// What a statement of a few small values may bring back.
PgBounds rowsOf(int rows, qint64 rowBytes = 4096) {
    PgBounds b;
    b.maxRows = rows;
    b.maxRowBytes = rowBytes;
    b.maxBytes = qint64(std::max(rows, 1)) * rowBytes;
    return b;
}
const PgBounds noRows = rowsOf(0);
const PgBounds oneRow = rowsOf(1);

// One outcome row per record sent; a conflict's row carries the server's and the ancestor's fields.
PgBounds modifyBounds(int records) {
    PgBounds b;
    b.maxRows = records;
    b.maxRowBytes = 2 * PgCloudService::recordRowBytes + 1024;
    b.maxBytes = InputLimits::maxSyncPageBytes;
    return b;
}

// A downloaded asset file; removed when the last record holding it goes.
struct TempFile {
    QString path;
    ~TempFile() { QFile::remove(path); }
};

template <typename F> void forEachAsset(std::map<QString, CloudFieldValue>& fields, F f) {
    for (auto& [key, value] : fields) {
        if (auto* a = std::get_if<CloudAsset>(&value))
            f(*a);
        else if (auto* list = std::get_if<QList<CloudAsset>>(&value))
            for (auto& item : *list)
                f(item);
    }
}

} // namespace

// Marks one operation in flight, so that cancel() reaches it and no other, and a connection reset while it
// runs waits for its end.
class PgCloudService::Op {
public:
    explicit Op(PgCloudService& s) : service(s), held(s.opLock) {
        service.interrupt.reset();
        service.inOp = true;
    }
    ~Op() {
        service.inOp = false;
        if (service.dropRequested.exchange(false))
            service.dropConnection();
    }

private:
    PgCloudService& service;
    std::lock_guard<std::mutex> held;
};

PgCloudService::PgCloudService(std::function<SyncServerSettings()> s, std::shared_ptr<SyncPasswordStore> p,
                               Options o)
    : settings(std::move(s)), passwords(std::move(p)), options(std::move(o)),
      assetFolder(options.stagingFolder + QStringLiteral("/cloud-") + QUuid::createUuid().toString(QUuid::WithoutBraces)),
      salt(QUuid::createUuid().toRfc4122()) {}

PgCloudService::~PgCloudService() {
    conn.reset();
    QDir(assetFolder).removeRecursively();
}

void PgCloudService::resetConnection() {
    // The old server stops seeing this session now, unless an operation holds it; that one closes it as it ends.
    dropRequested = true;
    std::unique_lock idle(opLock, std::try_to_lock);
    if (idle.owns_lock() && dropRequested.exchange(false))
        dropConnection();
}

void PgCloudService::cancel() {
    if (inOp)
        interrupt.trigger();
}

void PgCloudService::dropConnection() {
    conn.reset();
    info = ServerInfo();
    connectedTo = SyncServerSettings();
    connectedPassword.clear();
}

QByteArray PgCloudService::passwordDigest(const QString& password) const {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(salt);
    hash.addData(password.toUtf8());
    return hash.result();
}

PgConnection& PgCloudService::connection(bool checkPassword) {
    const SyncServerSettings server = settings();
    // Whatever changed the settings, a connection to another server or login is never used again.
    if (dropRequested.exchange(false) || (conn && (!conn->isOpen() || server != connectedTo)))
        dropConnection();
    if (conn && checkPassword && passwords) {
        QString now;
        const auto found = passwords->password(server, now);
        if (found != SyncPasswordStore::Lookup::unavailable && passwordDigest(now) != connectedPassword)
            dropConnection();
        now.fill(QLatin1Char('\0'));
    }
    if (conn)
        return *conn;
    if (!server.isConfigured())
        throw CloudError(CloudError::notAuthenticated, QStringLiteral("No sync server is set up."));
    // Else the server would only say that it wants a certificate, not which file is wrong.
    if (const QString file = server.unreadableClientFile(); !file.isEmpty())
        throw CloudError(CloudError::notAuthenticated, QStringLiteral("Cannot read the client certificate or key ") + file);
    QString password;
    if (passwords && passwords->password(server, password) == SyncPasswordStore::Lookup::unavailable)
        throw PasswordUnavailable();
    auto fresh = PgConnection::open(
        withSessionOptions(server.connectionKeywords(password, std::max(1, options.connectTimeoutMs / 1000))),
        interrupt, options.connectTimeoutMs);
    const QByteArray digest = passwordDigest(password);
    password.fill(QLatin1Char('\0'));
    PgDeadlines deadlines;
    deadlines.silenceMs = options.silenceTimeoutMs;
    // The server ends a statement at its own timeout; past that and a grace, ours ends it.
    deadlines.answerMs = options.statementTimeoutMs + 30'000;
    fresh->setDeadlines(deadlines);
    fresh->exec(setStatementTimeout, {PgParam::text(ms(options.statementTimeoutMs))}, oneRow);
    fresh->exec(setLockTimeout, {PgParam::text(ms(options.lockTimeoutMs))}, oneRow);
    fresh->exec(setIdleTimeout, {}, oneRow);
    info = readServerInfo(*fresh);
    conn = std::move(fresh);
    connectedTo = server;
    connectedPassword = digest;
    return *conn;
}

PgCloudService::ServerLimits PgCloudService::ServerLimits::clamped() const {
    ServerLimits c;
    c.maxRecordsPerRequest = std::clamp(maxRecordsPerRequest, 1, InputLimits::maxSyncPageRecords);
    c.maxRequestBytes = std::clamp<qint64>(maxRequestBytes, 0, InputLimits::maxSyncPageBytes);
    c.maxRecordBytes = std::clamp<qint64>(maxRecordBytes, 0, InputLimits::maxSyncRecordBytes);
    c.maxAssetBytes = std::clamp<qint64>(maxAssetBytes, 0, InputLimits::maxSyncAssetBytes);
    c.maxPageRecords = std::clamp(maxPageRecords, 1, InputLimits::maxSyncPageRecords);
    c.maxPageBytes = std::clamp<qint64>(maxPageBytes, 0, InputLimits::maxSyncPageBytes);
    return c;
}

// Who we are on this server and its limits; also the first sign that the login may use sync at all.
PgCloudService::ServerInfo PgCloudService::readServerInfo(PgConnection& c) {
    const PgResult r = c.exec(whoami, {}, rowsOf(1, 1024));
    if (r.rows() != 1)
        throw CloudError(CloudError::badContainer, QStringLiteral("The sync server has no identity for this login"));
    ServerInfo i;
    i.serverId = r.uuid(0, 0);
    i.identityId = r.uuid(0, 1);
    i.schemaVersion = r.int4(0, 2);
    ServerLimits stated;
    stated.maxRecordsPerRequest = r.int4(0, 3);
    stated.maxRequestBytes = r.int8(0, 4);
    stated.maxRecordBytes = r.int4(0, 5);
    stated.maxAssetBytes = r.int8(0, 6);
    stated.maxPageRecords = r.int4(0, 7);
    stated.maxPageBytes = r.int8(0, 8);
    i.limits = stated.clamped();
    if (i.schemaVersion > PgSchema::supportedVersion)
        throw CloudError(CloudError::incompatibleVersion,
                         QStringLiteral("The sync server's schema is newer than this version of Sorvanta"));
    if (i.schemaVersion < PgSchema::supportedVersion)
        throw CloudError(CloudError::badContainer, QStringLiteral("The sync server's schema needs an upgrade"));
    return i;
}

CloudError PgCloudService::failure(const PgError& e) {
    if (e.kind != PgError::Kind::server || !conn || !conn->isOpen())
        dropConnection();
    return PgErrorMap::toCloudError(e);
}

void PgCloudService::rollback() {
    if (!conn || !conn->isOpen())
        return;
    try {
        // A cancelled call must still be able to end its transaction.
        interrupt.reset();
        conn->exec(rollbackSql, {}, noRows);
    } catch (const PgError&) {
        dropConnection();
    }
}

AccountStatus PgCloudService::accountStatus() {
    Op op(*this);
    try {
        PgConnection* kept = conn.get();
        // A run starts here: a password changed in the store since the connection was made is used now.
        PgConnection& c = connection(true);
        // A kept connection may have died quietly, and the server's settings may have changed.
        if (&c == kept)
            info = readServerInfo(c);
        return AccountStatus::available;
    } catch (const PasswordUnavailable&) {
        return AccountStatus::temporarilyUnavailable;
    } catch (const PgError& e) {
        if (e.kind == PgError::Kind::needsPassword)
            return AccountStatus::noAccount;
        throw failure(e);
    }
}

QString PgCloudService::userRecordName() {
    Op op(*this);
    try {
        connection();
    } catch (const PasswordUnavailable&) {
        throw CloudError(CloudError::notAuthenticated, QStringLiteral("The password store cannot be reached"));
    } catch (const PgError& e) {
        throw failure(e);
    }
    return QStringLiteral("pg:") + tagText(info.serverId) + QLatin1Char(':') + tagText(info.identityId);
}

void PgCloudService::ensureZone(const CloudZoneId& zone) {
    Op op(*this);
    if (zone.owner != cloudDefaultOwner)
        throw CloudError(CloudError::invalidArguments, QStringLiteral("Zones belong to the signed-in user"));
    try {
        connection().exec(ensureZoneSql, {PgParam::text(zone.name)}, rowsOf(1, 256));
    } catch (const PasswordUnavailable&) {
        throw CloudError(CloudError::notAuthenticated, QStringLiteral("The password store cannot be reached"));
    } catch (const PgError& e) {
        throw failure(e);
    }
}

// Reads exactly `size` bytes, the size the record declares (the caller has checked it against the limits), in
// slices of at most assetSliceBytes: a slice longer than asked for, or an asset that ends early, fails the
// download, so a server cannot make the file grow past what the record said.
std::optional<CloudAsset> PgCloudService::download(const CloudZoneId& zone, const QByteArray& digest, qint64 size) {
    QDir().mkpath(assetFolder);
    auto file = std::make_shared<TempFile>();
    file->path = assetFolder + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QFile out(file->path);
    if (!out.open(QIODevice::WriteOnly))
        throw CloudError(CloudError::internalError, QStringLiteral("Cannot write the sync staging folder"));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    qint64 offset = 0;
    do {
        // An empty asset is still asked for once, so one that is gone is told apart.
        const qint64 wanted = std::min(assetSliceBytes, size - offset);
        const PgResult r = conn->exec(readAsset,
                                      {PgParam::text(zone.name), PgParam::bytea(digest), PgParam::int8(offset),
                                       PgParam::int4(qint32(wanted))},
                                      rowsOf(1, wanted + 64));
        if (r.rows() != 1 || r.isNull(0, 0))
            return std::nullopt; // not on the server (any more), or longer than asked for
        const QByteArray slice = r.bytes(0, 0);
        if (slice.size() != wanted)
            return std::nullopt;
        hash.addData(slice);
        if (out.write(slice) != slice.size())
            throw CloudError(CloudError::internalError, QStringLiteral("Cannot write the sync staging folder"));
        offset += wanted;
    } while (offset < size);
    out.close();
    if (hash.result() != digest)
        return std::nullopt;
    return CloudAsset{file->path, file, digest};
}

std::optional<CloudRecord> PgCloudService::materialise(const CloudZoneId& zone, const QString& name,
                                                       const QString& type, const QByteArray& tag,
                                                       const QByteArray& incarnation, const QByteArray& fieldsBlob,
                                                       qint64 created, qint64 modified, bool& assetsOk,
                                                       PageBudget* budget) {
    // Our own bound, not the server's: records saved before an administrator lowered it stay readable.
    assetsOk = fieldsBlob.size() <= InputLimits::maxSyncRecordBytes;
    auto fields = assetsOk ? CloudFormats::decodeFields(fieldsBlob).value_or(std::map<QString, CloudFieldValue>())
                           : std::map<QString, CloudFieldValue>();
    forEachAsset(fields, [&](CloudAsset& a) {
        if (!assetsOk || !a.sha256)
            return;
        // What the record declares is checked before a byte is read: against the server's own limit (within
        // ours) and what is left of the page.
        const qint64 size = a.declaredSize.value_or(-1);
        if (size < 0 || size > info.limits.maxAssetBytes || (budget && size > budget->left)) {
            assetsOk = false;
            return;
        }
        if (budget)
            budget->left -= size;
        if (auto got = download(zone, *a.sha256, size))
            a = *got;
        else
            assetsOk = false;
    });
    CloudRecord record(type, CloudRecordId{name, zone});
    for (auto& [k, v] : fields)
        record.set(k, std::move(v));
    record.setSystemFields(
        CloudSystemFields{type, name, zone.name, zone.owner, tagText(tag), incarnation, created, modified});
    return record;
}

ModifyResult PgCloudService::modifyRecords(const CloudZoneId& zone, std::span<const CloudRecord> saves,
                                           std::span<const CloudRecordId> deletes) {
    Op op(*this);
    ModifyResult result;
    std::vector<std::pair<CloudError::ItemKey, CloudError>> failed;
    try {
        connection();
        if (zone.owner != cloudDefaultOwner)
            throw CloudError(CloudError::invalidArguments, QStringLiteral("Zones belong to the signed-in user"));

        // Pre-flight: read and hash the assets; what the server cannot take is never sent.
        std::vector<const CloudRecord*> sent;
        QStringList names, types, deleteNames;
        std::vector<std::optional<QByteArray>> tags, incarnations, fieldBlobs, refs;
        std::map<QByteArray, QByteArray> uploads;
        qint64 requestBytes = 0;
        for (const CloudRecord& record : saves) {
            auto fields = record.fields();
            std::optional<CloudError> refused;
            QByteArray digests;
            forEachAsset(fields, [&](CloudAsset& a) {
                if (refused)
                    return;
                QFile in(a.path);
                if (a.path.isEmpty() || !in.open(QIODevice::ReadOnly)) {
                    refused = CloudError(CloudError::assetFileNotFound);
                    return;
                }
                if (in.size() > info.limits.maxAssetBytes) {
                    refused = CloudError(CloudError::limitExceeded, QStringLiteral("Attachment too large"));
                    return;
                }
                const QByteArray bytes = in.readAll();
                a.sha256 = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
                digests += *a.sha256;
                uploads.emplace(*a.sha256, bytes);
            });
            if (refused) {
                result.saves[record.recordName()] = *refused;
                failed.emplace_back(record.recordId(), *refused);
                continue;
            }
            const QByteArray blob = CloudFormats::encodeFields(fields);
            requestBytes += blob.size();
            const auto& sf = record.systemFields();
            const auto tag = tagBytes(sf.changeTag);
            sent.push_back(&record);
            names << record.recordName();
            types << record.recordType();
            tags.push_back(tag);
            incarnations.push_back(tag && sf.zoneIncarnation.size() == 16 ? std::optional(sf.zoneIncarnation)
                                                                             : std::nullopt);
            fieldBlobs.emplace_back(blob);
            refs.emplace_back(digests);
        }
        for (const auto& id : deletes)
            deleteNames << id.name;
        for (const auto& [digest, bytes] : uploads)
            requestBytes += bytes.size();
        if (qint64(saves.size() + deletes.size()) > info.limits.maxRecordsPerRequest ||
            requestBytes > info.limits.maxRequestBytes) {
            ModifyResult tooLarge;
            tooLarge.operationError = CloudError(CloudError::limitExceeded, QStringLiteral("Request too large"));
            return tooLarge;
        }
        if (names.isEmpty() && deleteNames.isEmpty()) {
            if (!failed.empty())
                result.operationError = CloudError::partialOf(failed);
            return result;
        }

        conn->exec(beginWrite, {}, noRows);
        try {
            std::vector<std::optional<QByteArray>> wanted;
            for (const auto& [digest, bytes] : uploads)
                wanted.emplace_back(digest);
            std::set<QByteArray> present;
            if (!wanted.empty()) {
                // Under the zone's lock, what the server has stays there until this call ends.
                conn->exec(lockZone, {PgParam::text(zone.name)}, rowsOf(1, 64));
                const PgResult r = conn->exec(assetsPresent, {PgParam::text(zone.name), PgParam::byteaArray(wanted)},
                                              rowsOf(int(wanted.size()), 64));
                for (int i = 0; i < r.rows(); ++i)
                    present.insert(r.bytes(i, 0));
            }
            std::vector<std::optional<QByteArray>> newAssets;
            for (const auto& [digest, bytes] : uploads)
                if (!present.count(digest))
                    newAssets.emplace_back(bytes);
            uploads.clear(); // the bytes now live in the parameter
            const PgResult rows = conn->exec(
                modify, {PgParam::text(zone.name), PgParam::null(2950), PgParam::textArray(names),
                         PgParam::textArray(types), PgParam::uuidArray(tags), PgParam::uuidArray(incarnations),
                         PgParam::byteaArray(fieldBlobs), PgParam::byteaArray(refs), PgParam::byteaArray(newAssets),
                         PgParam::textArray(deleteNames)},
                modifyBounds(int(names.size() + deleteNames.size())));
            std::map<QString, const CloudRecord*> byName;
            for (const CloudRecord* r : sent)
                byName[r->recordName()] = r;
            for (int i = 0; i < rows.rows(); ++i) {
                const QString name = rows.text(i, 0);
                const bool isDelete = rows.boolean(i, 1);
                const int code = rows.int4(i, 2);
                if (isDelete) {
                    const CloudRecordId id{name, zone};
                    if (code == 0) {
                        result.deleted.insert(name);
                    } else {
                        result.deleteErrors[name] = CloudError(code);
                        failed.emplace_back(id, CloudError(code));
                    }
                    continue;
                }
                const auto it = byName.find(name);
                if (it == byName.end())
                    continue;
                const CloudRecord& mine = *it->second;
                if (code == 0) {
                    CloudRecord saved = mine;
                    saved.setSystemFields(CloudSystemFields{mine.recordType(), name, zone.name, zone.owner,
                                                            tagText(rows.uuid(i, 3)), rows.uuid(i, 6),
                                                            rows.timestampMicros(i, 4), rows.timestampMicros(i, 5)});
                    result.saves[name] = saved;
                    continue;
                }
                CloudError error(code);
                if (code == CloudError::serverRecordChanged) {
                    bool ok = true;
                    error.serverRecord = std::make_shared<CloudRecord>(*materialise(
                        zone, name, rows.text(i, 7), rows.uuid(i, 8), rows.uuid(i, 6), rows.bytes(i, 9),
                        rows.timestampMicros(i, 10), rows.timestampMicros(i, 11), ok));
                    if (!rows.isNull(i, 12)) {
                        bool ancestorOk = true;
                        auto ancestor = materialise(zone, name, rows.text(i, 7), rows.uuid(i, 12), rows.uuid(i, 6),
                                                    rows.bytes(i, 13), rows.timestampMicros(i, 14),
                                                    rows.timestampMicros(i, 15), ancestorOk);
                        // Without its files the ancestor cannot be compared; the merge then goes without it.
                        if (ancestorOk)
                            error.ancestorRecord = std::make_shared<CloudRecord>(*ancestor);
                    }
                    error.clientRecord = std::make_shared<CloudRecord>(mine);
                    if (!ok)
                        error = CloudError(CloudError::assetNotAvailable);
                }
                result.saves[name] = error;
                failed.emplace_back(mine.recordId(), error);
            }
            conn->exec(commit, {}, noRows);
        } catch (...) {
            rollback();
            throw;
        }
        if (!failed.empty())
            result.operationError = CloudError::partialOf(std::move(failed));
        return result;
    } catch (const PasswordUnavailable&) {
        ModifyResult none;
        none.operationError = CloudError(CloudError::notAuthenticated, QStringLiteral("The password store cannot be reached"));
        return none;
    } catch (const PgError& e) {
        ModifyResult none;
        none.operationError = failure(e);
        return none;
    } catch (const CloudError& e) {
        ModifyResult none;
        none.operationError = e;
        return none;
    }
}

std::optional<CloudError> PgCloudService::fetchZoneChanges(const CloudZoneId& zone,
                                                           const std::optional<QByteArray>& token, int resultsLimit,
                                                           ZoneChangeSink& sink) {
    Op op(*this);
    std::optional<CloudFormats::ChangeToken> from;
    if (token) {
        from = CloudFormats::decodeToken(*token);
        if (!from)
            return CloudError(CloudError::invalidArguments, QStringLiteral("Not a change token"));
    }
    struct Item {
        QString name, type;
        bool deleted = false;
        std::optional<CloudRecord> record; // nullopt with !deleted: its files could not be fetched
    };
    std::vector<Item> items;
    QByteArray incarnation;
    quint64 nextSeq = 0;
    bool more = false;
    try {
        connection();
        conn->exec(beginRead, {}, noRows);
        try {
            PgResult state;
            try {
                state = conn->exec(zoneState,
                                   {PgParam::text(zone.name),
                                    PgParam::uuid(from ? std::optional(from->zoneIncarnation) : std::nullopt),
                                    from ? PgParam::int8(qint64(from->seq)) : PgParam::null(20)},
                                   rowsOf(1, 64));
            } catch (const PgError& e) {
                if (e.kind == PgError::Kind::server && e.sqlstate.startsWith("SV")) {
                    rollback();
                    sink.zoneResult(zone, PgErrorMap::toCloudError(e), false);
                    return std::nullopt;
                }
                throw;
            }
            incarnation = state.uuid(0, 0);
            const quint64 lastSeq = quint64(state.int8(0, 1));
            const int limit = std::max(1, std::min(resultsLimit, info.limits.maxPageRecords));
            // Each row is checked as it arrives: more rows than asked for, a record past this client's bound, or
            // records together past the page size the server states end the page there (the first record may
            // pass the page size alone, as the server's own paging allows).
            PgBounds pageBounds;
            pageBounds.maxRows = limit;
            pageBounds.maxRowBytes = recordRowBytes + 256;
            pageBounds.maxBytes = InputLimits::maxSyncPageBytes + qint64(limit) * pageBounds.maxRowBytes;
            qint64 pageBytes = 0;
            pageBounds.check = [&](const PgResult& rows, int row) {
                const qint64 declared = rows.int8(row, 9);
                if (declared > recordRowBytes || rows.rowBytes(row) > declared + 256)
                    throw PgError(PgError::Kind::overLimit, {},
                                  QStringLiteral("a record of %1 bytes").arg(std::max(declared, rows.rowBytes(row))));
                pageBytes += declared;
                // The server counts fields only; names and types get room of their own.
                if (row > 0 && pageBytes > info.limits.maxPageBytes + qint64(row + 1) * 4096)
                    throw PgError(PgError::Kind::overLimit, {},
                                  QStringLiteral("records of more than %1 bytes in one page")
                                      .arg(info.limits.maxPageBytes));
            };
            const PgResult page = conn->exec(
                zonePage,
                {PgParam::text(zone.name), from ? PgParam::int8(qint64(from->seq)) : PgParam::null(20),
                 PgParam::int4(limit), PgParam::int8(info.limits.maxPageBytes), PgParam::int8(recordRowBytes)},
                pageBounds);
            // The server may go over its page size for the first record only, whose asset is within its own limit.
            PageBudget budget{std::max(info.limits.maxPageBytes, info.limits.maxAssetBytes)};
            quint64 lastRow = from ? from->seq : 0;
            for (int i = 0; i < page.rows(); ++i) {
                Item item{page.text(i, 0), page.text(i, 1), page.boolean(i, 2), std::nullopt};
                lastRow = quint64(page.int8(i, 4));
                more = page.boolean(i, 8);
                if (!item.deleted) {
                    bool ok = true;
                    auto record = materialise(zone, item.name, item.type, page.uuid(i, 3), incarnation,
                                              page.bytes(i, 5), page.timestampMicros(i, 6),
                                              page.timestampMicros(i, 7), ok, &budget);
                    if (ok)
                        item.record = std::move(record);
                }
                items.push_back(std::move(item));
            }
            nextSeq = more ? lastRow : lastSeq;
            conn->exec(commit, {}, noRows);
        } catch (...) {
            rollback();
            throw;
        }
    } catch (const PasswordUnavailable&) {
        return CloudError(CloudError::notAuthenticated, QStringLiteral("The password store cannot be reached"));
    } catch (const PgError& e) {
        return failure(e);
    } catch (const CloudError& e) {
        return e;
    }
    for (const Item& item : items) {
        if (item.deleted)
            sink.deleted(item.name, item.type);
        else if (item.record)
            sink.changed(*item.record);
        else
            sink.changed(CloudError(CloudError::assetNotAvailable));
    }
    sink.zoneResult(zone, CloudFormats::archiveToken({incarnation, nextSeq}), more);
    return std::nullopt;
}
