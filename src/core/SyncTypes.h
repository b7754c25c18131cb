#pragma once

#include "core/ClipTypes.h"

#include <QByteArray>
#include <QString>
#include <optional>
#include <stdexcept>
#include <variant>
#include <vector>

// A downloaded asset file, staged for the store to move into its blobs folder.
struct StagedSyncAttachment {
    QString source; // path of the staged copy
    QString name;   // blob file name the store keeps it under ("sync-<uuid>[.ext]")
    bool operator==(const StagedSyncAttachment&) const = default;
};

namespace RemoteSync {
struct Clip {
    ClipItem clip;
    std::optional<QString> pinboardUUID;
    std::optional<QByteArray> systemFields; // the cloud record's archived system fields, kept as they are
    bool operator==(const Clip&) const = default;
};
struct PinboardRecord {
    Pinboard pinboard;
    std::optional<QByteArray> systemFields;
    bool operator==(const PinboardRecord&) const = default;
};
struct DeleteClip {
    QString uuid;
    bool operator==(const DeleteClip&) const = default;
};
struct DeletePinboard {
    QString uuid;
    bool operator==(const DeletePinboard&) const = default;
};
} // namespace RemoteSync

// One downloaded change, in the order the cloud delivered it.
using RemoteSyncChange =
    std::variant<RemoteSync::Clip, RemoteSync::PinboardRecord, RemoteSync::DeleteClip, RemoteSync::DeletePinboard>;

// One fetched page of remote changes.
struct SyncDownloadPage {
    std::vector<RemoteSyncChange> changes;
    std::vector<StagedSyncAttachment> attachments;
    QByteArray token;        // the server change token after this page; never empty on a complete page
    bool moreComing = false; // further pages of the same download follow
};

// Failures of the download path.
class SyncDownloadError : public std::runtime_error {
public:
    enum class Case { invalidRecord, missingAsset, missingCheckpoint, invalidAttachmentPath };

    static SyncDownloadError invalidRecord(const QString& detail) { return {Case::invalidRecord, detail}; }
    static SyncDownloadError missingAsset(const QString& detail) { return {Case::missingAsset, detail}; }
    static SyncDownloadError missingCheckpoint() { return {Case::missingCheckpoint, QString()}; }
    static SyncDownloadError invalidAttachmentPath() { return {Case::invalidAttachmentPath, QString()}; }

    Case kind() const { return which; }
    // The record name or asset named by invalidRecord and missingAsset; empty otherwise.
    QString detail() const { return text; }

private:
    SyncDownloadError(Case c, const QString& detail)
        : std::runtime_error(describe(c, detail).toStdString()), which(c), text(detail) {}

    static QString describe(Case c, const QString& detail) {
        switch (c) {
        case Case::invalidRecord:
            return QStringLiteral("Invalid sync record: ") + detail;
        case Case::missingAsset:
            return QStringLiteral("Missing sync asset: ") + detail;
        case Case::missingCheckpoint:
            return QStringLiteral("Missing sync checkpoint");
        case Case::invalidAttachmentPath:
            return QStringLiteral("Invalid sync attachment path");
        }
        return QString();
    }

    Case which;
    QString text;
};
