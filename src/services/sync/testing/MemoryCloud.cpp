/*
 * Acts as the sync server in memory, with asset files in a scratch folder, and can be told to fail
 * in chosen ways. Each client operation passes through begin, which logs it and runs the hook,
 * then endCancelled, then the matching faults, and only then touches the state under the lock.
 * Every write or delete in a zone takes the next sequence number, and fetches use these numbers as
 * their position. The external calls change the state as another device would, without faults or
 * the call log.
 */
#include "services/sync/testing/MemoryCloud.h"

#include "services/sync/SyncBatchChunker.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

using Fault = MemoryCloud::Fault;

// The operation fails with this error before it reads or changes the state.
Fault Fault::throwBefore(Op op, CloudError e) {
    Fault f;
    f.op = op;
    f.effect = Effect::throwBefore;
    f.error = std::move(e);
    return f;
}

// The first k items of a modify request are handled and stay applied; the rest are left alone and
// the operation reports the error. Saves count before deletes.
Fault Fault::failAfter(int k, CloudError e) {
    Fault f;
    f.effect = Effect::failAfter;
    f.applied = k;
    f.error = std::move(e);
    return f;
}

// The named item is refused while the rest of the request goes on. The channel decides whether the
// error shows in the item's own result, in the partial error, or in both.
Fault Fault::recordError(QString name, CloudError e, Channel channel) {
    Fault f;
    f.effect = Effect::recordError;
    f.recordName = std::move(name);
    f.error = std::move(e);
    f.channel = channel;
    return f;
}

// The named item is neither applied nor mentioned in the result, so the caller has to notice that
// it is missing.
Fault Fault::noOutcome(QString name) {
    Fault f;
    f.effect = Effect::noOutcome;
    f.recordName = std::move(name);
    return f;
}

// The zone's result is this error. With wrapInPartial the fetch also returns it inside a partial
// error; otherwise the fetch itself reports no error.
Fault Fault::zoneError(CloudError e, bool wrapInPartial) {
    Fault f;
    f.op = Op::fetchZoneChanges;
    f.effect = Effect::zoneError;
    f.error = std::move(e);
    f.wrapInPartial = wrapInPartial;
    return f;
}

// The changes are still delivered, but the sink never gets the zone's result and so gets no new
// token.
Fault Fault::dropZoneResult() {
    Fault f;
    f.op = Op::fetchZoneChanges;
    f.effect = Effect::dropZoneResult;
    return f;
}

// The named record, if it is on the page, arrives as an assetNotAvailable error in place of its
// content.
Fault Fault::corruptAsset(QString name) {
    Fault f;
    f.op = Op::fetchZoneChanges;
    f.effect = Effect::corruptAsset;
    f.recordName = std::move(name);
    return f;
}

MemoryCloud::MemoryCloud(QString scratchFolder) : scratch(std::move(scratchFolder)) {
    QDir().mkpath(scratch);
    // The default clock starts at a fixed time and moves 1000 microseconds per reading, so times
    // are repeatable and no two writes share one.
    clock = [n = qint64(1'700'000'000'000'000)]() mutable { return n += 1000; };
}

MemoryCloud::~MemoryCloud() = default;

// Zones are kept per user name, so another name shows that account's zones, and going back finds
// the earlier ones unchanged.
void MemoryCloud::setAccount(AccountStatus s, QString name) {
    std::lock_guard guard(lock);
    status = s;
    userName = std::move(name);
}

void MemoryCloud::setQuota(std::optional<qint64> bytes) {
    std::lock_guard guard(lock);
    state.accounts[userName].quotaBytes = bytes;
}

void MemoryCloud::setLimits(const Limits& l) {
    std::lock_guard guard(lock);
    limits = l;
}

void MemoryCloud::setClock(std::function<qint64()> micros) {
    std::lock_guard guard(lock);
    clock = std::move(micros);
}

void MemoryCloud::fault(Fault f) {
    std::lock_guard guard(lock);
    faults.push_back(std::move(f));
}

void MemoryCloud::beforeOp(std::function<void(Op)> h) {
    std::lock_guard guard(lock);
    hook = std::move(h);
}

std::vector<MemoryCloud::Call> MemoryCloud::calls() const {
    std::lock_guard guard(lock);
    return log;
}

void MemoryCloud::clearCalls() {
    std::lock_guard guard(lock);
    log.clear();
}

// The counter is shared by all zones and accounts and restore doesn't rewind it, so a tag given
// out after a snapshot is not given out again.
QString MemoryCloud::nextTag() {
    return QStringLiteral("t%1").arg(++tagCounter);
}

// Writes the counter big-endian into the last 8 of 16 bytes: 258 sets byte 14 to 1 and byte 15 to
// 2. Each zone created thus gets a different value, even under the same name.
QByteArray MemoryCloud::nextIncarnation() {
    QByteArray bytes(16, '\0');
    const quint64 n = ++incarnationCounter;
    for (int i = 0; i < 8; ++i)
        bytes[15 - i] = char((n >> (8 * i)) & 0xff);
    return bytes;
}

// Under the lock: the faults of this call, counted down.
std::vector<Fault> MemoryCloud::takeFaults(Op op, int callIndex, const QStringList& names) {
    std::vector<Fault> fired;
    for (auto& f : faults) {
        if (f.op != op || f.times <= 0)
            continue;
        // The index starts at 0 and counts per operation. A cancelled call is logged but returns
        // before it is counted, so it uses up neither an index nor a fault.
        if (f.callIndex && *f.callIndex != callIndex)
            continue;
        // For effects aimed at one record, a modify call must contain that record or the fault
        // waits for a later call. A fetch passes no names, so there the fault fires and is counted
        // down even if the record is not on the page. For the other effects a record name limits
        // the fault to calls that contain it.
        const bool namedEffect = f.effect == Fault::Effect::recordError || f.effect == Fault::Effect::noOutcome ||
                                 f.effect == Fault::Effect::corruptAsset;
        if (f.recordName && !namedEffect && !names.contains(*f.recordName))
            continue;
        if (f.recordName && namedEffect && op == Op::modifyRecords && !names.contains(*f.recordName))
            continue;
        --f.times;
        fired.push_back(f);
    }
    return fired;
}

// Opens each client operation. The hook is copied under the lock but called outside it, so that it
// can itself change the cloud, for example with externalSave, without a deadlock.
void MemoryCloud::begin(Op op, const QStringList& names, qint64 assetBytes) {
    std::function<void(Op)> h;
    {
        std::lock_guard guard(lock);
        log.push_back(Call{op, names, assetBytes, std::this_thread::get_id()});
        h = hook;
    }
    // Cleared before inOp is set, so a cancellation meant for an earlier operation cannot end this
    // one.
    cancelled = false;
    inOp = true;
    if (h)
        h(op);
}

// Closes the window in which cancel works, and reads and clears the flag in one step. Since this
// comes before any change, a cancelled operation has changed nothing.
bool MemoryCloud::endCancelled() {
    inOp = false;
    return cancelled.exchange(false);
}

// Has an effect only between begin and endCancelled, in practice while the hook runs; outside that
// it is ignored.
void MemoryCloud::cancel() {
    if (inOp)
        cancelled = true;
}

AccountStatus MemoryCloud::accountStatus() {
    begin(Op::accountStatus, {}, 0);
    if (endCancelled())
        throw CloudError(CloudError::operationCancelled);
    std::lock_guard guard(lock);
    for (const auto& f : takeFaults(Op::accountStatus, callCounts[Op::accountStatus]++, {}))
        if (f.effect == Fault::Effect::throwBefore)
            throw f.error;
    return status;
}

QString MemoryCloud::userRecordName() {
    begin(Op::userRecordName, {}, 0);
    if (endCancelled())
        throw CloudError(CloudError::operationCancelled);
    std::lock_guard guard(lock);
    for (const auto& f : takeFaults(Op::userRecordName, callCounts[Op::userRecordName]++, {}))
        if (f.effect == Fault::Effect::throwBefore)
            throw f.error;
    return userName;
}

// Repeating the call for a live zone changes nothing. A missing or deleted zone is created empty
// with a new incarnation, which makes the tokens and change tags of the old one invalid.
void MemoryCloud::ensureZone(const CloudZoneId& id) {
    begin(Op::ensureZone, {}, 0);
    if (endCancelled())
        throw CloudError(CloudError::operationCancelled);
    std::lock_guard guard(lock);
    for (const auto& f : takeFaults(Op::ensureZone, callCounts[Op::ensureZone]++, {}))
        if (f.effect == Fault::Effect::throwBefore)
            throw f.error;
    if (id.owner != cloudDefaultOwner)
        throw CloudError(CloudError::invalidArguments, QStringLiteral("Zones belong to the signed-in user"));
    auto it = zones().find(id);
    if (it != zones().end() && !it->second.deleted)
        return;
    Zone zone;
    zone.incarnation = nextIncarnation();
    // If the old zone ended at 12, lastSeq and horizon both start at 12 and the first new write
    // gets 13.
    if (it != zones().end()) // a re-created zone starts past its old history
        zone.lastSeq = zone.horizon = it->second.lastSeq;
    zones()[id] = std::move(zone);
    collectAssets();
}

// Copies each asset into the scratch folder under its SHA-256 and returns the fields with the new
// paths, so the caller may delete its own files. A failure is reported through error while the
// other fields are still worked through, so a caller that must not keep a half-stored record has
// to check it.
std::map<QString, CloudFieldValue> MemoryCloud::storeAssets(const std::map<QString, CloudFieldValue>& fields,
                                                            std::optional<CloudError>& error) {
    auto store = [&](const CloudAsset& asset) -> CloudAsset {
        QFile in(asset.path);
        if (asset.path.isEmpty() || !QFileInfo(asset.path).isFile() || !in.open(QIODevice::ReadOnly)) {
            error = CloudError(CloudError::assetFileNotFound);
            return asset;
        }
        const QByteArray bytes = in.readAll();
        const QByteArray digest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
        const QString path = scratch + QLatin1Char('/') + QString::fromLatin1(digest.toHex());
        // The name is the hash of the content, so an existing file already holds these bytes and
        // several records can share it.
        if (!QFile::exists(path)) {
            QFile out(path);
            if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
                error = CloudError(CloudError::serviceUnavailable);
        }
        return CloudAsset{path, {}, digest};
    };
    std::map<QString, CloudFieldValue> stored = fields;
    for (auto& [key, value] : stored) {
        if (auto* a = std::get_if<CloudAsset>(&value))
            *a = store(*a);
        else if (auto* list = std::get_if<QList<CloudAsset>>(&value))
            for (auto& item : *list)
                item = store(item);
    }
    return stored;
}

// Deletes each scratch file that no live zone refers to, so the folder must hold nothing else.
// Kept versions count as well, because a conflict may still hand one out as the ancestor. All
// accounts are searched, not just the one signed in. The caller holds the lock and calls this
// after its changes.
void MemoryCloud::collectAssets() {
    std::set<QString> used;
    auto note = [&](const std::map<QString, CloudFieldValue>& fields) {
        for (const auto& [k, v] : fields) {
            if (const auto* a = std::get_if<CloudAsset>(&v))
                used.insert(QFileInfo(a->path).fileName());
            else if (const auto* list = std::get_if<QList<CloudAsset>>(&v))
                for (const auto& item : *list)
                    used.insert(QFileInfo(item.path).fileName());
        }
    };
    for (const auto& [user, account] : state.accounts) {
        for (const auto& [zid, zone] : account.zones) {
            if (zone.deleted)
                continue;
            for (const auto& [name, head] : zone.records) {
                note(head.fields);
                for (const auto& v : head.versions)
                    note(v.fields);
            }
        }
    }
    for (const QString& file : QDir(scratch).entryList(QDir::Files))
        if (!used.count(file))
            QFile::remove(scratch + QLatin1Char('/') + file);
}

int MemoryCloud::storedAssetCount() const {
    std::lock_guard guard(lock);
    return int(QDir(scratch).entryList(QDir::Files).size());
}

// Looks up without creating an account, which operator[] would do. A deleted zone is still
// returned, but with no records in it. The caller holds the lock.
const MemoryCloud::Zone* MemoryCloud::findZone(const CloudZoneId& id) const {
    const auto account = state.accounts.find(userName);
    if (account == state.accounts.end())
        return nullptr;
    const auto zone = account->second.zones.find(id);
    return zone == account->second.zones.end() ? nullptr : &zone->second;
}

// Fields, tag and time are passed apart from the head so that an older version can be rebuilt as
// well as the current one. Type and creation time come from the head in both cases.
CloudRecord MemoryCloud::materialise(const Zone& zone, const CloudZoneId& zid, const QString& name, const Head& head,
                                     const std::map<QString, CloudFieldValue>& fields, const QString& tag,
                                     qint64 modified) {
    CloudRecord record(head.type, CloudRecordId{name, zid});
    for (const auto& [k, v] : fields)
        record.set(k, v);
    record.setSystemFields(
        CloudSystemFields{head.type, name, zid.name, zid.owner, tag, zone.incarnation, head.created, modified});
    return record;
}

// Stores new content as the current version, whatever was there before; any conflict or quota
// check comes earlier. The caller holds the lock.
void MemoryCloud::writeHead(Zone& zone, const QString& name, const QString& type,
                            std::map<QString, CloudFieldValue> fields, qint64 bytes) {
    Head& head = zone.records[name];
    const qint64 now = clock();
    // A new or deleted record starts a new life with its own creation time and no history. Only a
    // live one gives back its old size: replacing 100 bytes with 130 raises the use by 30, while a
    // tombstone's bytes were already taken off.
    if (head.deleted || head.tag.isEmpty()) {
        head.created = now;
        head.versions.clear();
    } else {
        zone.usedBytes -= head.bytes;
    }
    zone.usedBytes += bytes;
    head.bytes = bytes;
    head.type = type;
    head.fields = std::move(fields);
    head.tag = nextTag();
    head.deleted = false;
    head.modified = now;
    // The new number moves the record behind all earlier changes, so a fetch from an older token
    // sees it again.
    head.seq = ++zone.lastSeq;
    head.versions.push_back(Version{head.tag, head.fields, now});
    // The current version is in this list too and at least one is kept, so a limit of 1 leaves no
    // older version to serve as an ancestor.
    while (int(head.versions.size()) > std::max(1, limits.versionsKept))
        head.versions.erase(head.versions.begin());
}

// What a record costs against the quota: its encoded fields and the bytes of its asset files.
static qint64 storedBytes(const CloudRecord& record) {
    return CloudFormats::encodeFields(record.fields()).size() + SyncBatchChunker::assetBytes(record);
}

// Overwrites without looking at change tag, limits or quota. The zone must already exist, even if
// only as a deleted entry, because at() throws otherwise. The returned record carries the new tag
// and the scratch folder's asset paths.
CloudRecord MemoryCloud::externalSave(const CloudRecord& record) {
    std::lock_guard guard(lock);
    auto& zone = zones().at(record.recordId().zone);
    std::optional<CloudError> error;
    auto fields = storeAssets(record.fields(), error);
    writeHead(zone, record.recordName(), record.recordType(), std::move(fields), storedBytes(record));
    const Head& head = zone.records.at(record.recordName());
    collectAssets();
    return materialise(zone, record.recordId().zone, record.recordName(), head, head.fields, head.tag, head.modified);
}

// The entry stays with a new sequence number, so that later fetches can report the deletion. Its
// size must be subtracted before it is set to 0, and its type is kept because the fetch passes it
// on.
void MemoryCloud::tombstone(Zone& zone, Head& head, QString tag) {
    zone.usedBytes -= head.bytes;
    head.bytes = 0;
    head.deleted = true;
    head.fields.clear();
    head.versions.clear();
    head.tag = std::move(tag);
    head.seq = ++zone.lastSeq;
}

// Deleting a missing or already deleted record does nothing and uses up no sequence number.
void MemoryCloud::externalDelete(const CloudRecordId& id) {
    std::lock_guard guard(lock);
    auto& zone = zones().at(id.zone);
    auto it = zone.records.find(id.name);
    if (it == zone.records.end() || it->second.deleted)
        return;
    tombstone(zone, it->second, nextTag());
    collectAssets();
}

// The emptied entry remains, so later calls get userDeletedZone, and ensureZone can continue from
// its last sequence number.
void MemoryCloud::deleteZone(const CloudZoneId& id) {
    std::lock_guard guard(lock);
    if (auto it = zones().find(id); it != zones().end()) {
        it->second.deleted = true;
        it->second.records.clear();
        it->second.usedBytes = 0;
    }
    collectAssets();
}

// Leaves no trace of the zone, so later calls get zoneNotFound, unlike after deleteZone.
void MemoryCloud::dropZone(const CloudZoneId& id) {
    std::lock_guard guard(lock);
    zones().erase(id);
    collectAssets();
}

// Copies the records and the bytes of their files under one lock, so they belong together. Faults,
// limits, the call log and the signed-in user are not part of it.
MemoryCloud::Snapshot MemoryCloud::snapshot() const {
    std::lock_guard guard(lock);
    Snapshot copy;
    copy.state = std::make_shared<const State>(state);
    for (const QString& file : QDir(scratch).entryList(QDir::Files)) {
        QFile in(scratch + QLatin1Char('/') + file);
        if (in.open(QIODevice::ReadOnly))
            copy.assets[file] = in.readAll();
    }
    return copy;
}

// Puts the server back to an earlier point. A token given out after the snapshot may then be ahead
// of the zone's last sequence number, and a fetch with it gets userDeletedZone. An empty snapshot
// is ignored.
void MemoryCloud::restore(const Snapshot& snapshot) {
    std::lock_guard guard(lock);
    if (!snapshot.state)
        return;
    state = *snapshot.state;
    for (const auto& [file, bytes] : snapshot.assets) {
        QFile out(scratch + QLatin1Char('/') + file);
        // A file that exists is left as it is, because its name is the hash of its content.
        if (!out.exists() && out.open(QIODevice::WriteOnly))
            out.write(bytes);
    }
    // Must come last: it compares the files with the restored state and removes those that only
    // newer records used.
    collectAssets();
}

void MemoryCloud::purgeTombstones(const CloudZoneId& id) {
    std::lock_guard guard(lock);
    auto& zone = zones().at(id);
    for (auto it = zone.records.begin(); it != zone.records.end();) {
        if (it->second.deleted) {
            // The horizon marks the last deletion that can no longer be reported. After purging
            // tombstones at 7 and 9 it is at least 9: a token at 8 is expired because it would
            // miss a deletion, while one at 9 has seen both.
            zone.horizon = std::max(zone.horizon, it->second.seq);
            it = zone.records.erase(it);
        } else {
            ++it;
        }
    }
}

// A missing zone, a missing record and a deleted record all give nullopt.
std::optional<CloudRecord> MemoryCloud::head(const CloudRecordId& id) const {
    std::lock_guard guard(lock);
    const Zone* z = findZone(id.zone);
    if (!z)
        return std::nullopt;
    auto it = z->records.find(id.name);
    if (it == z->records.end() || it->second.deleted)
        return std::nullopt;
    return materialise(*z, id.zone, id.name, it->second, it->second.fields, it->second.tag, it->second.modified);
}

// Checks that concern the whole request come first and return before anything is applied. After
// that each item stands alone: a refused one is reported and the others are still carried out.
// Saves go before deletes, so a record named in both is saved and then deleted.
ModifyResult MemoryCloud::modifyRecords(const CloudZoneId& zid, std::span<const CloudRecord> saves,
                                        std::span<const CloudRecordId> deletes) {
    QStringList names;
    qint64 assetBytes = 0;
    for (const auto& r : saves) {
        names << r.recordName();
        assetBytes += SyncBatchChunker::assetBytes(r);
    }
    for (const auto& id : deletes)
        names << id.name;
    begin(Op::modifyRecords, names, assetBytes);
    ModifyResult result;
    if (endCancelled()) {
        result.operationError = CloudError(CloudError::operationCancelled);
        return result;
    }

    std::lock_guard guard(lock);
    const auto fired = takeFaults(Op::modifyRecords, callCounts[Op::modifyRecords]++, names);
    std::optional<Fault> failAfter;
    std::map<QString, Fault> byName;
    for (const auto& f : fired) {
        if (f.effect == Fault::Effect::throwBefore) {
            result.operationError = f.error;
            return result;
        }
        if (f.effect == Fault::Effect::failAfter)
            failAfter = f;
        else if (f.recordName)
            byName[*f.recordName] = f;
    }

    auto zit = zones().find(zid);
    if (zit == zones().end()) {
        result.operationError = CloudError(CloudError::zoneNotFound);
        return result;
    }
    if (zit->second.deleted) {
        result.operationError = CloudError(CloudError::userDeletedZone);
        return result;
    }
    Zone& zone = zit->second;
    // Deletes count towards the number of records but not towards the bytes. With a limit of 3
    // records, 2 saves and 2 deletes are refused as a whole.
    qint64 requestBytes = assetBytes;
    for (const auto& r : saves)
        requestBytes += CloudFormats::encodeFields(r.fields()).size();
    if (qint64(saves.size() + deletes.size()) > limits.maxRecordsPerRequest || requestBytes > limits.maxRequestBytes) {
        result.operationError = CloudError(CloudError::limitExceeded);
        return result;
    }

    std::vector<std::pair<CloudError::ItemKey, CloudError>> partial;
    // Reports a refused item in its own result, in the list for the partial error, or in both. The
    // real checks below always use both; only faults choose a single channel.
    auto fail = [&](const CloudRecordId& id, const CloudError& e, Channel channel, bool isSave) {
        if (channel != Channel::partialOnly) {
            if (isSave)
                result.saves[id.name] = e;
            else
                result.deleteErrors[id.name] = e;
        }
        if (channel != Channel::perRecord)
            partial.emplace_back(id, e);
    };

    int processed = 0;
    for (const auto& record : saves) {
        // Counts the items handled, including refused ones. With applied at 3, 2 saves and 2
        // deletes, both saves and the first delete are handled; with 0, nothing is.
        if (failAfter && processed >= failAfter->applied)
            break;
        ++processed;
        const QString& name = record.recordName();
        if (auto f = byName.find(name); f != byName.end()) {
            if (f->second.effect == Fault::Effect::recordError)
                fail(record.recordId(), f->second.error, f->second.channel, true);
            continue; // noOutcome: neither applied nor reported
        }
        const auto& sf = record.systemFields();
        // A tag from another incarnation shows that the record was based on a zone that has since
        // been replaced. A record without a tag is new to the server and passes.
        if (!sf.changeTag.isEmpty() && sf.zoneIncarnation != zone.incarnation) {
            fail(record.recordId(), CloudError(CloudError::userDeletedZone), Channel::both, true);
            continue;
        }
        bool tooLarge = CloudFormats::encodeFields(record.fields()).size() > limits.maxRecordBytes;
        for (const auto& [k, v] : record.fields())
            if (const auto* a = std::get_if<CloudAsset>(&v))
                tooLarge = tooLarge || QFileInfo(a->path).size() > limits.maxAssetBytes;
        if (tooLarge) {
            fail(record.recordId(), CloudError(CloudError::limitExceeded), Channel::both, true);
            continue;
        }
        // A tombstone counts as not live, so a save to a deleted record creates it anew, even if
        // it carries an old tag.
        auto hit = zone.records.find(name);
        const bool live = hit != zone.records.end() && !hit->second.deleted;
        const qint64 bytes = storedBytes(record);
        if (live && hit->second.type != record.recordType()) {
            fail(record.recordId(), CloudError(CloudError::invalidArguments), Channel::both, true);
            continue;
        }
        // Overwriting a live record needs its current tag. A save without a tag conflicts as well,
        // because its sender has not seen the record on the server.
        if (live && (sf.changeTag.isEmpty() || sf.changeTag != hit->second.tag)) {
            const Head& h = hit->second;
            CloudError conflict(CloudError::serverRecordChanged);
            conflict.serverRecord =
                std::make_shared<CloudRecord>(materialise(zone, zid, name, h, h.fields, h.tag, h.modified));
            // The ancestor is the version that the client's change was based on. It stays unset
            // when the save had no tag or that version is no longer kept.
            for (const auto& v : h.versions)
                if (!sf.changeTag.isEmpty() && v.tag == sf.changeTag)
                    conflict.ancestorRecord =
                        std::make_shared<CloudRecord>(materialise(zone, zid, name, h, v.fields, v.tag, v.modified));
            conflict.clientRecord = std::make_shared<CloudRecord>(record);
            fail(record.recordId(), conflict, Channel::both, true);
            continue;
        }
        // Only growth is measured against the quota. With a quota of 1000 and 950 used, replacing
        // 100 bytes with 130 fits at 980, but a new record of 60 would make 1010 and is refused. A
        // save that doesn't grow passes even when the quota is already exceeded.
        const qint64 growth = bytes - (live ? hit->second.bytes : 0);
        const auto& quota = state.accounts[userName].quotaBytes;
        if (quota && growth > 0 && zone.usedBytes + growth > *quota) {
            fail(record.recordId(), CloudError(CloudError::quotaExceeded), Channel::both, true);
            continue;
        }
        std::optional<CloudError> assetError;
        // Files are copied before the head is written, so a missing file leaves the old record as
        // it was. Copies already made for a refused save are removed by collectAssets at the end.
        auto stored = storeAssets(record.fields(), assetError);
        if (assetError) {
            fail(record.recordId(), *assetError, Channel::both, true);
            continue;
        }
        writeHead(zone, name, record.recordType(), std::move(stored), bytes);
        const Head& h = zone.records.at(name);
        // The answer is the client's own record, with its own asset paths, plus the new tag that
        // its next save must carry.
        CloudRecord saved = record;
        saved.setSystemFields(
            CloudSystemFields{h.type, name, zid.name, zid.owner, h.tag, zone.incarnation, h.created, h.modified});
        result.saves[name] = saved;
    }
    for (const auto& id : deletes) {
        if (failAfter && processed >= failAfter->applied)
            break;
        ++processed;
        if (auto f = byName.find(id.name); f != byName.end()) {
            if (f->second.effect == Fault::Effect::recordError)
                fail(id, f->second.error, f->second.channel, false);
            continue;
        }
        // Deletes carry no change tag, so they cannot conflict: a live record goes whatever its
        // version.
        auto hit = zone.records.find(id.name);
        if (hit == zone.records.end() || hit->second.deleted) {
            fail(id, CloudError(CloudError::unknownItem), Channel::both, false);
            continue;
        }
        tombstone(zone, hit->second, nextTag());
        result.deleted.insert(id.name);
    }
    collectAssets();
    // The injected error replaces the partial one. Items refused before it then show only in the
    // results by record.
    if (failAfter)
        result.operationError = failAfter->error;
    else if (!partial.empty())
        result.operationError = CloudError::partialOf(std::move(partial));
    return result;
}

// Collects one page under the lock and calls the sink only after releasing it, so the sink may use
// this cloud again. The zone's result comes after the rows, so the new token arrives once the
// changes it covers have been delivered.
std::optional<CloudError> MemoryCloud::fetchZoneChanges(const CloudZoneId& zid, const std::optional<QByteArray>& token,
                                                        int resultsLimit, ZoneChangeSink& sink) {
    begin(Op::fetchZoneChanges, {}, 0);
    if (endCancelled())
        return CloudError(CloudError::operationCancelled);

    struct Row {
        QString name;
        QString type;
        bool deleted;
        CloudRecord record;
        bool corrupt = false;
    };
    std::vector<Row> rows;
    std::variant<QByteArray, CloudError> zoneResult = QByteArray();
    bool moreComing = false, dropResult = false;
    std::optional<CloudError> operationError;
    {
        std::lock_guard guard(lock);
        std::set<QString> corrupt;
        std::optional<Fault> zoneFault;
        for (const auto& f : takeFaults(Op::fetchZoneChanges, callCounts[Op::fetchZoneChanges]++, {})) {
            if (f.effect == Fault::Effect::throwBefore)
                return f.error;
            if (f.effect == Fault::Effect::zoneError)
                zoneFault = f;
            if (f.effect == Fault::Effect::dropZoneResult)
                dropResult = true;
            if (f.effect == Fault::Effect::corruptAsset && f.recordName)
                corrupt.insert(*f.recordName);
        }
        auto zit = zones().find(zid);
        std::optional<CloudError> zoneError;
        std::optional<CloudFormats::ChangeToken> decoded;
        if (token) {
            decoded = CloudFormats::decodeToken(*token);
            // A token that can't be read fails the whole fetch before the sink is called.
            if (!decoded)
                return CloudError(CloudError::invalidArguments);
        }
        // The order decides which error is seen: an injected one hides the rest, and a token is
        // compared only with a zone that exists. A sequence number beyond the zone's last also
        // means another history, as after a restore.
        if (zoneFault)
            zoneError = zoneFault->error;
        else if (zit == zones().end())
            zoneError = CloudError(CloudError::zoneNotFound);
        else if (zit->second.deleted)
            zoneError = CloudError(CloudError::userDeletedZone);
        else if (decoded && (decoded->zoneIncarnation != zit->second.incarnation || decoded->seq > zit->second.lastSeq))
            zoneError = CloudError(CloudError::userDeletedZone); // not the history this token saw
        else if (decoded && decoded->seq < zit->second.horizon)
            zoneError = CloudError(CloudError::changeTokenExpired);
        if (zoneError) {
            // An error of the zone goes to the sink; the return value stays empty unless the fault
            // asked for a partial error.
            if (zoneFault && zoneFault->wrapInPartial)
                operationError = CloudError::partialOf({{zid, *zoneError}});
            zoneResult = *zoneError;
        } else {
            Zone& zone = zit->second;
            const quint64 from = decoded ? decoded->seq : 0;
            std::vector<const std::pair<const QString, Head>*> changed;
            // Without a token the caller has nothing to remove, so tombstones are left out.
            for (const auto& entry : zone.records)
                if (entry.second.seq > from && (decoded || !entry.second.deleted))
                    changed.push_back(&entry);
            // The map is ordered by name, but the token can only say "everything up to this
            // number". Without sorting, a page's token could skip changes that had not been
            // delivered.
            std::sort(changed.begin(), changed.end(),
                      [](const auto* a, const auto* b) { return a->second.seq < b->second.seq; });
            const size_t limit = size_t(std::max(1, std::min(resultsLimit, limits.maxPageRecords)));
            qint64 bytes = 0;
            quint64 lastSeq = from;
            for (const auto* entry : changed) {
                const Head& h = entry->second;
                CloudRecord record =
                    h.deleted ? CloudRecord() : materialise(zone, zid, entry->first, h, h.fields, h.tag, h.modified);
                const qint64 size =
                    h.deleted ? 0 : CloudFormats::encodeFields(h.fields).size() + SyncBatchChunker::assetBytes(record);
                // The first row is taken whatever its size. With a page limit of 100 bytes and
                // rows of 150 and 20, the first page holds the 150 alone and the next one the 20;
                // otherwise the fetch would never get past the large row.
                if (!rows.empty() && (rows.size() >= limit || bytes + size > limits.maxPageBytes)) {
                    moreComing = true;
                    break;
                }
                bytes += size;
                lastSeq = h.seq;
                rows.push_back(
                    Row{entry->first, h.type, h.deleted, std::move(record), corrupt.count(entry->first) > 0});
            }
            // An unfinished page ends at its last row. The last page ends at the zone's newest
            // number, even if no row has it: with a record at 7 and an omitted tombstone at 9, the
            // token says 9, and the next fetch doesn't bring that deletion.
            zoneResult = CloudFormats::archiveToken({zone.incarnation, moreComing ? lastSeq : zone.lastSeq});
        }
    }
    for (const auto& row : rows) {
        // A deletion is reported as such even for a record marked corrupt, since it carries no
        // asset.
        if (row.deleted)
            sink.deleted(row.name, row.type);
        else if (row.corrupt)
            sink.changed(CloudError(CloudError::assetNotAvailable));
        else
            sink.changed(row.record);
    }
    if (!dropResult)
        sink.zoneResult(zid, zoneResult, moreComing);
    return operationError;
}
