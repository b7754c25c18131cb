// The fetch: the zone's changes since the scope's token, page by page, each page committed to the store
// together with its token; thumbnails for the images that arrived.

#include "services/sync/SyncEngineRun.h"

#include "core/Diagnostics.h"
#include "core/NotificationCenter.h"
#include "media/ThumbnailCache.h"
#include "services/sync/ServiceSyncClient.h"
#include "services/sync/SyncPageBuffer.h"
#include "services/sync/SyncRecords.h"

#include <QFile>
#include <QThreadPool>

namespace {
// Brought from the engine's pool to the main thread: the fresh buffer a download fills, and the
// store's token for the scope. No token means a full sync has just been started for that scope.
struct OpenedPage {
    std::shared_ptr<SyncPageBuffer> buffer;
    std::optional<QByteArray> token;
};

// What fetchPage's pool step tells its main-thread step, so that the latter can notify, queue
// thumbnails and choose the next page without going back over the changes.
struct CommittedPage {
    bool moreComing = false;
    bool appliedChanges = false;
    QSet<QString> syncedBlobs;
    QStringList skipped; // poison records passed over in this page
};

// A file that cannot be opened counts as different. Sizes are compared first, so unequal files are
// usually settled without reading; equal ones are read in pieces, for example 150,000 bytes as
// 65,536, 65,536 and 18,928.
bool sameFileContents(const QString& a, const QString& b) {
    QFile left(a), right(b);
    if (!left.open(QIODevice::ReadOnly) || !right.open(QIODevice::ReadOnly) || left.size() != right.size())
        return false;
    constexpr qint64 piece = 65536;
    while (!left.atEnd()) {
        const QByteArray x = left.read(piece);
        const QByteArray y = right.read(piece);
        // An empty read before the end means the read failed. It counts as a difference, which
        // also keeps the loop from spinning on a file that no longer advances.
        if (x.isEmpty() || x != y)
            return false;
    }
    return right.atEnd();
}

// Our own upload, back from the server unchanged: the tag is the one the store keeps from the save's
// acknowledgement and the content is what the store holds. Applying it again would only rename the
// blob to a downloaded name (and drop the image's recognised text with it).
bool isOwnWrite(const RemoteSync::Clip& change, const SyncDownloadPage& page, Database& store) {
    // Every missing or undecodable piece here answers false, so in doubt the change stays in the
    // page and is applied.
    if (!change.systemFields)
        return false;
    const std::optional<CloudSystemFields> remote = CloudFormats::decodeSystemFields(*change.systemFields);
    if (!remote || remote->changeTag.isEmpty())
        return false;
    const std::optional<QByteArray> storedArchive = store.syncSystemFields(change.clip.uuid);
    if (!storedArchive)
        return false;
    const std::optional<CloudSystemFields> stored = CloudFormats::decodeSystemFields(*storedArchive);
    if (!stored || stored->changeTag != remote->changeTag || stored->recordName != remote->recordName ||
        stored->zoneIncarnation != remote->zoneIncarnation)
        return false;
    // The store may still keep the tag of a clip it no longer holds; such a change has to be
    // applied.
    const std::optional<ClipItem> local = store.clipByUUID(change.clip.uuid);
    if (!local)
        return false;
    const ClipItem& theirs = change.clip;
    // The tag alone is not enough: a merged save carries the server's fields too, and those must land.
    if (local->kind != theirs.kind || local->text != theirs.text || local->title != theirs.title ||
        local->meta != theirs.meta || local->sourceBundleID != theirs.sourceBundleID ||
        local->sourceAppName != theirs.sourceAppName || local->fingerprint != theirs.fingerprint ||
        SyncRecords::timestamp(local->createdAt) != SyncRecords::timestamp(theirs.createdAt) ||
        store.pinboardUUID(*local) != change.pinboardUUID || local->blobPath.has_value() != theirs.blobPath.has_value())
        return false;
    // Without a blob the fields compared above settle it. Other kinds with a blob still need their
    // file compared byte by byte.
    if (!theirs.blobPath || theirs.kind == ClipKind::image)
        return true; // an image's fingerprint is that of its bytes
    const std::optional<QString> localFile = store.blobFilePath(*local->blobPath);
    for (const StagedSyncAttachment& attachment : page.attachments) {
        if (attachment.name == *theirs.blobPath)
            return localFile && sameFileContents(attachment.source, *localFile);
    }
    // The page carries no attachment under the blob's name, so equal contents cannot be shown and
    // the change is kept.
    return false;
}

// Takes our own uploads out of the page; returns their record names.
QStringList dropOwnWrites(SyncDownloadPage& page, Database& store) {
    // Only clip changes are tested; other kinds of change pass through in their order. The
    // attachments are pruned after the loop because isOwnWrite reads them while it runs.
    QStringList dropped;
    QSet<QString> droppedFiles;
    std::vector<RemoteSyncChange> kept;
    for (RemoteSyncChange& change : page.changes) {
        if (const auto* clip = std::get_if<RemoteSync::Clip>(&change); clip && isOwnWrite(*clip, page, store)) {
            dropped.append(clip->clip.uuid);
            if (clip->clip.blobPath)
                droppedFiles.insert(*clip->clip.blobPath);
            continue;
        }
        kept.push_back(std::move(change));
    }
    page.changes = std::move(kept);
    std::erase_if(page.attachments, [&](const StagedSyncAttachment& a) { return droppedFiles.contains(a.name); });
    return dropped;
}

// An unknown record type gives no entity, and fetchPage then notes nothing in the store for that
// record.
std::optional<SyncEntity> entityOf(const QString& recordType) {
    if (recordType == SyncRecords::clipType)
        return SyncEntity::clip;
    if (recordType == SyncRecords::pinboardType)
        return SyncEntity::pinboard;
    return std::nullopt;
}
} // namespace

// Each call gets a new Fetch, so its one token reset and its list of records already counted start
// afresh. The run's scope must be set by now, as the steps that follow dereference it.
void SyncEngine::fetchChanges(const RunPtr& run, std::function<void()> done) {
    if (!guard(run)) {
        runFailed(run, std::make_exception_ptr(SyncRunSuperseded()));
        return;
    }
    auto fetch = std::make_shared<Fetch>();
    fetch->zone = CloudZoneId{zoneName};
    fetch->done = std::move(done);
    run->fetch = fetch;
    fetchOpenPage(run);
}

// Opens one page: a pool step reads the token, the client downloads into the buffer, then
// fetchPage commits or fetchPageFailed decides. The token is read from the store for each page, so
// a page that was not committed is asked for again.
void SyncEngine::fetchOpenPage(const RunPtr& run) {
    Database* store = services.store;
    const QString scope = *run->scope;
    // Copied on the main thread, because the pool step must not read a set that the main thread
    // changes.
    const QSet<QString> skip = poisonSkipped;
    offMain<OpenedPage>(
        run,
        [store, scope, skip] {
            OpenedPage opened;
            opened.buffer = std::make_shared<SyncPageBuffer>(store->rootPath());
            opened.buffer->skipRecords(skip);
            try {
                opened.token = store->syncCheckpoint(scope);
                if (!opened.token)
                    store->beginFullSync(scope);
            } catch (...) {
                // The run does not know this buffer yet, so fetchPageFailed could not clear its
                // staging; it has to happen here.
                opened.buffer->discardStaging();
                throw;
            }
            return opened;
        },
        [this, run](OpenedPage opened) {
            run->fetch->buffer = opened.buffer;
            awaitVoidCall(
                run, services.client->fetch(run->fetch->zone, opened.token, opened.buffer),
                [this, run] { fetchPage(run); }, [this, run](Failure error) { fetchPageFailed(run, error); });
        });
}

void SyncEngine::fetchPage(const RunPtr& run) {
    Database* store = services.store;
    const QString scope = *run->scope;
    const std::shared_ptr<SyncPageBuffer> buffer = run->fetch->buffer;
    offMain<CommittedPage>(
        run,
        [store, scope, buffer] {
            SyncDownloadPage page = buffer->page();
            CommittedPage result;
            result.moreComing = page.moreComing;
            const bool emptyLastPage = page.changes.empty() && !page.moreComing;
            // Records passed over, and our own uploads, are still in the cloud: a full sync must not
            // take them for deleted.
            for (const SyncPageBuffer::RecordRef& ref : buffer->skipped()) {
                result.skipped.append(ref.name);
                if (const auto entity = entityOf(ref.type))
                    store->noteCloudRecord(ref.name, *entity, scope);
            }
            for (const QString& name : dropOwnWrites(page, *store))
                store->noteCloudRecord(name, SyncEntity::clip, scope);

            qsizetype clipsBefore = 0, pinboardsBefore = 0;
            if (emptyLastPage) {
                // An empty last page can still change the store, since a full sync may remove what
                // it did not see. Comparing the counts before and after the commit shows whether
                // it did.
                clipsBefore = store->totalClipCount();
                pinboardsBefore = store->fetchPinboards().size();
            }
            store->commitSyncPage(page, scope);
            if (emptyLastPage)
                result.appliedChanges =
                    store->totalClipCount() != clipsBefore || store->fetchPinboards().size() != pinboardsBefore;
            else
                result.appliedChanges = !page.changes.empty();
            for (const RemoteSyncChange& change : page.changes) {
                if (const auto* clip = std::get_if<RemoteSync::Clip>(&change)) {
                    if ((clip->clip.kind == ClipKind::image || clip->clip.kind == ClipKind::link) &&
                        clip->clip.blobPath)
                        result.syncedBlobs.insert(*clip->clip.blobPath);
                }
            }
            // Only after the commit, because the page's attachments point at staged files. If the
            // commit throws, fetchPageFailed discards the staging instead.
            buffer->discardStaging();
            return result;
        },
        [this, run](CommittedPage committed) {
            // The page is committed, so these records are behind the token. Should one come again,
            // it is tried normally and its count starts from zero.
            for (const QString& name : committed.skipped) {
                poisonSkipped.remove(name);
                poisonCounts.remove(name);
            }
            if (committed.appliedChanges) {
                services.notifications->post(Notifications::clipboardDidChange);
                run->fetch->changedStore = true;
            }
            if (!committed.syncedBlobs.isEmpty()) {
                const QString blobs = services.store->blobsPath();
                const QString thumbs = services.store->thumbsPath();
                // Runs on the global pool with copied names and paths, so thumbnails neither hold
                // up the engine's pool nor need the engine to be alive.
                QThreadPool::globalInstance()->start(
                    [names = committed.syncedBlobs, blobs, thumbs] {
                        for (const QString& name : names)
                            ThumbnailCache::generateThumbnailIfMissing(name, blobs, thumbs);
                    },
                    QThread::LowPriority);
            }
            if (committed.moreComing) {
                fetchOpenPage(run);
                return;
            }
            // The end of the changes was reached, so no record has an unbroken series of failures
            // any more.
            poisonCounts.clear();
            run->fetch->done();
        },
        [this, run](Failure error) { fetchPageFailed(run, error); });
}

// Chooses between three ways on: a full sync after an expired token, another try that passes over
// a poison record, or ending the run. Each one clears the failed page's staging first.
void SyncEngine::fetchPageFailed(const RunPtr& run, Failure error) {
    Fetch& fetch = *run->fetch;
    const std::shared_ptr<SyncPageBuffer> buffer = fetch.buffer;
    fetch.buffer.reset();
    // `next` runs only while the run is still current; otherwise the run ends as superseded and
    // the original error is not reported.
    const auto discardThen = [this, run, buffer](std::function<void()> next) {
        offMainVoid(
            run,
            [buffer] {
                if (buffer)
                    buffer->discardStaging();
            },
            std::move(next), [this, run](Failure) { runFailed(run, std::make_exception_ptr(SyncRunSuperseded())); });
    };
    CloudError holder;
    std::optional<CloudError> cloud;
    if (const CloudError* e = SyncEngineText::cloudError(error, holder))
        cloud = ServiceSyncClient::unwrapFetchError(*e, std::nullopt, fetch.zone);

    // Without its checkpoint the scope is fetched from the beginning. This is allowed once per
    // call, so a second expiry ends the run instead of looping.
    if (guard(run) && cloud && cloud->code == CloudError::changeTokenExpired && !fetch.tokenReset) {
        Database* store = services.store;
        const QString scope = *run->scope;
        discardThen([this, run, store, scope] {
            offMainVoid(run, [store, scope] { store->resetSyncCheckpoint(scope); },
                        [this, run] {
                            run->fetch->tokenReset = true;
                            fetchOpenPage(run);
                        });
        });
        return;
    }

    const std::optional<SyncPageBuffer::RecordRef> poison = buffer ? buffer->failedRecord() : std::nullopt;
    if (guard(run) && poison && !fetch.skippedThisCall.contains(poison->name)) {
        // A record counts once per call. If it fails again after being passed over, the run ends
        // instead of opening the same page for ever.
        fetch.skippedThisCall.insert(poison->name);
        // With a limit of 8, the first seven failures end their runs with the error; the eighth
        // puts the record on the skip list and opens the page again in the same run.
        if (++poisonCounts[poison->name] >= poisonRecordRuns) {
            Diagnostics::log(QStringLiteral("Sync skipped record ") + poison->name + QStringLiteral(": ") +
                             SyncEngineText::logText(error));
            poisonSkipped.insert(poison->name);
            discardThen([this, run] { fetchOpenPage(run); });
            return;
        }
    }

    // A cloud error goes on in its unwrapped form, any other error as it came.
    const Failure thrown = cloud ? std::make_exception_ptr(*cloud) : error;
    discardThen([this, run, thrown] { runFailed(run, thrown); });
}
