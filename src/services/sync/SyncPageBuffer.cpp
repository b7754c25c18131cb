/*
 * Turns the records, deletions and token of one fetched page into a list of store changes, with
 * the downloaded files copied to a private folder. receive() and deleted() append to the same list
 * in the order of the calls, and prepare() validates a changed record before it is added. The
 * first failure is kept instead of thrown at once, and page() rethrows it. One mutex covers the
 * collected results, so reporting and reading may happen on different threads. setZoneResult() has
 * to come before page(), and the buffer must outlive the use of the staged paths, since its
 * destructor removes their folder.
 */
#include "services/sync/SyncPageBuffer.h"

#include "services/sync/CloudError.h"
#include "services/sync/SyncRecords.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <algorithm>
#include <limits>

namespace {
// Without braces, because the text becomes part of folder and file names.
QString newUuid() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QString stagingRoot(const QString& rootPath) {
    return rootPath + QStringLiteral("/sync-staging");
}
} // namespace

SyncPageBuffer::SyncPageBuffer(const QString& rootPath)
    : stagingFolder(stagingRoot(rootPath) + QLatin1Char('/') + newUuid()) {
    if (!QDir().mkpath(stagingFolder))
        throw SyncStagingError("Could not create the sync staging folder " + stagingFolder.toStdString());
}

SyncPageBuffer::~SyncPageBuffer() {
    discardStaging();
}

void SyncPageBuffer::receive(const std::variant<CloudRecord, CloudError>& result) {
    std::lock_guard guard(lock);
    // After a failure page() can only throw, so later records are neither read nor have their
    // assets copied.
    if (failed)
        return;
    if (const auto* error = std::get_if<CloudError>(&result)) {
        // failedRef stays empty: the result holds an error in place of a record, so there is no
        // name to give.
        failed = std::make_exception_ptr(*error);
        return;
    }
    const CloudRecord& record = std::get<CloudRecord>(result);
    // Tested before prepare(), so a skipped record can neither fail the page nor leave a file in
    // staging.
    if (skipNames.contains(record.recordName())) {
        skippedRefs.push_back(RecordRef{record.recordName(), record.recordType()});
        return;
    }
    try {
        changes.push_back(prepare(record));
    } catch (...) {
        failed = std::current_exception();
        failedRef = RecordRef{record.recordName(), record.recordType()};
    }
}

void SyncPageBuffer::skipRecords(QSet<QString> names) {
    std::lock_guard guard(lock);
    skipNames = std::move(names);
}

std::vector<SyncPageBuffer::RecordRef> SyncPageBuffer::skipped() const {
    std::lock_guard guard(lock);
    return skippedRefs;
}

std::optional<SyncPageBuffer::RecordRef> SyncPageBuffer::failedRecord() const {
    std::lock_guard guard(lock);
    return failedRef;
}

// A deletion carries no fields, so the type alone picks the change. Skipped names are tested
// first, which lets even a record of an unknown type be passed over; otherwise such a type fails
// the page.
void SyncPageBuffer::deleted(const QString& recordName, const QString& recordType) {
    std::lock_guard guard(lock);
    if (skipNames.contains(recordName))
        skippedRefs.push_back(RecordRef{recordName, recordType});
    else if (recordType == SyncRecords::clipType)
        changes.push_back(RemoteSync::DeleteClip{recordName});
    else if (recordType == SyncRecords::pinboardType)
        changes.push_back(RemoteSync::DeletePinboard{recordName});
    else if (!failed) {
        failed = std::make_exception_ptr(SyncDownloadError::invalidRecord(recordName));
        failedRef = RecordRef{recordName, recordType};
    }
}

void SyncPageBuffer::setZoneResult(const QByteArray& token, bool more) {
    std::lock_guard guard(lock);
    checkpoint = token;
    moreComing = more;
}

void SyncPageBuffer::failIfNone(std::exception_ptr error) {
    std::lock_guard guard(lock);
    if (!failed)
        failed = std::move(error);
}

std::exception_ptr SyncPageBuffer::failure() const {
    std::lock_guard guard(lock);
    return failed;
}

SyncDownloadPage SyncPageBuffer::page() const {
    std::lock_guard guard(lock);
    if (failed)
        std::rethrow_exception(failed);
    // An empty token counts as none, so no page is handed out without a checkpoint.
    if (!checkpoint || checkpoint->isEmpty())
        throw SyncDownloadError::missingCheckpoint();
    // The lists are copied, not moved, so page() can be called again with the same result.
    return SyncDownloadPage{changes, attachments, *checkpoint, moreComing};
}

void SyncPageBuffer::discardStaging() {
    QDir(stagingFolder).removeRecursively();
}

// Removes the folders of all buffers under this root, not just abandoned ones, so it must not run
// while a buffer is in use.
void SyncPageBuffer::recoverStaging(const QString& rootPath) {
    QDir(stagingRoot(rootPath)).removeRecursively();
}

// Throws at the first rule a record breaks. The required clip fields are checked before the asset
// is copied, so a record refused for one of them leaves no file behind.
RemoteSyncChange SyncPageBuffer::prepare(const CloudRecord& record) {
    const auto uuid = record.string(QStringLiteral("uuid"));
    // The uuid field has to repeat the record name, because deleted() passes on the name alone to
    // identify the item.
    if (!uuid || uuid->isEmpty() || *uuid != record.recordName())
        throw SyncDownloadError::invalidRecord(record.recordName());
    const QByteArray systemFields = CloudFormats::archiveSystemFields(record.systemFields());

    if (record.recordType() == SyncRecords::pinboardType) {
        const auto name = record.string(QStringLiteral("name"));
        if (!name)
            throw SyncDownloadError::invalidRecord(*uuid);
        Pinboard pinboard;
        pinboard.name = *name;
        // Out-of-range numbers from another device wrap like any foreign integer would; clamp instead.
        auto small = [](std::optional<qint64> v) {
            // A missing number becomes 0; with a 32-bit int, 3000000000 becomes 2147483647.
            return int(
                std::clamp<qint64>(v.value_or(0), std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
        };
        pinboard.position = small(record.integer(QStringLiteral("position")));
        pinboard.colorIndex = small(record.integer(QStringLiteral("colorIndex")));
        pinboard.uuid = *uuid;
        return RemoteSync::PinboardRecord{pinboard, systemFields};
    }
    if (record.recordType() != SyncRecords::clipType)
        throw SyncDownloadError::invalidRecord(*uuid);

    const auto kindText = record.string(QStringLiteral("kind"));
    const auto kind = kindText ? ClipKinds::fromRawValue(*kindText) : std::nullopt;
    if (!kind)
        throw SyncDownloadError::invalidRecord(*uuid);
    const auto text = record.string(QStringLiteral("text"));
    if (!text)
        throw SyncDownloadError::invalidRecord(*uuid);
    const auto createdAt = record.date(QStringLiteral("createdAt"));
    if (!createdAt)
        throw SyncDownloadError::invalidRecord(*uuid);
    const auto fingerprint = record.string(QStringLiteral("fingerprint"));
    if (!fingerprint)
        throw SyncDownloadError::invalidRecord(*uuid);

    std::optional<QString> blobPath;
    if (const auto sentName = record.string(QStringLiteral("blobPath"))) {
        if (!SafeName::isSafe(*sentName))
            throw SyncDownloadError::invalidAttachmentPath();
        const CloudAsset* asset = record.asset(QStringLiteral("blob"));
        if (!asset || asset->path.isEmpty())
            throw SyncDownloadError::missingAsset(*uuid);
        const QFileInfo source(asset->path);
        if (!source.exists() || !source.isFile())
            throw SyncDownloadError::missingAsset(*uuid);
        // Only the suffix of the sent name is used: "photo.png" is staged as "sync-", a new UUID
        // and ".png", so two records sending the same name do not collide.
        const QString extension = QFileInfo(*sentName).suffix();
        QString staged = QStringLiteral("sync-") + newUuid();
        if (!extension.isEmpty())
            staged += QLatin1Char('.') + extension;
        // The sender's extension can make the staged name longer than the store accepts; refuse it
        // here rather than stage a file the commit would reject.
        if (!SafeName::isSafe(staged))
            throw SyncDownloadError::invalidAttachmentPath();
        const QString target = stagingFolder + QLatin1Char('/') + staged;
        // Compares the target's parent with the staging folder, so a name that led to another
        // folder would be refused before the copy.
        if (QFileInfo(target).absolutePath() != QFileInfo(stagingFolder).absoluteFilePath())
            throw SyncDownloadError::invalidAttachmentPath();
        if (!QFile::copy(asset->path, target))
            throw SyncStagingError("Could not stage the sync asset of " + uuid->toStdString());
        // Added only after the copy succeeded. The attachment keeps the full path and the new
        // name, while the clip gets the name alone.
        attachments.push_back(StagedSyncAttachment{target, staged});
        blobPath = staged;
    } else if (record.value(QStringLiteral("blob")) || *kind == ClipKind::image) {
        throw SyncDownloadError::missingAsset(*uuid);
    }

    ClipItem clip;
    clip.kind = *kind;
    clip.text = *text;
    clip.blobPath = blobPath;
    clip.sourceBundleID = record.string(QStringLiteral("sourceBundleID"));
    clip.sourceAppName = record.string(QStringLiteral("sourceAppName"));
    clip.createdAt = SyncRecords::date(*createdAt);
    clip.fingerprint = *fingerprint;
    clip.meta = record.string(QStringLiteral("meta"));
    clip.title = record.string(QStringLiteral("title"));
    clip.uuid = *uuid;
    return RemoteSync::Clip{clip, record.string(QStringLiteral("pinboardUUID")), systemFields};
}
