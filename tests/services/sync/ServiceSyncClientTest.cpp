/*
 * Runs ServiceSyncClient against MemoryCloud, a cloud service that can be told to fail, and checks
 * what the caller gets back. A case arms limits or faults on the cloud, makes a client call, waits
 * on its future, and compares the per-record outcomes or the thrown error with the requests in the
 * cloud's call log. The table-driven tests build a new Fixture for each case, so faults, limits
 * and logged calls do not carry over. The last test holds an operation inside the cloud with a
 * hook while it cancels.
 */
#include "services/sync/ServiceSyncClient.h"
#include "services/sync/SyncPageBuffer.h"
#include "services/sync/testing/MemoryCloud.h"

#include <QTemporaryDir>
#include <future>
#include <gtest/gtest.h>

namespace {

const CloudZoneId zone{"SorvantaZone"};
using Op = MemoryCloud::Op;
using Fault = MemoryCloud::Fault;
using Outcomes = ServiceSyncClient::Outcomes;

// The default of three bytes gives the text "xxx", which the conflict case reads back as the
// ancestor. Passing 3000 takes the record over the 2000-byte limit that some cases set.
CloudRecord record(const QString& name, int textBytes = 3) {
    CloudRecord r("Clip", CloudRecordId{name, zone});
    r.set("uuid", name);
    r.set("kind", "text");
    r.set("text", QString(textBytes, 'x'));
    r.set("createdAt", CloudTimestamp{1'700'000'000'000'000});
    r.set("fingerprint", "f");
    return r;
}

// Names count from 0 in list order, so with chunks of 50 the record r50 is the first of the second
// chunk. Several cases rely on this to know which record carries an error.
std::vector<CloudRecord> records(int n, const QString& prefix = "r") {
    std::vector<CloudRecord> out;
    for (int i = 0; i < n; ++i)
        out.push_back(record(prefix + QString::number(i)));
    return out;
}

std::vector<CloudRecordId> ids(const std::vector<CloudRecord>& rs) {
    std::vector<CloudRecordId> out;
    for (const auto& r : rs)
        out.push_back(r.recordId());
    return out;
}

// Folds an outcome to a number: 0 for a saved record, otherwise the error's code.
int code(const SaveOutcome& o) {
    return std::holds_alternative<CloudError>(o) ? std::get<CloudError>(o).code : 0;
}

int successes(const Outcomes& o) {
    int n = 0;
    for (const auto& [name, outcome] : o)
        n += code(outcome) == 0;
    return n;
}

struct Fixture {
    QTemporaryDir root;
    std::shared_ptr<MemoryCloud> cloud = std::make_shared<MemoryCloud>(root.filePath("cloud"));
    ServiceSyncClient client{cloud};

    Fixture() {
        // The zone has to exist before records are saved to it. Its creation is then wiped from
        // the log, so a case that sends nothing can demand an empty call list.
        client.ensureZone(zone).waitForFinished();
        cloud->clearCalls();
    }
    // Sizes of the record-modify requests, in order.
    std::vector<int> sent() const {
        // Covers saves and deletions alike. Refused requests are in the log too, which is how
        // halving becomes visible: 4, 2, 2 is one refused request followed by its two halves.
        std::vector<int> out;
        for (const auto& c : cloud->calls())
            if (c.op == Op::modifyRecords)
                out.push_back(int(c.names.size()));
        return out;
    }
    Outcomes save(std::vector<CloudRecord> rs) { return client.saveBatch(std::move(rs)).result(); }
    // Returns 0 when the batch did not throw, even if single records in it failed; those errors
    // are in the returned outcomes, which save() gives access to.
    int saveThrows(std::vector<CloudRecord> rs) {
        try {
            client.saveBatch(std::move(rs)).result();
        } catch (const CloudError& e) {
            return e.code;
        }
        return 0;
    }
};

// The client's contract over the in-memory cloud: how requests are cut and what each failure shape
// becomes for the caller.
TEST(ServiceSyncClient, SaveAndDeleteOutcomes) {
    struct Case {
        const char* what;
        std::function<void(Fixture&)> run;
    };
    const std::vector<Case> cases = {
        {"empty lists send nothing",
         [](Fixture& f) {
             EXPECT_TRUE(f.save({}).empty());
             EXPECT_TRUE(f.client.deleteBatch({}).result().empty());
             EXPECT_TRUE(f.cloud->calls().empty());
         }},
        {"120 records go as 50, 50 and 20",
         [](Fixture& f) {
             const auto out = f.save(records(120));
             EXPECT_EQ(out.size(), 120u);
             EXPECT_EQ(successes(out), 120);
             EXPECT_EQ(f.sent(), (std::vector<int>{50, 50, 20}));
         }},
        {"a refused request is halved; a record alone still too large fails with 27",
         [](Fixture& f) {
             // The request of 8 is over the count limit and is split, left half first: r0 to r3 go
             // as 4, then as 2 and 2. The right half is refused at 4, then r4 and r5 go as a pair.
             // Both are over 2000 bytes, so the pair is split into 1 and 1, where splitting ends.
             // r6 and r7 are the last 2.
             MemoryCloud::Limits limits;
             limits.maxRecordsPerRequest = 2;
             limits.maxRecordBytes = 2000;
             f.cloud->setLimits(limits);
             auto rs = records(8);
             rs[4] = record("r4", 3000);
             rs[5] = record("r5", 3000);
             const auto out = f.save(rs);
             EXPECT_EQ(f.sent(), (std::vector<int>{8, 4, 2, 2, 4, 2, 1, 1, 2}));
             EXPECT_EQ(code(out.at("r4")), CloudError::limitExceeded);
             EXPECT_EQ(code(out.at("r5")), CloudError::limitExceeded);
             EXPECT_EQ(successes(out), 6);
         }},
        {"only some records too large: their failures stand, no halving",
         [](Fixture& f) {
             // The request is within the count limit and three of its four records are saved, so
             // another split would gain nothing for r1.
             MemoryCloud::Limits limits;
             limits.maxRecordBytes = 2000;
             f.cloud->setLimits(limits);
             auto rs = records(4);
             rs[1] = record("r1", 3000);
             const auto out = f.save(rs);
             EXPECT_EQ(f.sent(), (std::vector<int>{4}));
             EXPECT_EQ(code(out.at("r1")), CloudError::limitExceeded);
             EXPECT_EQ(successes(out), 3);
         }},
        {"every record too large inside a partialFailure: halved",
         [](Fixture& f) {
             // The four faults fire in the first request and are used up by it. Since all its
             // records were refused for size, it is treated like a refused request, and the halves
             // of 2 go through.
             for (const QString n : {"r0", "r1", "r2", "r3"})
                 f.cloud->fault(
                     Fault::recordError(n, CloudError(CloudError::limitExceeded), MemoryCloud::Channel::partialOnly));
             const auto out = f.save(records(4));
             EXPECT_EQ(f.sent(), (std::vector<int>{4, 2, 2}));
             EXPECT_EQ(successes(out), 4);
         }},
        {"a record without outcome gets internalError; partial-only errors are used",
         [](Fixture& f) {
             // A record the cloud says nothing about still needs an entry, or the caller could not
             // see that its save is unconfirmed.
             f.cloud->fault(Fault::noOutcome("r0"));
             f.cloud->fault(
                 Fault::recordError("r1", CloudError(CloudError::invalidArguments), MemoryCloud::Channel::partialOnly));
             const auto out = f.save(records(3));
             EXPECT_EQ(code(out.at("r0")), CloudError::internalError);
             EXPECT_EQ(code(out.at("r1")), CloudError::invalidArguments);
             EXPECT_EQ(code(out.at("r2")), 0);
         }},
        {"zoneNotFound on one record throws, even with others saved",
         [](Fixture& f) {
             // A missing zone concerns the whole batch, so the call throws instead of returning a
             // map, and the outcomes of r0 and r2 do not reach the caller.
             f.cloud->fault(Fault::recordError("r1", CloudError(CloudError::zoneNotFound)));
             EXPECT_EQ(f.saveThrows(records(3)), CloudError::zoneNotFound);
         }},
        {"networkFailure on one record stops later chunks",
         [](Fixture& f) {
             // r3 is in the first chunk of 50. Its error ends the call after that chunk, so the
             // other 10 records are not sent and have no entry. A caller must treat a missing name
             // as not saved.
             f.cloud->fault(Fault::recordError("r3", CloudError(CloudError::networkFailure)));
             const auto out = f.save(records(60));
             EXPECT_EQ(f.sent(), (std::vector<int>{50}));
             EXPECT_EQ(out.size(), 50u);
             EXPECT_EQ(code(out.at("r3")), CloudError::networkFailure);
             EXPECT_FALSE(out.count("r55"));
         }},
        {"serviceUnavailable after three saves: successes returned, the rest carry 6",
         [](Fixture& f) {
             // r0 to r2 are saved before the failure. Throwing would hide those saves, so the
             // error is put on r3 and r4 and the caller can still settle the first three.
             f.cloud->fault(Fault::failAfter(3, CloudError(CloudError::serviceUnavailable)));
             const auto out = f.save(records(5));
             EXPECT_EQ(successes(out), 3);
             EXPECT_EQ(code(out.at("r3")), CloudError::serviceUnavailable);
             EXPECT_EQ(code(out.at("r4")), CloudError::serviceUnavailable);
         }},
        {"the same failure with nothing saved is thrown",
         [](Fixture& f) {
             f.cloud->fault(Fault::failAfter(0, CloudError(CloudError::serviceUnavailable)));
             EXPECT_EQ(f.saveThrows(records(5)), CloudError::serviceUnavailable);
         }},
        {"a later chunk failing transiently after earlier saves: the error rides on one unsaved record",
         [](Fixture& f) {
             Fault fault = Fault::throwBefore(Op::modifyRecords, CloudError(CloudError::requestRateLimited));
             // The index counts from 0, so the second request fails, the one that starts at r50.
             // The result has 51 entries: 50 saved records and r50 carrying the error, while r51
             // to r59 are absent.
             fault.callIndex = 1;
             f.cloud->fault(fault);
             const auto out = f.save(records(60));
             EXPECT_EQ(out.size(), 51u);
             EXPECT_EQ(successes(out), 50);
             EXPECT_EQ(code(out.at("r50")), CloudError::requestRateLimited);
         }},
        {"a conflict is that record's failure, carrying server and ancestor",
         [](Fixture& f) {
             const auto first = f.save({record("c")});
             // Both copies start from the record as the first save returned it. Once the other
             // side has saved, the server is ahead and mine is based on an outdated version.
             CloudRecord mine = std::get<CloudRecord>(first.at("c"));
             CloudRecord theirs = mine;
             theirs.set("text", "theirs");
             f.cloud->externalSave(theirs);
             mine.set("text", "mine");
             const auto out = f.save({mine, record("d")});
             const auto& conflict = std::get<CloudError>(out.at("c"));
             EXPECT_EQ(conflict.code, CloudError::serverRecordChanged);
             ASSERT_TRUE(conflict.serverRecord && conflict.ancestorRecord);
             EXPECT_EQ(conflict.serverRecord->string("text"), "theirs");
             EXPECT_EQ(conflict.ancestorRecord->string("text"), "xxx");
             EXPECT_EQ(code(out.at("d")), 0);
         }},
        {"deletions: unknown records count as deleted",
         [](Fixture& f) {
             f.save(records(2));
             const auto done = f.client.deleteBatch({record("r0").recordId(), record("never").recordId()}).result();
             EXPECT_EQ(done, (std::set<QString>{"r0", "never"}));
         }},
        {"deletions: a failing slice throws and loses the earlier slice's names",
         [](Fixture& f) {
             Fault fault = Fault::throwBefore(Op::modifyRecords, CloudError(CloudError::networkUnavailable));
             fault.callIndex = 1;
             f.cloud->fault(fault);
             try {
                 // 250 names are cut at 200, so the second request of 50 fails. The exception
                 // replaces the return value, so the caller has to send the first 200 again, which
                 // works because unknown records count as deleted.
                 f.client.deleteBatch(ids(records(250))).result();
                 ADD_FAILURE() << "no error";
             } catch (const CloudError& e) {
                 EXPECT_EQ(e.code, CloudError::networkUnavailable);
             }
             EXPECT_EQ(f.sent(), (std::vector<int>{200, 50}));
         }},
        {"deletions: a fatal per-record error throws; others only miss",
         [](Fixture& f) {
             f.save(records(3));
             // invalidArguments concerns r1 alone, so r1 is merely missing from the returned
             // names. zoneBusy on the same record ends the call with an exception, although r0 had
             // no error.
             f.cloud->fault(Fault::recordError("r1", CloudError(CloudError::invalidArguments)));
             EXPECT_EQ(f.client.deleteBatch(ids(records(3))).result(), (std::set<QString>{"r0", "r2"}));
             f.cloud->fault(Fault::recordError("r1", CloudError(CloudError::zoneBusy), MemoryCloud::Channel::both));
             EXPECT_THROW(f.client.deleteBatch(ids(records(2))).result(), CloudError);
         }},
        {"deletions: all refused as too large are halved down to single names, which stay unconfirmed",
         [](Fixture& f) {
             f.save(records(4));
             // r2 is refused once (with the others, so the request is halved), the rest always.
             for (const QString n : {"r0", "r1", "r2", "r3"}) {
                 Fault fault = Fault::recordError(n, CloudError(CloudError::limitExceeded), MemoryCloud::Channel::both);
                 fault.times = n == "r2" ? 1 : 10;
                 f.cloud->fault(fault);
             }
             f.cloud->clearCalls();
             // r0 and r1 are refused in the requests of 4, 2 and 1. In the last request r2 passes
             // and r3 is refused; since that is not a refusal of all its records, it is not split
             // and r3 stays unconfirmed.
             EXPECT_EQ(f.client.deleteBatch(ids(records(4))).result(), (std::set<QString>{"r2"}));
             EXPECT_EQ(f.sent(), (std::vector<int>{4, 2, 1, 1, 2}));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        c.run(f);
    }
}

TEST(ServiceSyncClient, FetchPages) {
    struct Case {
        const char* what;
        std::function<void(Fixture&)> run;
    };
    auto fetch = [](Fixture& f, std::optional<QByteArray> token) {
        auto buffer = std::make_shared<SyncPageBuffer>(f.root.path());
        f.client.fetch(zone, token, buffer).waitForFinished();
        return buffer->page();
    };
    auto fetchCode = [](Fixture& f, std::optional<QByteArray> token, std::shared_ptr<SyncPageBuffer> buffer) {
        try {
            f.client.fetch(zone, token, buffer).waitForFinished();
        } catch (const CloudError& e) {
            return e.code;
        }
        return 0;
    };
    const std::vector<Case> cases = {
        {"a token that is not one throws missingCheckpoint before anything is sent",
         [](Fixture& f) {
             auto buffer = std::make_shared<SyncPageBuffer>(f.root.path());
             try {
                 f.client.fetch(zone, QByteArray("SVCT\x01garbage"), buffer).waitForFinished();
                 ADD_FAILURE();
             } catch (const SyncDownloadError& e) {
                 EXPECT_EQ(e.kind(), SyncDownloadError::Case::missingCheckpoint);
             }
             EXPECT_TRUE(f.cloud->calls().empty());
         }},
        {"pages end with a token and tell whether more is coming",
         [&](Fixture& f) {
             MemoryCloud::Limits limits;
             // Three records at two per page give a page of 2 with more to come and a last page of
             // 1. Asking again from the last token returns no changes and the same token.
             limits.maxPageRecords = 2;
             f.cloud->setLimits(limits);
             f.save(records(3));
             const auto first = fetch(f, std::nullopt);
             EXPECT_TRUE(first.moreComing);
             EXPECT_EQ(first.changes.size(), 2u);
             const auto second = fetch(f, first.token);
             EXPECT_FALSE(second.moreComing);
             EXPECT_EQ(second.changes.size(), 1u);
             const auto none = fetch(f, second.token);
             EXPECT_TRUE(none.changes.empty());
             EXPECT_EQ(none.token, second.token);
         }},
        {"an expired token is thrown as itself, direct or wrapped, and fails the page",
         [&](Fixture& f) {
             for (bool wrapped : {false, true}) {
                 // Armed inside the loop because one call uses the fault up. Bare or wrapped in a
                 // partial failure, the zone's error must reach the caller with the same code.
                 f.cloud->fault(Fault::zoneError(CloudError(CloudError::changeTokenExpired), wrapped));
                 auto buffer = std::make_shared<SyncPageBuffer>(f.root.path());
                 EXPECT_EQ(fetchCode(f, std::nullopt, buffer), CloudError::changeTokenExpired) << wrapped;
                 try {
                     // The buffer keeps the error as well, so whoever reads the page cannot
                     // mistake an incomplete one for a finished one.
                     buffer->page();
                     ADD_FAILURE();
                 } catch (const CloudError& e) {
                     EXPECT_EQ(e.code, CloudError::changeTokenExpired);
                 }
             }
         }},
        {"a page without zone result has no token",
         [](Fixture& f) {
             f.cloud->fault(Fault::dropZoneResult());
             auto buffer = std::make_shared<SyncPageBuffer>(f.root.path());
             // The fetch itself ends without an error here; the lack of a token is noticed when
             // the page is read.
             f.client.fetch(zone, std::nullopt, buffer).waitForFinished();
             EXPECT_THROW(buffer->page(), SyncDownloadError);
         }},
        {"ensureZone of an existing zone returns",
         [](Fixture& f) {
             f.save(records(1));
             f.client.ensureZone(zone).waitForFinished();
             EXPECT_TRUE(f.cloud->head(record("r0").recordId()));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        c.run(f);
    }
}

// An error for this zone inside a partial failure wins, whether it comes in the first or the
// second argument: 21 replaces the wrapper as well as the plain 4. If the wrapper names another
// zone, its own code 2 stays, and with nothing to unwrap the 4 is returned as it is.
TEST(ServiceSyncClient, UnwrapsTheZonesError) {
    const CloudError expired(CloudError::changeTokenExpired);
    const CloudError wrapped = CloudError::partialOf({{zone, expired}});
    const CloudError otherZone = CloudError::partialOf({{CloudZoneId{"Other"}, expired}});
    EXPECT_EQ(ServiceSyncClient::unwrapFetchError(wrapped, std::nullopt, zone).code, 21);
    EXPECT_EQ(ServiceSyncClient::unwrapFetchError(otherZone, std::nullopt, zone).code, 2);
    EXPECT_EQ(ServiceSyncClient::unwrapFetchError(CloudError(4), wrapped, zone).code, 21);
    EXPECT_EQ(ServiceSyncClient::unwrapFetchError(CloudError(4), std::nullopt, zone).code, 4);
}

TEST(ServiceSyncClient, RunsEveryCallOnOneWorkerAndCancels) {
    Fixture f;
    f.save(records(2));
    f.client.accountStatus().result();
    f.client.userRecordName().result();
    const auto calls = f.cloud->calls();
    ASSERT_GE(calls.size(), 3u);
    for (const auto& c : calls) {
        EXPECT_EQ(c.thread, calls.front().thread);
        EXPECT_NE(c.thread, std::this_thread::get_id());
    }

    // Cancelled while the operation runs: it ends with operationCancelled, and a call queued behind
    // it never reaches the cloud.
    std::promise<void> inside, release;
    auto released = release.get_future().share();
    f.cloud->beforeOp([&, released](Op op) {
        if (op == Op::accountStatus) {
            inside.set_value();
            released.wait();
        }
    });
    auto running = f.client.accountStatus();
    // Waits until the worker is held inside accountStatus. Cancelling earlier could catch the call
    // before it starts, and a call that has not started ends with SyncCancelled instead.
    inside.get_future().wait();
    auto queued = f.client.saveBatch(records(1, "q"));
    f.client.cancel();
    // Must come after cancel(), so that the operation finds itself cancelled when it goes on, and
    // before result(), which would otherwise wait for ever.
    release.set_value();
    try {
        running.result();
        ADD_FAILURE();
    } catch (const CloudError& e) {
        EXPECT_EQ(e.code, CloudError::operationCancelled);
    }
    EXPECT_THROW(queued.result(), SyncCancelled);
    EXPECT_FALSE(f.cloud->head(record("q0").recordId()));

    // Later calls run normally.
    f.cloud->beforeOp({});
    EXPECT_EQ(f.client.accountStatus().result(), AccountStatus::available);
}

} // namespace
