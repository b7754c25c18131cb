/*
 * Builds the cloud records for clips and pinboards and converts dates to and from the cloud's
 * microseconds. Each recordFor starts from startFrom, which supplies the record's identity and any
 * archived system fields, then sets the content fields on top. The clip overload that takes a
 * Database only looks up the pinboard and blobs folder and passes them on.
 */
#include "services/sync/SyncRecords.h"

#include "core/store/Database.h"
#include "core/store/SafeName.h"

#include <QFileInfo>
#include <algorithm>
#include <cmath>

namespace SyncRecords {
namespace {
// The zone is used only for a fresh record. When decode gives nothing for this type and uuid, the
// result is the same as having no archive.
CloudRecord startFrom(const std::optional<QByteArray>& systemFields, const QString& type, const QString& uuid,
                      const CloudZoneId& zone) {
    if (systemFields) {
        if (auto record = SyncRecordArchive::decode(*systemFields, type, uuid))
            return *record;
    }
    return CloudRecord(type, CloudRecordId{uuid, zone});
}

// Keeps a missing string apart from an empty one: nullopt stays nullopt, while "" becomes a text
// value.
std::optional<CloudFieldValue> text(const std::optional<QString>& s) {
    if (!s)
        return std::nullopt;
    return CloudFieldValue(*s);
}
} // namespace

// Rounds to the nearest microsecond, so 1.5 seconds gives 1500000. NaN and infinity become 0.
CloudTimestamp timestamp(Date d) {
    const double micros = d.secondsSince1970 * 1e6;
    if (!std::isfinite(micros))
        return CloudTimestamp{0};
    // llround has no defined result outside the 64-bit range, so the value is held to 9.0e18, just
    // under the limit of about 9.22e18.
    return CloudTimestamp{qint64(std::llround(std::clamp(micros, -9.0e18, 9.0e18)))};
}

Date date(CloudTimestamp t) {
    return Date::fromSeconds(double(t.micros) / 1e6);
}

// The name is checked before it is joined to the folder, so a refused name never reaches the file
// system.
bool hasRegularBlob(const QString& name, const QString& blobsFolder) {
    if (!SafeName::isSafe(name))
        return false;
    const QFileInfo info(blobsFolder + QLatin1Char('/') + name);
    return info.exists() && !info.isSymLink() && info.isFile();
}

CloudRecord recordFor(const ClipItem& clip, const std::optional<QByteArray>& systemFields,
                      const std::optional<QString>& pinboardUUID, const QString& blobsFolder, const CloudZoneId& zone) {
    CloudRecord record = startFrom(systemFields, clipType, clip.uuid, zone);
    record.set(QStringLiteral("uuid"), clip.uuid);
    record.set(QStringLiteral("kind"), ClipKinds::rawValue(clip.kind));
    record.set(QStringLiteral("text"), clip.text);
    record.set(QStringLiteral("title"), text(clip.title));
    record.set(QStringLiteral("meta"), text(clip.meta));
    record.set(QStringLiteral("sourceBundleID"), text(clip.sourceBundleID));
    record.set(QStringLiteral("sourceAppName"), text(clip.sourceAppName));
    record.set(QStringLiteral("createdAt"), timestamp(clip.createdAt));
    record.set(QStringLiteral("fingerprint"), clip.fingerprint);
    record.set(QStringLiteral("pinboardUUID"), text(pinboardUUID));
    // The asset and its name are set or emptied together, so a record never names a blob it
    // doesn't carry.
    if (clip.blobPath && hasRegularBlob(*clip.blobPath, blobsFolder)) {
        record.set(QStringLiteral("blob"), CloudAsset{blobsFolder + QLatin1Char('/') + *clip.blobPath, {}, {}});
        record.set(QStringLiteral("blobPath"), *clip.blobPath);
    } else {
        record.set(QStringLiteral("blob"), std::nullopt);
        record.set(QStringLiteral("blobPath"), std::nullopt);
    }
    return record;
}

CloudRecord recordFor(const ClipItem& clip, const std::optional<QByteArray>& systemFields, Database& store,
                      const CloudZoneId& zone) {
    return recordFor(clip, systemFields, store.pinboardUUID(clip), store.blobsPath(), zone);
}

CloudRecord recordFor(const Pinboard& pinboard, const std::optional<QByteArray>& systemFields,
                      const CloudZoneId& zone) {
    CloudRecord record = startFrom(systemFields, pinboardType, pinboard.uuid, zone);
    record.set(QStringLiteral("uuid"), pinboard.uuid);
    record.set(QStringLiteral("name"), pinboard.name);
    record.set(QStringLiteral("position"), qint64(pinboard.position));
    record.set(QStringLiteral("colorIndex"), qint64(pinboard.colorIndex));
    return record;
}
} // namespace SyncRecords
