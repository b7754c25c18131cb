/*
 * Defines the behaviour expected of a cloud service as two lists of cases, one for saving and
 * deleting, one for the change feed, its tokens and zones. runCases builds a new backend for each
 * case and wraps it in a World, which creates the zone and offers short calls for saving, removing
 * and fetching. Cases act as a client through the service and as an administrator through
 * CloudBackend. Fetches deliver into a Sink, where the cases read names, records, token and zone
 * error. A new implementation takes part by supplying a CloudBackend factory.
 */
#pragma once

#include "services/sync/testing/MemoryCloud.h"

#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

// What a cloud service promises, case by case: one table that runs on the in-memory cloud and on
// the PostgreSQL server alike.
namespace contract {


const CloudZoneId zone{"SorvantaZone"};

// The record has no change tag, so saving it means "create". Under a name that is already live it
// meets a conflict; to update, start from the record a save returned.
inline CloudRecord rec(const QString& name, const QString& text = "v", const QString& type = "Clip") {
    CloudRecord r(type, CloudRecordId{name, zone});
    r.set("uuid", name);
    r.set("text", text);
    return r;
}

// Gathers the result of one fetch. Nothing is cleared between calls, so the cases take a new Sink
// for each page.
struct Sink : ZoneChangeSink {
    QStringList changedNames, deletedNames;
    std::vector<CloudRecord> records;
    std::optional<QByteArray> token;
    std::optional<CloudError> zoneError;
    bool more = false;
    void changed(const std::variant<CloudRecord, CloudError>& r) override {
        // An error for a single record is dropped here, so changedNames counts only records that
        // were delivered.
        if (const auto* record = std::get_if<CloudRecord>(&r)) {
            changedNames << record->recordName();
            records.push_back(*record);
        }
    }
    void deleted(const QString& name, const QString&) override { deletedNames << name; }
    // Sets either the token or the zone error. An expired token or a deleted zone arrives this
    // way, apart from the error that fetchZoneChanges itself returns.
    void zoneResult(const CloudZoneId&, const std::variant<QByteArray, CloudError>& r, bool moreComing) override {
        if (const auto* t = std::get_if<QByteArray>(&r))
            token = *t;
        else
            zoneError = std::get<CloudError>(r);
        more = moreComing;
    }
};

// What a contract case needs beyond the service: the server-side knobs an administrator (or the
// in-memory cloud's script) turns.
class CloudBackend {
public:
    virtual ~CloudBackend() = default;
    virtual CloudService& service() = 0;
    // Replaces the whole set of limits: the cases start from a default Limits and change the
    // fields they need.
    virtual void setLimits(const MemoryCloud::Limits& limits) = 0;
    virtual void setQuota(std::optional<qint64> bytes) = 0;
    virtual void signInAs(const QString& user) = 0; // "alice" at the start, or "bob"
    // Deleting leaves a trace: the service then answers userDeletedZone. After dropZone it answers
    // zoneNotFound, as if the zone had never been there.
    virtual void deleteZone(const CloudZoneId& zone) = 0;
    virtual void dropZone(const CloudZoneId& zone) = 0;
    virtual void purgeTombstones(const CloudZoneId& zone) = 0;
    // Reads the server's current record directly, so a case can check what was stored without
    // going through the feed.
    virtual std::optional<CloudRecord> head(const CloudRecordId& id) = 0;
    virtual int storedAssetCount() = 0;
};

// The client's side of one case. It keeps references into the backend, which must outlive it, and
// its constructor already creates the zone, so the backend needs a signed-in account by then.
struct World {
    CloudBackend& backend;
    QTemporaryDir dir;
    CloudService& service;

    explicit World(CloudBackend& b) : backend(b), service(b.service()) { service.ensureZone(zone); }

    // The file is closed, and so flushed, when the function returns; a save that reads the path
    // therefore sees all the bytes.
    QString file(const QString& name, const QByteArray& bytes) {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }

    // One save; the outcome's code (0 for saved) and the record.
    std::pair<int, SaveOutcome> save(const CloudRecord& r) {
        const CloudRecord one[] = {r};
        // There are three ways out: a record (0), an error for this record (its code), or no entry
        // for it because the request failed as a whole (the operation's code). Neither an entry
        // nor an error gives -1, so silence is not taken for success.
        auto result = service.modifyRecords(zone, one, {});
        if (!result.saves.count(r.recordName()))
            return {result.operationError ? result.operationError->code : -1, CloudError()};
        const auto& outcome = result.saves.at(r.recordName());
        return {std::holds_alternative<CloudError>(outcome) ? std::get<CloudError>(outcome).code : 0, outcome};
    }
    // For saves that must succeed: on an error std::get throws and the case ends there. The
    // returned record carries the new change tag, the argument does not, so later edits have to
    // build on the result.
    CloudRecord saved(const CloudRecord& r) { return std::get<CloudRecord>(save(r).second); }
    int remove(const QString& name) {
        const CloudRecordId one[] = {CloudRecordId{name, zone}};
        auto result = service.modifyRecords(zone, {}, one);
        // As with saving, 0 is success and -1 means that the service reported nothing about this
        // name.
        if (result.deleted.count(name))
            return 0;
        return result.deleteErrors.count(name) ? result.deleteErrors.at(name).code : -1;
    }
    // Checks only the error of the operation, not the zone's. Cases that expect a zone error call
    // the service directly with a Sink of their own.
    Sink fetch(const std::optional<QByteArray>& token, int limit = 200) {
        Sink sink;
        const auto error = service.fetchZoneChanges(zone, token, limit, sink);
        EXPECT_FALSE(error) << (error ? error->code : 0);
        return sink;
    }
    // Builds a token for any position, even one the server never issued, by taking the incarnation
    // from a full fetch and replacing the sequence. The zone must exist for the current account,
    // since the fetched token is used without a check.
    QByteArray tokenAt(quint64 seq) {
        const auto decoded = CloudFormats::decodeToken(*fetch(std::nullopt).token);
        return CloudFormats::archiveToken({decoded->zoneIncarnation, seq});
    }
};


struct ContractCase {
    const char* what;
    std::function<void(World&)> run;
};


// These cases pin down optimistic locking: a save is judged by the change tag the record carries.
// The limits, shared assets and quota follow. An ASSERT that fails leaves just the lambda of its
// case, so the next case still runs.
inline std::vector<ContractCase> saveCases() {
    return {
        {"create, then update with the tag it got",
         [](World& w) {
             CloudRecord first = w.saved(rec("a"));
             EXPECT_FALSE(first.systemFields().changeTag.isEmpty());
             first.set("text", "v2");
             CloudRecord second = w.saved(first);
             EXPECT_NE(second.systemFields().changeTag, first.systemFields().changeTag);
             EXPECT_EQ(w.backend.head(first.recordId())->string("text"), "v2");
         }},
        {"a stale tag meets the server and the ancestor",
         [](World& w) {
             CloudRecord base = w.saved(rec("a", "base"));
             // Both copies carry the same tag. Saving this one moves the server on and leaves the
             // tag in base stale, as when two devices edit the same version.
             CloudRecord other = base;
             other.set("text", "other device");
             w.saved(other);
             base.set("text", "mine");
             auto [code, outcome] = w.save(base);
             ASSERT_EQ(code, CloudError::serverRecordChanged);
             const auto& e = std::get<CloudError>(outcome);
             EXPECT_EQ(e.serverRecord->string("text"), "other device");
             EXPECT_EQ(e.ancestorRecord->string("text"), "base");
             EXPECT_EQ(e.clientRecord->string("text"), "mine");
             // The server's record can be saved back: its tag is current.
             EXPECT_EQ(w.save(*e.serverRecord).first, 0);
         }},
        {"no tag over a live record: conflict without ancestor",
         [](World& w) {
             w.saved(rec("a"));
             // Without a tag the server cannot tell which version the edit started from, so the
             // conflict holds its own record and no ancestor.
             auto [code, outcome] = w.save(rec("a", "fresh"));
             ASSERT_EQ(code, CloudError::serverRecordChanged);
             EXPECT_TRUE(std::get<CloudError>(outcome).serverRecord);
             EXPECT_FALSE(std::get<CloudError>(outcome).ancestorRecord);
         }},
        {"an ancestor no longer kept comes back absent",
         [](World& w) {
             MemoryCloud::Limits limits;
             // Only the current version is kept, so the one base was made from is gone once the
             // other copy is saved. The conflict must still be reported, only without an ancestor.
             limits.versionsKept = 1;
             w.backend.setLimits(limits);
             CloudRecord base = w.saved(rec("a"));
             CloudRecord other = base;
             other.set("text", "x");
             w.saved(other);
             auto [code, outcome] = w.save(base);
             ASSERT_EQ(code, CloudError::serverRecordChanged);
             EXPECT_FALSE(std::get<CloudError>(outcome).ancestorRecord);
         }},
        {"a local edit revives a record deleted elsewhere",
         [](World& w) {
             CloudRecord base = w.saved(rec("a"));
             EXPECT_EQ(w.remove("a"), 0);
             // The record still carries the tag from before the deletion. Against a deleted record
             // that is no conflict: the edit wins.
             base.set("text", "edited");
             EXPECT_EQ(w.save(base).first, 0);
             EXPECT_EQ(w.backend.head(base.recordId())->string("text"), "edited");
         }},
        {"another type under a live name is refused",
         [](World& w) {
             CloudRecord clip = w.saved(rec("c"));
             CloudRecord asPinboard("Pinboard", clip.recordId());
             // With the clip's current tag copied over, the type is the one thing left to object
             // to, so the refusal cannot come from a stale tag.
             asPinboard.setSystemFields(clip.systemFields());
             EXPECT_EQ(w.save(asPinboard).first, CloudError::invalidArguments);
         }},
        {"delete live, again, unknown",
         [](World& w) {
             // A second deletion is answered like that of a name that never existed, so a client
             // repeating a removal has to expect unknownItem.
             w.saved(rec("a"));
             EXPECT_EQ(w.remove("a"), 0);
             EXPECT_EQ(w.remove("a"), CloudError::unknownItem);
             EXPECT_EQ(w.remove("never"), CloudError::unknownItem);
         }},
        {"request over the limits, one record over the limits",
         [](World& w) {
             MemoryCloud::Limits limits;
             limits.maxRecordsPerRequest = 2;
             limits.maxRecordBytes = 500;
             w.backend.setLimits(limits);
             // Three records against a limit of two fail as a whole, with no outcome for any of
             // them.
             const CloudRecord three[] = {rec("a"), rec("b"), rec("c")};
             auto result = w.service.modifyRecords(zone, three, {});
             EXPECT_TRUE(result.saves.empty());
             EXPECT_EQ(result.operationError->code, CloudError::limitExceeded);
             // Here the count is allowed, but the 600 characters exceed the 500 bytes. The small
             // record is saved, the big one gets its own error, and the operation reports
             // partialFailure, in which that error is found by record id.
             const CloudRecord two[] = {rec("a"), rec("big", QString(600, 'x'))};
             result = w.service.modifyRecords(zone, two, {});
             EXPECT_EQ(std::get<CloudError>(result.saves.at("big")).code, CloudError::limitExceeded);
             EXPECT_TRUE(std::holds_alternative<CloudRecord>(result.saves.at("a")));
             ASSERT_TRUE(result.operationError);
             EXPECT_EQ(result.operationError->code, CloudError::partialFailure);
             EXPECT_TRUE(result.operationError->partialFor(rec("big").recordId()));
         }},
        {"two records sharing an asset store it once; it goes with them",
         [](World& w) {
             const QString file = w.file("picture.png", "same bytes");
             for (const QString n : {"a", "b"}) {
                 CloudRecord r = rec(n);
                 // Only the path is given; digest and size are left empty. The count stays at 1
                 // after the first removal because the other record still needs the content, and
                 // falls to 0 with the last one.
                 r.set("blob", CloudAsset{file, {}, {}});
                 w.saved(r);
             }
             EXPECT_EQ(w.backend.storedAssetCount(), 1);
             w.remove("a");
             EXPECT_EQ(w.backend.storedAssetCount(), 1);
             w.remove("b");
             EXPECT_EQ(w.backend.storedAssetCount(), 0);
         }},
        {"over the quota: that record fails, its neighbours and shrinking edits go through",
         [](World& w) {
             CloudRecord small = w.saved(rec("small", QString(100, 'x')));
             // The quota is set after the first save, so that record is already inside it. The
             // text of 2000 cannot fit into 1000, while its small neighbour in the same request
             // can.
             w.backend.setQuota(1000);
             const CloudRecord two[] = {rec("big", QString(2000, 'y')), rec("fits", "z")};
             auto result = w.service.modifyRecords(zone, two, {});
             EXPECT_EQ(std::get<CloudError>(result.saves.at("big")).code, CloudError::quotaExceeded);
             EXPECT_TRUE(std::holds_alternative<CloudRecord>(result.saves.at("fits")));
             ASSERT_TRUE(result.operationError);
             EXPECT_TRUE(result.operationError->partialFor(rec("big").recordId()));
             small.set("text", "s");
             EXPECT_EQ(w.save(small).first, 0);
             // Space freed by a deletion can be used again.
             EXPECT_EQ(w.save(rec("filler", QString(600, 'f'))).first, 0);
             // The four texts make 1 + 1 + 600 + 300 = 902, so the refusal depends on the records'
             // other content counting too. Changing these lengths, or the fields rec sets, can tip
             // the result.
             EXPECT_EQ(w.save(rec("more", QString(300, 'm'))).first, CloudError::quotaExceeded);
             EXPECT_EQ(w.remove("filler"), 0);
             EXPECT_EQ(w.save(rec("more", QString(300, 'm'))).first, 0);
         }},
    };
}


// These cases treat a token as a position in the zone's numbered history: each save or deletion
// takes the next number, and a fetch delivers what lies after the token.
inline std::vector<ContractCase> feedCases() {
    return {
        {"five changes in pages of two",
         [](World& w) {
             for (const QString n : {"a", "b", "c", "d", "e"})
                 w.saved(rec(n));
             std::optional<QByteArray> token;
             std::vector<std::pair<int, bool>> pages;
             // Each page starts from the token of the one before, and the first from none. Five
             // records in pages of two give 2, 2 and 1, with more to come after the first two; the
             // final token stands at 5, the number of the last save.
             for (int i = 0; i < 3; ++i) {
                 Sink page = w.fetch(token, 2);
                 pages.emplace_back(int(page.changedNames.size()), page.more);
                 token = page.token;
             }
             EXPECT_EQ(pages, (std::vector<std::pair<int, bool>>{{2, true}, {2, true}, {1, false}}));
             EXPECT_EQ(CloudFormats::decodeToken(*token)->seq, 5u);
         }},
        {"a page byte budget smaller than two assets holds one record",
         [](World& w) {
             const QString file = w.file("big.bin", QByteArray(4000, 'a'));
             for (const QString n : {"a", "b"}) {
                 CloudRecord r = rec(n);
                 r.set("blob", CloudAsset{file, {}, {}});
                 w.saved(r);
             }
             MemoryCloud::Limits limits;
             // Two assets of 4000 bytes make 8000 and exceed the budget, one fits. The page must
             // then end early and announce more, although the record limit of 200 is far away.
             limits.maxPageBytes = 6000;
             w.backend.setLimits(limits);
             Sink first = w.fetch(std::nullopt);
             EXPECT_EQ(first.changedNames.size(), 1);
             EXPECT_TRUE(first.more);
             // The delivered asset is a readable file with the content that was saved.
             QFile asset(first.records.at(0).asset("blob")->path);
             ASSERT_TRUE(asset.open(QIODevice::ReadOnly));
             EXPECT_EQ(asset.readAll().size(), 4000);
         }},
        {"tombstones only come after a token",
         [](World& w) {
             w.saved(rec("a"));
             w.saved(rec("b"));
             w.remove("a");
             // A client without a token holds nothing it would have to delete, so it gets only
             // live records. One with a token, even at 0, must be told of the deletion.
             Sink full = w.fetch(std::nullopt);
             EXPECT_EQ(full.changedNames, QStringList{"b"});
             EXPECT_TRUE(full.deletedNames.isEmpty());
             Sink fromZero = w.fetch(w.tokenAt(0));
             EXPECT_EQ(fromZero.deletedNames, QStringList{"a"});
         }},
        {"purged tombstones expire older tokens, not the horizon",
         [](World& w) {
             w.saved(rec("a"));
             w.saved(rec("b"));
             w.remove("a"); // seq 3
             // Position 1 lies before the deletion at 3. Once the tombstone is purged, a client
             // there could no longer learn that the record is gone, so its token must expire. A
             // token at 3 is already past the deletion and stays good.
             const QByteArray old = w.tokenAt(1);
             w.backend.purgeTombstones(zone);
             Sink expired;
             EXPECT_FALSE(w.service.fetchZoneChanges(zone, old, 200, expired));
             EXPECT_EQ(expired.zoneError->code, CloudError::changeTokenExpired);
             Sink atHorizon = w.fetch(w.tokenAt(3));
             EXPECT_TRUE(atHorizon.token);
         }},
        {"a token from beyond the server's history",
         [](World& w) {
             w.saved(rec("a"));
             Sink future;
             // The history ends at 1, so 99 cannot come from it. The answer is the same as for a
             // replaced zone, not an empty page that would hide the mismatch.
             w.service.fetchZoneChanges(zone, w.tokenAt(99), 200, future);
             EXPECT_EQ(future.zoneError->code, CloudError::userDeletedZone);
         }},
        {"a deleted zone, then re-created",
         [](World& w) {
             CloudRecord kept = w.saved(rec("a"));
             const QByteArray oldToken = *w.fetch(std::nullopt).token;
             w.backend.deleteZone(zone);
             EXPECT_EQ(w.save(rec("b")).first, CloudError::userDeletedZone);
             Sink gone;
             w.service.fetchZoneChanges(zone, std::nullopt, 200, gone);
             EXPECT_EQ(gone.zoneError->code, CloudError::userDeletedZone);
             w.service.ensureZone(zone);
             const auto fresh = CloudFormats::decodeToken(*w.fetch(std::nullopt).token);
             // The new zone has a new incarnation, and that is how a token from the old one is
             // recognised even though name and account are the same.
             EXPECT_NE(fresh->zoneIncarnation, CloudFormats::decodeToken(oldToken)->zoneIncarnation);
             Sink stale;
             w.service.fetchZoneChanges(zone, oldToken, 200, stale);
             EXPECT_EQ(stale.zoneError->code, CloudError::userDeletedZone);
             // This record still carries the system fields of the former zone and is refused,
             // while a record made afresh is accepted.
             EXPECT_EQ(w.save(kept).first, CloudError::userDeletedZone);
             EXPECT_EQ(w.save(rec("new")).first, 0);
         }},
        {"a zone never created",
         [](World& w) {
             // World has already created the zone, so it has to be dropped to reach the state of
             // one that never was.
             w.backend.dropZone(zone);
             EXPECT_EQ(w.save(rec("a")).first, CloudError::zoneNotFound);
             Sink none;
             w.service.fetchZoneChanges(zone, std::nullopt, 200, none);
             EXPECT_EQ(none.zoneError->code, CloudError::zoneNotFound);
         }},
        {"another account sees none of the first one's zone; switching back finds it intact",
         [](World& w) {
             w.saved(rec("a"));
             const QString alice = w.service.userRecordName();
             w.backend.signInAs("bob");
             EXPECT_NE(w.service.userRecordName(), alice);
             // Zones belong to the account: the same zone name means nothing for bob until he
             // creates his own. The two then hold separate records, and alice's survive the change
             // of account.
             EXPECT_EQ(w.save(rec("b")).first, CloudError::zoneNotFound);
             w.service.ensureZone(zone);
             EXPECT_EQ(w.save(rec("b")).first, 0);
             EXPECT_EQ(w.fetch(std::nullopt).changedNames, QStringList{"b"});
             w.backend.signInAs("alice");
             EXPECT_EQ(w.service.userRecordName(), alice);
             EXPECT_EQ(w.fetch(std::nullopt).changedNames, QStringList{"a"});
         }},
    };
}

// Runs each case on a fresh backend.
inline void runCases(const std::vector<ContractCase>& cases, const std::function<std::unique_ptr<CloudBackend>()>& make) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto backend = make();
        // The backend is declared first because World refers to it and must be destroyed before
        // it.
        World w(*backend);
        c.run(w);
    }
}

} // namespace contract
